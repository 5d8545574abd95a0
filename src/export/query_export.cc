// Query export: column 0 of every result row as one CR LF line of a UTF-8 file with a BOM.
#include "export/query_export.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "export/line_encoding.h"
#include "export/output_guard.h"
#include "platform/connection_mutex.h"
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
    errno = 0;
    if (std::fwrite(bytes, 1, length, file_) != length) {
      Fail();
      return;
    }
    written_ += length;
  }
  // Flushes and closes; true when everything reached the file.
  bool Close() {
    if (file_ != nullptr) {
      errno = 0;
      if (std::fclose(file_) != 0 && !failed_) Fail();
      file_ = nullptr;
    }
    return !failed_;
  }
  bool failed() const { return failed_; }
  uint64_t written() const { return written_; }
  int error() const { return error_; }

 private:
  void Fail() {
    failed_ = true;
    error_ = errno;
  }

  std::FILE* file_;
  bool failed_ = false;
  uint64_t written_ = 0;
  int error_ = 0;  // errno of the first failure
};

// The system's message for an errno value, or a plain one when there is none.
std::string SystemMessage(int error, const char* otherwise) {
  return error != 0 ? std::string(std::strerror(error)) : std::string(otherwise);
}

void KeepSqliteFailure(sqlite3* connection, ExportOutcome& outcome) {
  outcome.sqliteCode = sqlite3_extended_errcode(connection);
  const char* message = sqlite3_errmsg(connection);
  outcome.message = message != nullptr ? message : "out of memory";
}

// Column 0 of the current row up to its first NUL byte; empty for SQL NULL. SQLite ends the text
// form with a NUL byte, so its length up to the first one is the string's.
std::string_view FirstColumn(sqlite3_stmt* statement) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  if (text == nullptr) return {};
  return {text, std::strlen(text)};
}

}  // namespace

ExportOutcome ExportQuery(sqlite3* connection, const char* queryUtf8,
                          const LexiportChar* outputPath, ExportProgress progress,
                          void* progressContext, const ExportFormat& format) {
  // Released last, after the statement is finalized.
  const ConnectionMutexHold hold(connection);
  ExportOutcome outcome;
  LineEncoder encoder(format);
  if (!encoder.Ready()) {
    outcome.status = ExportStatus::OpenFailed;
    outcome.message = "the encoding is not available on this system";
    return outcome;
  }
  const bool plain =
      format.encoding == LEXIPORT_OUTPUT_UTF8_BOM && format.crlf && format.header.empty();
  StatementFinalizer finalizer;
  if (sqlite3_prepare_v2(connection, queryUtf8, -1, &finalizer.statement, nullptr) != SQLITE_OK) {
    outcome.status = ExportStatus::QueryFailed;
    KeepSqliteFailure(connection, outcome);
    return outcome;
  }
  // Before anything is opened for writing: a database of the connection, or a file that an import
  // holds, is never truncated.
  const OutputCheck check = CheckOutput(connection, outputPath);
  if (check.verdict == OutputVerdict::Database) {
    outcome.status = ExportStatus::RefusedDatabase;
    outcome.message = "the output is a file of the connection's database";
    return outcome;
  }
  if (check.verdict == OutputVerdict::Held) {
    outcome.status = ExportStatus::OpenFailed;
    outcome.osError = check.osError;
    outcome.message = "held by another program";
    return outcome;
  }
  errno = 0;
  std::FILE* file = platform::OpenOutputStream(outputPath);
  if (file == nullptr) {
    outcome.status = ExportStatus::OpenFailed;
    outcome.osError = errno;
    outcome.message = SystemMessage(errno, "the file cannot be created");
    return outcome;
  }
  OutputStream stream(file);
  if (plain) {
    stream.Write(kByteOrderMark, 3);
  } else {
    const std::string_view mark = encoder.ByteOrderMark();
    stream.Write(mark.data(), mark.size());
  }
  std::string rowBuffer;
  std::string countBuffer;  // rows after an unencodable one, encoded only to be counted
  // Rows after one that the encoding cannot hold are counted, not written: the file is not what
  // was asked for, and the caller learns how much is missing.
  bool unencodable = false;
  if (!format.header.empty() && !encoder.Append(rowBuffer, format.header)) {
    outcome.headerUnencodable = true;
    outcome.firstUnencodableText = std::string(format.header);
    unencodable = !format.lossy;
  }

  // A non-zero answer of the callback asks the export to stop. The callback must leave the
  // connection alone; one that began or ended a transaction on it has changed what the query reads
  // under it, so the export stops there as well.
  const int autocommit = sqlite3_get_autocommit(connection);
  bool transactionChanged = false;
  const auto stopAsked = [&] {
    if (progress == nullptr) return false;
    bool stop = false;
    {
      const ConnectionMutexRelease release(connection);
      stop = progress(progressContext, outcome.rows, 0) != 0;
    }
    transactionChanged = sqlite3_get_autocommit(connection) != autocommit;
    return stop || transactionChanged;
  };
  sqlite3_stmt* statement = finalizer.statement;
  int result = SQLITE_DONE;
  bool stopped = false;
  if (statement != nullptr) {  // text without any SQL statement compiles to no statement
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
      if (plain) [[likely]] {
        AppendUtf8Line(rowBuffer, FirstColumn(statement), /*crlf=*/true);
      } else {
        const std::string_view value = FirstColumn(statement);
        if (unencodable) {
          if (!encoder.Append(countBuffer, value)) ++outcome.unencodableRows;
          countBuffer.clear();
        } else if (!encoder.Append(rowBuffer, value)) {
          if (outcome.unencodableRows++ == 0 && !outcome.headerUnencodable) {
            outcome.firstUnencodableRow = outcome.rows + 1;
            outcome.firstUnencodableText = std::string(value);
          }
          unencodable = !format.lossy;
        }
      }
      ++outcome.rows;
      if (outcome.rows % ExportBatchRows == 0) {
        stream.Write(rowBuffer.data(), rowBuffer.size());
        rowBuffer.clear();
        // Rows that can no longer reach the file are not worth reading.
        if (stream.failed()) break;
        if (stopAsked()) {
          stopped = true;
          break;
        }
      }
    }
  }
  // A count that ends on a batch boundary has written its last batch inside the loop.
  assert(outcome.rows % ExportBatchRows != 0 || rowBuffer.empty());
  if (result != SQLITE_DONE && result != SQLITE_ROW) KeepSqliteFailure(connection, outcome);
  stream.Write(rowBuffer.data(), rowBuffer.size());
  if (!stopped && !stream.failed() && result == SQLITE_DONE) stopped = stopAsked();
  const bool closed = stream.Close();
  outcome.bytesWritten = stream.written();
  if (!closed) {
    outcome.status = ExportStatus::WriteFailed;
    outcome.sqliteCode = 0;
    outcome.osError = stream.error();
    outcome.message = SystemMessage(stream.error(), "the file could not be written");
  } else if (stopped) {
    outcome.status = ExportStatus::Stopped;
    if (transactionChanged) {
      outcome.message = "the progress callback began or ended a transaction on the connection";
    }
  } else if (result != SQLITE_DONE) {
    outcome.status = ExportStatus::StepFailed;
  } else if (unencodable) {
    outcome.status = ExportStatus::Unencodable;
  } else {
    outcome.status = ExportStatus::Complete;
  }
  return outcome;
}

}  // namespace lexiport
