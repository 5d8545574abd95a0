// The import command: a word-list text file into an SQLite database, with progress and a summary.
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "cli.h"
#include "new_word_list.h"
#include "progress.h"
#include "terminal.h"
#include "word_list_options.h"

namespace lexiport::cli {
namespace {

// For a word-list table that is already there, the lines are first read into a temporary table
// without an index, at the library's plain speed; one insert then moves them into the word-list
// table in file order. 'pinyin' in quotes, here in a comment, is what makes the library choose the
// word-list binders with initials. A table that is not there yet is loaded as new_word_list.h says.
constexpr char kCreateStaging[] =
    "create temp table lexiport_staging(code TEXT, word TEXT, weight INTEGER, initials TEXT)";
constexpr char kStagingStatement[] =
    "insert into temp.lexiport_staging values (?1, ?2, ?3, ?4) -- word-list lines: 'pinyin'";

// How long to wait for another connection's lock before giving up.
constexpr int kBusyTimeoutMs = 1000;
// SQLite's virtual-machine steps between two looks at Ctrl-C during the final insert.
constexpr int kInterruptCheckSteps = 100000;
// The page cache of the word-list table's connection: enough for the unique index of a large
// list, so that its pages are not written out and read back during the insert. Taken as used.
constexpr int64_t kLargestCacheKiB = 1024 * 1024;

constexpr ExitCode kImportExits[] = {
    kExitSuccess,          kExitInternal,     kExitUsage,
    kExitInputUnreadable,  kExitInputEmpty,   kExitInputNotUtf8,
    kExitDatabaseUnusable, kExitSqlInvalid,   kExitDatabaseRefused,
    kExitRecordsRefused,   kExitOutputFailed,
};

constexpr OptionSpec kImportOptions[] = {
    {"layout", true},         {"sql", true},       {"duplicates", true},
    {"encoding", true},       {"fields", true},    {"comment", true},
    {"separator", true},      {"format", true},    {"rejects", true},
    {"default-weight", true}, {"header-end", true}};

// What happens to a line whose code and word are already in the word-list table.
enum class Duplicates { Keep, Replace, Max };

void PrintImportHelp() {
  std::fputs(
      "Usage: lexiport import DB FILE [--layout L] [--duplicates keep|replace|max]\n"
      "                       [--encoding E] [--sql STATEMENT] [--format F] [--fields LIST]\n"
      "                       [--comment PREFIX] [--header-end LINE] [--separator S]\n"
      "                       [--default-weight N] [--rejects FILE]\n"
      "\n"
      "Imports the text file FILE into the SQLite database DB (created when missing), in one\n"
      "transaction: a failure or Ctrl-C leaves DB as it was. FILE may be UTF-8 with or without a\n"
      "byte-order mark, UTF-16 with a byte-order mark, UTF-16LE without one, or GBK; its fields\n"
      "are cut at the first tab, space or '=' of its first line.\n"
      "\n"
      "Without --sql, the table pinyin(code, word, weight, initials) is created when missing,\n"
      "with a unique index on (code, word); lines are code, word and an optional weight (5000\n"
      "when missing), the initials of the code are made, and the rows are stored in the order\n"
      "of the file.\n"
      "\n"
      "Options:\n"
      "  --layout L         flat (one record per line, the default), grouped (a code followed by\n"
      "                     several words, weights counting down to 1), bracketed (three quoted\n"
      "                     strings in square brackets), or the library's layout number\n"
      "  --duplicates D     a line whose code and word are already stored: keep (the default)\n"
      "                     leaves the stored row, replace gives it the line's weight, max the\n"
      "                     larger of the two weights; not with --sql\n"
      "  --encoding E       detect (the default), utf8, utf16le, utf16be, ansi (the system's\n"
      "                     ANSI code page, GBK on Linux) or gb18030 (GBK with the four-byte\n"
      "                     sequences that reach every character). A detected encoding stops the "
      "import\n"
      "                     at a line that is not valid UTF-8; a given one imports it and counts\n"
      "                     such lines in the summary\n"
      "  --sql STATEMENT    run STATEMENT, exactly as given, once per record; the fields of a\n"
      "                     line are its parameters ?1, ?2, ...; it must not begin or end a\n"
      "                     transaction\n",
      stdout);
  std::fputs(kWordListHelp, stdout);
  std::fputs(
      "  -q, --quiet        no progress bar and no summary; errors are still reported\n"
      "  -h, --help         show this help\n"
      "  --version          show the version\n"
      "\n"
      "The summary says how many rows are new, how many were already there (kept or updated),\n"
      "how many records the database refused and how many lines made no record.\n"
      "\n",
      stdout);
  PrintExitCodes(stdout, kImportExits);
}

bool ParseLayout(const std::string& text, ImportLayout& layout) {
  if (text == "flat") {
    layout = LEXIPORT_LAYOUT_FLAT;
  } else if (text == "grouped") {
    layout = LEXIPORT_LAYOUT_GROUPED;
  } else if (text == "bracketed") {
    layout = LEXIPORT_LAYOUT_BRACKETED;
  } else {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, layout);
    return error == std::errc() && stop == end && !text.empty();
  }
  return true;
}

bool ParseDuplicates(const std::string& text, Duplicates& duplicates) {
  if (text == "keep") {
    duplicates = Duplicates::Keep;
  } else if (text == "replace") {
    duplicates = Duplicates::Replace;
  } else if (text == "max") {
    duplicates = Duplicates::Max;
  } else {
    return false;
  }
  return true;
}

// The statement that moves lines held in the table `source` into the word-list table `target`, in
// their order, by the duplicates policy.
std::string PolicyInsert(Duplicates duplicates, const std::string& target,
                         const std::string& source) {
  const std::string rows = "into " + target +
                           " (code, word, weight, initials) select code, word, weight, initials "
                           "from " +
                           source;
  switch (duplicates) {
    case Duplicates::Replace:
      return "insert " + rows +
             " where true order by rowid on conflict(code, word) do update set weight = "
             "excluded.weight where weight is not excluded.weight";
    case Duplicates::Max:
      return "insert " + rows +
             " where true order by rowid on conflict(code, word) do update set weight = "
             "excluded.weight where excluded.weight > weight or (weight is null and "
             "excluded.weight is not null)";
    case Duplicates::Keep:
      break;
  }
  return "insert or ignore " + rows + " order by rowid";
}

// Checks the input before the database is touched, so that a bad input leaves no database
// behind. With a detected encoding a line that is not valid UTF-8 is refused here already.
int CheckInput(const std::string& path, LexiportEncoding encoding, LexiportTextInfo& info) {
  info = LexiportTextInfo{};
  info.size = sizeof info;
  const LexiportFileError why = InspectTextFile(HostFromUtf8(path).c_str(), encoding, &info);
  if (why != LEXIPORT_FILE_OK) {
    PrintError(InputFileMessage(path, why, info.osError));
    return InputFileExit(why);
  }
  if (info.lineCount == 0) {
    PrintError("input file '" + path + "' holds no line");
    return kExitInputEmpty;
  }
  return kExitSuccess;
}

int NotUtf8Error(const std::string& path, const char* label, uint64_t line) {
  PrintError("input file '" + path + "' was read as " + label + ", but line " +
             std::to_string(line) +
             " is not valid UTF-8; nothing was imported (try --encoding ansi, or the file's own "
             "encoding)");
  return kExitInputNotUtf8;
}

// An empty name or ":memory:" makes SQLite open a database that is gone when the tool ends.
bool IsLastingDatabasePath(const std::string& path) { return !path.empty() && path != ":memory:"; }

// How the lines reach the database.
enum class Load {
  Statement,  // --sql: the user's statement, once per record
  Staged,     // into the word-list table that is there, through a temporary table
  NewTable,   // a word-list table made by this import
};

// Whether the main database has a table named pinyin; -1 when SQLite cannot tell.
int HasWordListTable(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int found = -1;
  if (sqlite3_prepare_v2(db,
                         "select 1 from main.sqlite_master where type = 'table' and "
                         "name = 'pinyin' collate nocase",
                         -1, &statement, nullptr) == SQLITE_OK) {
    const int step = sqlite3_step(statement);
    found = step == SQLITE_ROW ? 1 : step == SQLITE_DONE ? 0 : -1;
  }
  sqlite3_finalize(statement);
  return found;
}

// Takes the write lock once, so that a locked, read-only or foreign file is reported as such, and
// for the word-list table finds out whether it is there (`load` becomes Staged or NewTable); a new
// one gets its loading table.
int PrepareDatabase(sqlite3* db, const std::string& path, Load& load) {
  if (sqlite3_db_readonly(db, "main") == 1) {
    PrintError("database '" + path + "' is read-only");
    return kExitDatabaseUnusable;
  }
  int result = sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr);
  if (result == SQLITE_OK && load != Load::Statement) {
    const int found = HasWordListTable(db);
    if (found < 0) {
      result = sqlite3_errcode(db);
    } else if (found == 0) {
      load = Load::NewTable;
      result = CreateLoadingTable(db);
    } else {
      load = Load::Staged;
    }
  }
  if (result == SQLITE_OK) result = sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  if (result == SQLITE_OK) return kExitSuccess;
  PrintError("cannot write to database '" + path + "': " + DatabaseMessage(db));
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
  return DatabaseFailureExit(result);
}

// Flags a statement that would begin, end or nest a transaction while it is prepared.
int FlagTransactionControl(void* flagged, int action, const char*, const char*, const char*,
                           const char*) {
  if (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT)
    *static_cast<bool*>(flagged) = true;
  return SQLITE_OK;
}

// The import runs inside the library's own transaction: a statement of the user's that ended it
// would commit half an import, or make the import fail with no reason given.
bool ControlsTransaction(sqlite3* db, const std::string& sql) {
  bool flagged = false;
  sqlite3_set_authorizer(db, FlagTransactionControl, &flagged);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  sqlite3_finalize(statement);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  return flagged;
}

// A copy of an input file that the library may not open for reading and writing (a read-only
// file, or one owned by another user): made in a fresh folder of its own, removed with it.
class PrivateCopy {
 public:
  PrivateCopy() = default;
  ~PrivateCopy() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  // Copies `source` next to the database, or into the temporary folder when that fails. False
  // when neither place takes the copy.
  bool Make(const std::filesystem::path& source, const std::filesystem::path& database) {
    std::error_code error;
    std::filesystem::path places[2] = {database.parent_path(),
                                       std::filesystem::temp_directory_path(error)};
    if (places[0].empty()) places[0] = ".";
    for (const std::filesystem::path& place : places) {
      if (!place.empty() && MakeIn(place, source)) return true;
    }
    return false;
  }

  const std::filesystem::path& file() const { return file_; }

 private:
  bool MakeIn(const std::filesystem::path& place, const std::filesystem::path& source) {
    std::random_device random;
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::error_code error;
      const std::filesystem::path folder =
          place / (".lexiport-copy-" + std::to_string(random()) + std::to_string(random()));
      // create_directory fails when the name exists: the folder is ours alone.
      if (!std::filesystem::create_directory(folder, error)) {
        if (error) return false;
        continue;
      }
      folder_ = folder;
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      const std::filesystem::path file = folder / "input";
      if (!std::filesystem::copy_file(source, file, error)) break;
      std::filesystem::permissions(
          file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
          std::filesystem::perm_options::replace, error);
      if (error) break;
      file_ = file;
      return true;
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
    return false;
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Everything one run of the command needs.
struct ImportRequest {
  std::string databasePath;
  std::string inputPath;
  const std::string* userSql = nullptr;  // null: the word-list table
  Duplicates duplicates = Duplicates::Keep;
  LexiportImportOptions options{};
  WordListSettings wordList;
  bool quiet = false;
};

// What the summary tells.
struct ImportCounts {
  LexiportImportReport report{};
  int64_t newRows = 0;  // rows the word-list table gained
  int64_t updated = 0;  // stored rows whose weight a line changed
  int64_t present = 0;  // records whose row was there already and stayed as it was
  int64_t changed = 0;  // with --sql: rows the statement changed
};

// The library's import of `sql` from `path`; retried once from a private copy when the file may
// be read but not opened for reading and writing.
ImportResult ImportFile(sqlite3* db, const std::string& sql, const ImportRequest& request,
                        LexiportImportReport& report) {
  const HostString statement = HostFromUtf8(sql);
  report = LexiportImportReport{};
  report.size = sizeof report;
  ImportResult result = ImportToDBEx(db, statement.c_str(), HostFromUtf8(request.inputPath).c_str(),
                                     &request.options, &report);
  if (result != LEXIPORT_FILE_FAILED || report.fileError != LEXIPORT_FILE_PERMISSION_DENIED) {
    return result;
  }
  PrivateCopy copy;
  if (!copy.Make(PathFromUtf8(request.inputPath), PathFromUtf8(request.databasePath))) {
    return result;
  }
  if (!request.quiet) {
    std::fprintf(stderr,
                 "lexiport: '%s' may not be opened for writing; importing a private copy of it\n",
                 request.inputPath.c_str());
  }
  report = LexiportImportReport{};
  report.size = sizeof report;
  result = ImportToDBEx(db, statement.c_str(), HostFromUtf8(Utf8FromPath(copy.file())).c_str(),
                        &request.options, &report);
  return result;
}

int ProgressHandlerInterrupt(void*) { return Interrupted() ? 1 : 0; }

int64_t CountRows(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int64_t rows = -1;
  if (sqlite3_prepare_v2(db, "select count(*) from main.pinyin", -1, &statement, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    rows = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return rows;
}

// Moves the staged lines into the word-list table in one transaction; on failure it rolls back,
// prints why and returns the exit code.
int StoreStagedRows(sqlite3* db, const ImportRequest& request, ImportCounts& counts,
                    ProgressBar& bar) {
  const auto fail = [&](const std::string& what) -> int {
    const bool interrupted = Interrupted();
    const std::string message = DatabaseMessage(db);
    const int code = sqlite3_extended_errcode(db);
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
    bar.Finish();
    if (interrupted) {
      PrintError("interrupted: nothing imported");
      return kExitInterrupted;
    }
    PrintError(what + ": " + message + "; nothing was imported");
    return (code & 0xFF) == SQLITE_ERROR ? kExitSqlInvalid : kExitDatabaseRefused;
  };
  bar.Show("storing " + std::to_string(counts.report.recordsExecuted) + " rows...");
  if (sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail("cannot write to database '" + request.databasePath + "'");
  }
  const bool counted = request.duplicates != Duplicates::Keep;
  const int64_t before = counted ? CountRows(db) : 0;
  sqlite3_progress_handler(db, kInterruptCheckSteps, ProgressHandlerInterrupt, nullptr);
  const std::string insert =
      PolicyInsert(request.duplicates, "main.pinyin", "temp.lexiport_staging");
  const int result = sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  if (result != SQLITE_OK) return fail("the database refused the import");
  const int64_t changes = sqlite3_changes64(db);
  const int64_t after = counted ? CountRows(db) : changes;
  if (before < 0 || after < 0) return fail("cannot count the rows of 'pinyin'");
  if (sqlite3_exec(db, "drop table temp.lexiport_staging", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail("the database did not commit the import");
  }
  bar.Finish();
  counts.newRows = after - before;
  counts.updated = changes - counts.newRows;
  counts.present = static_cast<int64_t>(counts.report.recordsExecuted) - changes;
  return kExitSuccess;
}

// Finishes the load of a new word-list table: the later records of a code and word, its index,
// its name.
int StoreNewTable(sqlite3* db, const ImportRequest& request, LineKeys& keys, ImportCounts& counts,
                  ProgressBar& bar) {
  if (!keys.complete()) {
    bar.Finish();
    PrintError("out of memory while reading the lines; nothing was imported");
    return kExitInternal;
  }
  const int64_t loaded = static_cast<int64_t>(counts.report.rowsChanged);
  bar.Show("indexing " + std::to_string(loaded) + " rows...");
  NewTableCounts stored;
  std::string error;
  const bool finished = FinishNewTable(
      db, keys.TakeLaterRecords(),
      PolicyInsert(request.duplicates, "main.lexiport_new_pinyin", "temp.lexiport_later_lines"),
      ProgressHandlerInterrupt, stored, error);
  bar.Finish();
  if (!finished) {
    if (Interrupted()) {
      PrintError("interrupted: nothing imported");
      return kExitInterrupted;
    }
    PrintError("the database refused the import: " + error + "; nothing was imported");
    return kExitDatabaseRefused;
  }
  // Counted as if every record had gone through the policy's statement in file order: every row
  // of the table is new, and a change that added no row updated one.
  const int64_t changes = loaded - stored.laterRemoved + stored.laterChanges;
  counts.newRows = stored.rows;
  counts.updated = changes - stored.rows;
  counts.present = static_cast<int64_t>(counts.report.recordsExecuted) - changes;
  return kExitSuccess;
}

// Drops the loading table of a new word-list table unless released: on every failure path, before
// the connection closes.
class LoadingTableGuard {
 public:
  explicit LoadingTableGuard(sqlite3* db) : db_(db) {}
  ~LoadingTableGuard() {
    if (db_ != nullptr && !DropLoadingTable(db_)) {
      PrintError(std::string("could not remove the unfinished table '") + kLoadingTable +
                 "': " + DatabaseMessage(db_));
    }
  }
  LoadingTableGuard(const LoadingTableGuard&) = delete;
  LoadingTableGuard& operator=(const LoadingTableGuard&) = delete;
  void Release() { db_ = nullptr; }

 private:
  sqlite3* db_;
};

// The exit code and message for a library import that did not succeed.
int ImportFailure(ImportResult result, const LexiportImportReport& report,
                  const ImportRequest& request) {
  switch (result) {
    case LEXIPORT_DATABASE_FAILED:
      PrintError(std::string("the database refused the import: ") +
                 (report.failureMessage[0] != '\0' ? report.failureMessage : "no reason given") +
                 "; nothing was imported");
      return kExitDatabaseRefused;
    case LEXIPORT_FILE_FAILED:
      PrintError(InputFileMessage(request.inputPath, report.fileError, report.osError));
      return InputFileExit(report.fileError);
    case LEXIPORT_NO_LINE:
      PrintError("input file '" + request.inputPath + "' holds no line");
      return kExitInputEmpty;
    case LEXIPORT_IMPORT_STOPPED:
      PrintError("interrupted: nothing imported");
      return kExitInterrupted;
    case LEXIPORT_INVALID_TEXT:
      return NotUtf8Error(request.inputPath, report.encoding, report.firstInvalidUtf8Line);
    case LEXIPORT_BAD_OPTIONS:
      PrintError(std::string("the encoding '") + report.encoding +
                 "' cannot be read on this system; nothing was imported");
      return kExitUsage;
    default:
      PrintError("the import gave the unexpected result " + std::to_string(result));
      return kExitInternal;
  }
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void PrintSummary(const ImportCounts& counts, const ImportRequest& request, double seconds) {
  const LexiportImportReport& report = counts.report;
  std::string text = "imported '" + request.inputPath + "' into '" + request.databasePath + "': ";
  if (request.userSql != nullptr) {
    text += Plural(report.recordsExecuted, "record executed", "records executed") + ", " +
            Plural(static_cast<uint64_t>(counts.changed), "row changed", "rows changed");
  } else {
    text += Plural(static_cast<uint64_t>(counts.newRows), "new row", "new rows");
    switch (request.duplicates) {
      case Duplicates::Keep:
        text += ", " + std::to_string(counts.present) + " already present (kept)";
        break;
      case Duplicates::Replace:
      case Duplicates::Max:
        text += ", " + std::to_string(counts.updated) + " updated, " +
                std::to_string(counts.present) + " already present (unchanged)";
        break;
    }
  }
  text += ", " + std::to_string(report.recordsRefused) + " refused";
  if (report.recordsRefused > 0) {
    text += " (first at line " + std::to_string(report.firstRefusalLine) + ": " +
            report.firstRefusalMessage + ")";
  }
  text +=
      ", " + Plural(report.linesWithoutRecord, "line without a record", "lines without a record");
  if (report.headerLines + report.commentLines > 0) {
    text += ", " + Plural(report.headerLines, "header line", "header lines") + " and " +
            Plural(report.commentLines, "comment line", "comment lines") + " skipped";
  }
  if (!request.wordList.rejectsPath.empty()) {
    text += ", " + Plural(report.rejectedLines, "line", "lines") + " written to '" +
            request.wordList.rejectsPath + "'";
  }
  if (request.options.utf8Check == LEXIPORT_UTF8_COUNT) {
    text += ", " + Plural(report.invalidUtf8Lines, "line not valid UTF-8", "lines not valid UTF-8");
    if (report.invalidUtf8Lines > 0) {
      text += " (first at line " + std::to_string(report.firstInvalidUtf8Line) + ")";
    }
  }
  char timing[32];
  std::snprintf(timing, sizeof timing, " in %.3f s", seconds);
  text += "; " + Plural(report.linesRead, "line", "lines") + timing;
  const std::string rate = FormatRate(static_cast<double>(report.linesRead), seconds, "lines");
  if (!rate.empty()) text += ", " + rate;
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Reads the command line into `request`; kExitSuccess, or the exit code to end with.
int ParseRequest(std::span<const std::string> arguments, RunSettings settings,
                 ParsedArguments& parsed, ImportRequest& request) {
  std::string error;
  if (!ParseArguments(arguments, kImportOptions, parsed, error)) return UsageError("import", error);
  if (parsed.help || parsed.version) return kExitSuccess;
  request.quiet = settings.quiet || parsed.quiet;
  if (parsed.positionals.size() != 2) {
    return UsageError("import", parsed.positionals.size() < 2 ? "import needs DB and FILE"
                                                              : "import takes only DB and FILE");
  }
  request.databasePath = parsed.positionals[0];
  request.inputPath = parsed.positionals[1];
  if (!IsLastingDatabasePath(request.databasePath)) {
    return UsageError("import", "the database must be a file: '" + request.databasePath +
                                    "' names a temporary database that would be lost");
  }
  LexiportImportOptions& options = request.options;
  options.size = sizeof options;
  options.layout = LEXIPORT_LAYOUT_FLAT;
  if (const std::string* text = parsed.Value("layout");
      text && !ParseLayout(*text, options.layout)) {
    return UsageError("import",
                      "unknown layout '" + *text + "': use flat, grouped, bracketed or a number");
  }
  request.userSql = parsed.Value("sql");
  if (const std::string* text = parsed.Value("duplicates")) {
    if (!ParseDuplicates(*text, request.duplicates)) {
      return UsageError("import",
                        "unknown duplicates policy '" + *text + "': use keep, replace or max");
    }
    if (request.userSql != nullptr) {
      return UsageError("import", "--duplicates applies to the word-list table, not to --sql");
    }
  }
  options.encoding = LEXIPORT_ENCODING_DETECT;
  if (const std::string* text = parsed.Value("encoding");
      text && !ParseEncodingName(*text, options.encoding)) {
    return UsageError("import", "unknown encoding '" + *text +
                                    "': use detect, utf8, utf16le, utf16be, ansi or gb18030");
  }
  // A detected encoding can be wrong: refuse text it does not read. A given one is the user's
  // word; its invalid lines are only counted.
  options.utf8Check =
      options.encoding == LEXIPORT_ENCODING_DETECT ? LEXIPORT_UTF8_REQUIRE : LEXIPORT_UTF8_COUNT;
  if (!ParseWordListOptions(parsed, request.wordList, options, error)) {
    return UsageError("import", error);
  }
  return kExitSuccess;
}

// The import from the checked input on; returns the exit code. The connection is closed when it
// returns.
int ImportIntoDatabase(ImportRequest& request, const LexiportTextInfo& info) {
  Connection db;
  if (sqlite3_open_v2(request.databasePath.c_str(), db.out(),
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    PrintError("cannot open database '" + request.databasePath + "': " + DatabaseMessage(db.get()));
    return kExitDatabaseUnusable;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  Load load = request.userSql != nullptr ? Load::Statement : Load::Staged;
  if (const int exit = PrepareDatabase(db.get(), request.databasePath, load);
      exit != kExitSuccess) {
    return exit;
  }
  // Whatever ends the import before the new table took its name takes its loading table away.
  LoadingTableGuard loadingTable(load == Load::NewTable ? db.get() : nullptr);
  LineKeys keys;
  std::string sql;
  switch (load) {
    case Load::Statement:
      sql = *request.userSql;
      if (!CheckSingleStatement(db.get(), sql, "statement given with --sql")) {
        return kExitSqlInvalid;
      }
      if (ControlsTransaction(db.get(), sql)) {
        PrintError("the statement must not begin or end a transaction");
        return kExitSqlInvalid;
      }
      break;
    case Load::Staged: {
      // The tool owns this connection: a page cache that holds the unique index of the list
      // (taken only as used), and a table for the staged lines.
      sql = kStagingStatement;
      const int64_t cacheKiB = std::min<int64_t>(
          kLargestCacheKiB, static_cast<int64_t>(info.fileBytes / 1024) * 2 + 2048);
      const std::string pragmas = "pragma main.cache_size = -" + std::to_string(cacheKiB) +
                                  "; pragma temp.cache_size = -" + std::to_string(cacheKiB) + ";";
      if (sqlite3_exec(db.get(), pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
          sqlite3_exec(db.get(), kCreateStaging, nullptr, nullptr, nullptr) != SQLITE_OK) {
        PrintError("cannot prepare the import: " + DatabaseMessage(db.get()));
        return kExitDatabaseRefused;
      }
      break;
    }
    case Load::NewTable:
      // SQLite's default page cache suits the appends and, measured, sorts the index faster
      // than a large one.
      sql = kLoadingStatement;
      if (const int result = keys.Register(db.get(), info.lineCount); result != SQLITE_OK) {
        PrintError(std::string("cannot prepare the import: ") + sqlite3_errstr(result));
        return result == SQLITE_NOMEM ? kExitInternal : kExitDatabaseRefused;
      }
      break;
  }

  InterruptGuard interrupts;
  ProgressBar bar(stderr, !request.quiet && IsTerminal(stderr), "importing");
  request.options.progress = &ProgressBar::OnImportProgress;
  request.options.progressContext = &bar;
  ImportCounts counts;
  RejectsFile rejects;
  if (!request.wordList.rejectsPath.empty()) {
    std::string error;
    if (!rejects.Open(request.wordList.rejectsPath, request.options, error)) {
      PrintError(error);
      return kExitOutputFailed;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const ImportResult result = ImportFile(db.get(), sql, request, counts.report);
  bar.Finish();
  if (!rejects.Close()) {
    PrintError("cannot write the rejects file '" + request.wordList.rejectsPath + "' in full" +
               (result == LEXIPORT_IMPORTED && load == Load::Statement
                    ? "; the records were imported"
                    : "; nothing was imported"));
    return kExitOutputFailed;
  }
  if (result != LEXIPORT_IMPORTED) return ImportFailure(result, counts.report, request);
  switch (load) {
    case Load::Statement:
      counts.changed = counts.report.rowsChanged;
      break;
    case Load::Staged:
      if (const int exit = StoreStagedRows(db.get(), request, counts, bar); exit != kExitSuccess) {
        return exit;
      }
      break;
    case Load::NewTable:
      if (const int exit = StoreNewTable(db.get(), request, keys, counts, bar);
          exit != kExitSuccess) {
        return exit;
      }
      loadingTable.Release();
      break;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!request.quiet) PrintSummary(counts, request, seconds);
  if (counts.report.recordsRefused > 0) {
    PrintError("the database refused " + std::to_string(counts.report.recordsRefused) +
               " records (the first at line " + std::to_string(counts.report.firstRefusalLine) +
               ": " + counts.report.firstRefusalMessage + "); the other records were committed");
    return kExitRecordsRefused;
  }
  return kExitSuccess;
}

}  // namespace

int RunImportCommand(std::span<const std::string> arguments, RunSettings settings) {
  ParsedArguments parsed;
  ImportRequest request;
  if (const int exit = ParseRequest(arguments, settings, parsed, request); exit != kExitSuccess) {
    return exit;
  }
  if (parsed.help) {
    PrintImportHelp();
    return kExitSuccess;
  }
  if (parsed.version) {
    PrintVersion();
    return kExitSuccess;
  }

  // The library writes its own fixed messages on standard output, which the tool keeps for
  // detect's report: its own messages on standard error say the same.
  if (!SilenceStandardOutput()) {
    PrintError("cannot redirect standard output");
    return kExitInternal;
  }

  LexiportTextInfo info;
  if (const int exit = CheckInput(request.inputPath, request.options.encoding, info);
      exit != kExitSuccess) {
    return exit;
  }
  if (request.options.utf8Check == LEXIPORT_UTF8_REQUIRE && info.invalidUtf8Lines > 0) {
    return NotUtf8Error(request.inputPath, info.encoding, info.firstInvalidUtf8Line);
  }

  std::error_code error;
  const std::filesystem::path database = PathFromUtf8(request.databasePath);
  // When it cannot be told, the database counts as one that was there.
  const bool existed = std::filesystem::exists(database, error) || error;
  const int exit = ImportIntoDatabase(request, info);
  // A database this run made holds nothing of a failed import: take it away again, so that a
  // failure leaves the folder as it was.
  if (!existed && exit != kExitSuccess && exit != kExitRecordsRefused) {
    std::filesystem::remove(database, error);
    std::filesystem::remove(PathFromUtf8(request.databasePath + "-journal"), error);
  }
  return exit;
}

}  // namespace lexiport::cli
