// Query export: column 0 of every result row as one CR LF line of a UTF-8 file with a BOM.
#include "export/query_export.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "export/output_guard.h"
#include "platform/platform.h"

namespace lexiport {
namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Finalizes the statement when the export ends; declared before the stream so that the file is
// closed first.
struct StatementFinalizer {
  sqlite3_stmt* statement = nullptr;
  ~StatementFinalizer() { sqlite3_finalize(statement); }
};

// The output stream: writes stop at the first failure, which the stream remembers.
class OutputStream {
 public:
  explicit OutputStream(std::FILE* file) : file_(file) {}
  ~OutputStream() { Close(); }
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void Write(const char* bytes, size_t length) {
    if (failed_ || length == 0) return;
    if (std::fwrite(bytes, 1, length, file_) != length) {
      failed_ = true;
      return;
    }
    written_ += length;
  }
  // Flushes and closes; true when everything reached the file.
  bool Close() {
    if (file_ != nullptr) {
      if (std::fclose(file_) != 0) failed_ = true;
      file_ = nullptr;
    }
    return !failed_;
  }
  uint64_t written() const { return written_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
  uint64_t written_ = 0;
};

// Appends one line: the value with every LF written as CR LF, then CR LF.
void AppendLine(std::string& buffer, std::string_view value) {
  while (!value.empty()) {
    const void* lf = std::memchr(value.data(), '\n', value.size());
    if (lf == nullptr) {
      buffer.append(value);
      break;
    }
    const size_t before = static_cast<size_t>(static_cast<const char*>(lf) - value.data());
    buffer.append(value.data(), before);
    buffer.append("\r\n", 2);
    value.remove_prefix(before + 1);
  }
  buffer.append("\r\n", 2);
}

// Column 0 of the current row up to its first NUL byte; empty for SQL NULL.
std::string_view FirstColumn(sqlite3_stmt* statement) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  if (text == nullptr) return {};
  const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(statement, 0));
  const void* nul = std::memchr(text, 0, bytes);
  return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : bytes};
}

}  // namespace

ExportOutcome ExportQuery(sqlite3* connection, const char* queryUtf8,
                          const LexiportChar* outputPath, ExportProgress progress,
                          void* progressContext) {
  ExportOutcome outcome;
  StatementFinalizer finalizer;
  if (sqlite3_prepare_v2(connection, queryUtf8, -1, &finalizer.statement, nullptr) != SQLITE_OK) {
    outcome.status = ExportStatus::QueryFailed;
    return outcome;
  }
  // Before anything is opened for writing: a database of the connection, or a file that an import
  // holds, is never truncated.
  const OutputCheck check = CheckOutput(connection, outputPath);
  if (check.verdict == OutputVerdict::Database) {
    outcome.status = ExportStatus::RefusedDatabase;
    return outcome;
  }
  if (check.verdict == OutputVerdict::Held) {
    outcome.status = ExportStatus::OpenFailed;
    outcome.osError = check.osError;
    return outcome;
  }
  std::FILE* file = platform::OpenOutputStream(outputPath);
  if (file == nullptr) {
    outcome.status = ExportStatus::OpenFailed;
    return outcome;
  }
  OutputStream stream(file);
  stream.Write(kByteOrderMark, 3);

  sqlite3_stmt* statement = finalizer.statement;
  std::string rowBuffer;
  int result = SQLITE_DONE;
  if (statement != nullptr) {  // text without any SQL statement compiles to no statement
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
      AppendLine(rowBuffer, FirstColumn(statement));
      ++outcome.rows;
      if (outcome.rows % ExportBatchRows == 0) {
        stream.Write(rowBuffer.data(), rowBuffer.size());
        rowBuffer.clear();
        if (progress != nullptr) progress(progressContext, outcome.rows);
      }
    }
  }
  stream.Write(rowBuffer.data(), rowBuffer.size());
  const bool closed = stream.Close();
  outcome.bytesWritten = stream.written();
  if (!closed) {
    outcome.status = ExportStatus::WriteFailed;
  } else if (result != SQLITE_DONE) {
    outcome.status = ExportStatus::StepFailed;
  } else {
    outcome.status = ExportStatus::Complete;
  }
  if (progress != nullptr) progress(progressContext, outcome.rows);
  return outcome;
}

}  // namespace lexiport
