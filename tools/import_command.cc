// The import command: a word-list text file into an SQLite database, with progress and a summary.
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli.h"
#include "progress.h"
#include "terminal.h"

namespace lexiport::cli {
namespace {

constexpr char kCreateTable[] =
    "create table if not exists pinyin(code TEXT NOT NULL, word TEXT NOT NULL, weight INTEGER, "
    "initials TEXT, UNIQUE(code, word))";
// 'pinyin' in quotes is what makes the library choose the word-list binders with initials.
constexpr char kInsertStatement[] =
    "insert or ignore into 'pinyin' (code, word, weight, initials) values (?1, ?2, ?3, ?4)";

// How long to wait for another connection's lock before giving up.
constexpr int kBusyTimeoutMs = 1000;

constexpr ExitCode kImportExits[] = {
    kExitSuccess,         kExitInternal,        kExitUsage,
    kExitInputUnreadable, kExitInputEmpty,      kExitDatabaseUnusable,
    kExitSqlInvalid,      kExitDatabaseRefused, kExitRecordsRefused,
};

constexpr OptionSpec kImportOptions[] = {{"layout", true}, {"sql", true}};

void PrintImportHelp() {
  std::fputs(
      "Usage: lexiport import DB FILE [--layout flat|grouped|bracketed|N] [--sql STATEMENT]\n"
      "\n"
      "Imports the text file FILE into the SQLite database DB (created when missing), in one\n"
      "transaction. FILE may be UTF-8 with or without a byte-order mark, UTF-16 with a byte-order\n"
      "mark, UTF-16LE without one, or GBK; its fields are cut at the first tab, space or '=' of\n"
      "its first line.\n"
      "\n"
      "Without --sql, the table pinyin(code, word, weight, initials) is created when missing and\n"
      "every record goes in with\n"
      "  insert or ignore into 'pinyin' (code, word, weight, initials) values (?1, ?2, ?3, ?4)\n"
      "so lines are code, word and an optional weight (5000 when missing), and the initials of\n"
      "the code are made for ?4.\n"
      "\n"
      "Options:\n"
      "  --layout L       flat (one record per line, the default), grouped (a code followed by\n"
      "                   several words, weights counting down to 1), bracketed (three quoted\n"
      "                   strings in square brackets), or the library's layout number\n"
      "  --sql STATEMENT  run STATEMENT, exactly as given, once per record; the fields of a line\n"
      "                   are its parameters ?1, ?2, ...\n"
      "  -q, --quiet      no progress bar and no summary; errors are still reported\n"
      "  -h, --help       show this help\n"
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

// Checks the input before the database is touched, so a bad input leaves no database behind.
int CheckInput(const std::string& path) {
  LexiportTextInfo info;
  if (const int exit = InspectInputFile(path, info); exit != kExitSuccess) return exit;
  // A byte-order mark alone, or only line ends.
  if (info.lineCount == 0) {
    PrintError("input file '" + path + "' holds no line");
    return kExitInputEmpty;
  }
  return kExitSuccess;
}

// Takes the write lock once, so that a locked, read-only or foreign file is reported as such, and
// creates the word-list table when the default statement is used.
int PrepareDatabase(sqlite3* db, const std::string& path, bool createTable) {
  if (sqlite3_db_readonly(db, "main") == 1) {
    PrintError("database '" + path + "' is read-only");
    return kExitDatabaseUnusable;
  }
  int result = sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr);
  if (result == SQLITE_OK && createTable) {
    result = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
  }
  if (result == SQLITE_OK) result = sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  if (result == SQLITE_OK) return kExitSuccess;
  PrintError("cannot write to database '" + path + "': " + DatabaseMessage(db));
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
  return DatabaseFailureExit(result);
}

std::filesystem::path FileSystemPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// An input that turns out unreadable only once the import opens it (held by another program, or
// changed since the check) leaves no database behind either: one this run made is removed.
int InputFailedDuringImport(Connection& db, bool databaseExisted, const std::string& databasePath,
                            int exit) {
  db.Close();
  if (!databaseExisted) {
    std::error_code ignored;
    std::filesystem::remove(FileSystemPath(databasePath), ignored);
  }
  return exit;
}

void PrintSummary(const LexiportImportReport& report, const std::string& file,
                  const std::string& database, double seconds) {
  std::string refused = std::to_string(report.recordsRefused) + " refused";
  if (report.recordsRefused > 0) {
    refused += " (first at line " + std::to_string(report.firstRefusalLine) + ": " +
               report.firstRefusalMessage + ")";
  }
  std::fprintf(stderr, "imported %llu records from '%s' into '%s': %s, %llu lines skipped, %s\n",
               static_cast<unsigned long long>(report.recordsExecuted), file.c_str(),
               database.c_str(), refused.c_str(),
               static_cast<unsigned long long>(report.linesWithoutRecord),
               FormatSummaryRate(report.recordsExecuted, seconds).c_str());
}

}  // namespace

int RunImportCommand(std::span<const std::string> arguments, RunSettings settings) {
  ParsedArguments parsed;
  std::string error;
  if (!ParseArguments(arguments, kImportOptions, parsed, error)) return UsageError("import", error);
  if (parsed.help) {
    PrintImportHelp();
    return kExitSuccess;
  }
  const bool quiet = settings.quiet || parsed.quiet;
  if (parsed.positionals.size() != 2) {
    return UsageError("import", parsed.positionals.size() < 2 ? "import needs DB and FILE"
                                                              : "import takes only DB and FILE");
  }
  const std::string& databasePath = parsed.positionals[0];
  const std::string& inputPath = parsed.positionals[1];
  ImportLayout layout = LEXIPORT_LAYOUT_FLAT;
  if (const std::string* text = parsed.Value("layout"); text && !ParseLayout(*text, layout)) {
    return UsageError("import",
                      "unknown layout '" + *text + "': use flat, grouped, bracketed or a number");
  }
  const std::string* userSql = parsed.Value("sql");
  const std::string sql = userSql != nullptr ? *userSql : std::string(kInsertStatement);

  // The library writes its own fixed messages on standard output, which the tool keeps for
  // detect's report: its own messages on standard error say the same.
  if (!SilenceStandardOutput()) {
    PrintError("cannot redirect standard output");
    return kExitInternal;
  }
  if (const int exit = CheckInput(inputPath); exit != kExitSuccess) return exit;

  // When the answer is unknown the database counts as existing: it is never removed then.
  std::error_code statError;
  const bool databaseExisted =
      std::filesystem::exists(FileSystemPath(databasePath), statError) || statError;
  Connection db;
  if (sqlite3_open_v2(databasePath.c_str(), db.out(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    PrintError("cannot open database '" + databasePath + "': " + DatabaseMessage(db.get()));
    return kExitDatabaseUnusable;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  if (const int exit = PrepareDatabase(db.get(), databasePath, userSql == nullptr);
      exit != kExitSuccess) {
    return exit;
  }
  if (!CheckSingleStatement(
          db.get(), sql, userSql != nullptr ? "statement given with --sql" : "import statement")) {
    return kExitSqlInvalid;
  }

  ProgressBar bar(stderr, !quiet && IsTerminal(stderr), "importing");
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.layout = layout;
  options.encoding = LEXIPORT_ENCODING_DETECT;
  options.utf8Check = LEXIPORT_UTF8_UNCHECKED;
  if (bar.enabled()) {
    options.progress = &ProgressBar::OnImportProgress;
    options.progressContext = &bar;
  }
  LexiportImportReport report{};
  report.size = sizeof report;
  const auto start = std::chrono::steady_clock::now();
  const ImportResult result = ImportToDBEx(db.get(), HostFromUtf8(sql).c_str(),
                                           HostFromUtf8(inputPath).c_str(), &options, &report);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bar.Finish();

  // A transaction still open means the import did not end it: its commit failed, or a failure
  // path left it begun. Either way nothing of it may stay half done.
  const bool transactionOpen = sqlite3_get_autocommit(db.get()) == 0;
  if (transactionOpen) sqlite3_exec(db.get(), "rollback", nullptr, nullptr, nullptr);

  switch (result) {
    case LEXIPORT_IMPORTED:
      if (transactionOpen) {
        PrintError("the database did not commit the import; nothing was imported");
        return kExitDatabaseRefused;
      }
      break;
    case LEXIPORT_DATABASE_FAILED:
      PrintError(std::string("the database refused the import: ") +
                 (report.failureMessage[0] != '\0' ? report.failureMessage : "unknown failure") +
                 "; nothing was imported");
      return kExitDatabaseRefused;
    case LEXIPORT_FILE_FAILED:
      PrintError(InputFileMessage(inputPath, report.fileError, report.osError));
      return InputFailedDuringImport(db, databaseExisted, databasePath,
                                     InputFileExit(report.fileError));
    case LEXIPORT_NO_LINE:
      PrintError("input file '" + inputPath + "' holds no line");
      return InputFailedDuringImport(db, databaseExisted, databasePath, kExitInputEmpty);
    default:
      PrintError("the import gave the unexpected result " + std::to_string(result));
      return kExitInternal;
  }

  if (!quiet) PrintSummary(report, inputPath, databasePath, seconds);
  if (report.recordsRefused > 0) {
    PrintError("the database refused " + std::to_string(report.recordsRefused) +
               " records (the first at line " + std::to_string(report.firstRefusalLine) + ": " +
               report.firstRefusalMessage + "); the other records were committed");
    return kExitRecordsRefused;
  }
  return kExitSuccess;
}

}  // namespace lexiport::cli
