// The import command's options for word lists as their maintainers keep them: field order,
// comments, a header, the separator, a format preset, the default weight and the rejects file.
#pragma once

#include <fstream>
#include <string>

#include "cli.h"
#include "lexiport.h"

namespace lexiport::cli {

// Their lines of the import command's help.
extern const char kWordListHelp[];

// What the options asked for; the strings the library's options point at live here.
struct WordListSettings {
  std::string commentPrefix;
  std::string headerEnd;
  std::string rejectsPath;  // empty: no rejects file
  bool roles = false;       // --fields or a format gave field roles
};

// Reads the options into `settings` and `options`; false with the message in `error`.
bool ParseWordListOptions(const ParsedArguments& parsed, WordListSettings& settings,
                          LexiportImportOptions& options, std::string& error);

// Writes one line per rejected line: "LINE<TAB>REASON<TAB>TEXT".
class RejectsFile {
 public:
  RejectsFile() = default;
  ~RejectsFile();
  RejectsFile(const RejectsFile&) = delete;
  RejectsFile& operator=(const RejectsFile&) = delete;

  // Creates or truncates the file at `path` (UTF-8) and points the options' callback at it.
  bool Open(const std::string& path, LexiportImportOptions& options, std::string& error);
  // Flushes and closes; false when a write failed.
  bool Close();
  uint64_t lines() const { return lines_; }

 private:
  static void OnReject(void* context, uint64_t line, LexiportRejectReason reason,
                       const char* message, const char* text, uint64_t textBytes);
  std::ofstream file_;
  bool failed_ = false;
  uint64_t lines_ = 0;
};

}  // namespace lexiport::cli
