// The export command's output: looked at before anything is written, then written to a temporary
// file beside it that replaces it only once the export is complete.
#pragma once

#include <string>
#include <vector>

namespace lexiport::cli {

enum class TargetState {
  Replaceable,  // a regular file, or no file yet: written beside it, then renamed over it
  InPlace,      // a device, a pipe or a dangling link: written where it is, as it stands
  Database,     // one of the database's own files
  Held,         // another program holds it for writing (an import's input)
  NotWritable,  // it exists but cannot be opened for writing
};

struct OutputTarget {
  TargetState state = TargetState::Replaceable;
  std::string path;    // the file to write or replace: the target with its links resolved
  std::string reason;  // the system's words for Held and NotWritable
};

// Looks at `target` (UTF-8) without changing it; `databaseFiles` are the names of every file of the
// database (main and companions), compared by file identity, not by name.
OutputTarget ExamineTarget(const std::string& target,
                           const std::vector<std::string>& databaseFiles);

// An empty file beside a target, removed again unless it replaced the target.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the file in the target's folder with the permissions of the target, or those a new
  // file would get when there is none. False, with the system's words in `error`, on failure.
  bool Create(const std::string& target, std::string& error);
  const std::string& path() const { return path_; }

  // Flushes the file to the disk and renames it over the target.
  bool Replace(std::string& error);

 private:
  std::string target_;
  std::string path_;  // empty once renamed or when none was made
};

}  // namespace lexiport::cli
