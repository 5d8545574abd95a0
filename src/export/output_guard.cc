// The export's look at its output before opening it: never one of the connection's own database
// files, never a file that another writer (an import) holds.
#include "export/output_guard.h"

#include <string>

#include <sqlite3.h>

#include "platform/same_file.h"

namespace lexiport {
namespace {

// The files SQLite keeps beside a database: truncating any of them loses or corrupts data, and the
// shared-memory file is mapped by every connection in WAL mode.
constexpr const char* kCompanionSuffixes[] = {"", "-journal", "-wal", "-shm"};

struct StatementFinalizer {
  sqlite3_stmt* statement = nullptr;
  ~StatementFinalizer() { sqlite3_finalize(statement); }
};

// True when `output` is the database file `file` or one of its companions. `file` is empty or null
// for an in-memory database and for a temporary one that has no file yet.
bool IsFileOf(const char* file, const platform::FileKey& output) {
  if (file == nullptr || file[0] == '\0') return false;
  std::string name;
  for (const char* suffix : kCompanionSuffixes) {
    name.assign(file).append(suffix);
    platform::FileKey key;
    if (platform::KeyOfFileUtf8(name.c_str(), key) && key == output) return true;
  }
  return false;
}

// True when `output` is one of the files of a database of `connection`.
bool IsDatabaseFile(sqlite3* connection, const platform::FileKey& output) {
  // The main database needs no statement to be found, so it is guarded even when the list cannot be
  // read.
  if (IsFileOf(sqlite3_db_filename(connection, "main"), output)) return true;
  StatementFinalizer list;
  if (sqlite3_prepare_v2(connection, "pragma database_list", -1, &list.statement, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  while (sqlite3_step(list.statement) == SQLITE_ROW) {
    // Column 2 is the database's file name.
    if (IsFileOf(reinterpret_cast<const char*>(sqlite3_column_text(list.statement, 2)), output)) {
      return true;
    }
  }
  return false;
}

}  // namespace

OutputCheck CheckOutput(sqlite3* connection, const LexiportChar* outputPath) {
  OutputCheck check;
  platform::FileKey output;
  if (!platform::KeyOfFile(outputPath, output)) return check;  // a new file: nothing to lose
  if (IsDatabaseFile(connection, output)) {
    check.verdict = OutputVerdict::Database;
  } else if (platform::HeldByAnotherWriter(outputPath, check.osError)) {
    check.verdict = OutputVerdict::Held;
  }
  return check;
}

}  // namespace lexiport
