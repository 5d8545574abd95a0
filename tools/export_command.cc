// The export command: query results of an SQLite database to a UTF-8 text file, with a summary.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>

#include <string>
#include <vector>

#include "cli.h"
#include "export_formats.h"
#include "output_target.h"
#include "progress.h"
#include "terminal.h"

namespace lexiport::cli {
namespace {

// Lines that the import reads back into the same table: code, word and weight cut by tabs.
constexpr char kExportQuery[] =
    "select code || char(9) || word || char(9) || weight from pinyin order by rowid";

constexpr int kBusyTimeoutMs = 1000;

// Virtual-machine steps between two looks at Ctrl-C while the query runs.
constexpr int kInterruptCheckSteps = 100000;

int InterruptQuery(void*) { return Interrupted() ? 1 : 0; }

constexpr ExitCode kExportExits[] = {
    kExitSuccess,    kExitInternal,     kExitUsage,           kExitDatabaseUnusable,
    kExitSqlInvalid, kExitOutputFailed, kExitDatabaseRefused,
};

constexpr OptionSpec kExportOptions[] = {
    {"sql", true}, {"encoding", true}, {"eol", true}, {"header", true}, {"lossy", false}};

void PrintExportHelp() {
  std::fputs(
      "Usage: lexiport export DB OUT [--sql QUERY] [--encoding E] [--eol E] [--header TEXT]\n"
      "                       [--lossy]\n"
      "\n"
      "Writes the first column of every row of a query on the SQLite database DB (which must\n"
      "exist) as one line of the text file OUT: UTF-8 with a byte-order mark, CR LF line ends,\n"
      "unless the options below ask otherwise. A row that GBK cannot hold fails the export,\n"
      "named with the count of such rows, unless --lossy is given.\n"
      "The rows go to a temporary file beside OUT that replaces it, keeping its permissions,\n"
      "only when the export is complete: after a failure an existing OUT is untouched. OUT may\n"
      "not be a file of the database itself (its journal and WAL included).\n"
      "\n"
      "Without --sql the query is\n"
      "  select code || char(9) || word || char(9) || weight from pinyin order by rowid\n"
      "so that 'lexiport import' reads the file back into the same table.\n"
      "\n"
      "Options:\n"
      "  --sql QUERY   run QUERY, exactly as given, instead\n",
      stdout);
  std::fputs(kExportFormatHelp, stdout);
  std::fputs(
      "  -q, --quiet   no progress and no summary; errors are still reported\n"
      "  -h, --help    show this help\n"
      "\n",
      stdout);
  PrintExitCodes(stdout, kExportExits);
}

// Opens an existing database and reads its schema once, so that a missing, foreign or locked
// file is reported as such rather than as a query that does not compile.
int OpenDatabase(Connection& db, const std::string& path) {
  int result = sqlite3_open_v2(path.c_str(), db.out(), SQLITE_OPEN_READWRITE, nullptr);
  if (result == SQLITE_OK) {
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    result =
        sqlite3_exec(db.get(), "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
  }
  if (result == SQLITE_OK) return kExitSuccess;
  PrintError("cannot open database '" + path + "': " + DatabaseMessage(db.get()));
  return DatabaseFailureExit(result);
}

// Every file of every database of the connection: the database itself and the files SQLite keeps
// beside it. The output may be none of them.
std::vector<std::string> DatabaseFiles(sqlite3* db) {
  std::vector<std::string> files;
  sqlite3_stmt* list = nullptr;
  if (sqlite3_prepare_v2(db, "pragma database_list", -1, &list, nullptr) == SQLITE_OK) {
    while (sqlite3_step(list) == SQLITE_ROW) {
      const auto* file = reinterpret_cast<const char*>(sqlite3_column_text(list, 2));
      if (file == nullptr || file[0] == '\0') continue;
      for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        files.push_back(file + std::string(suffix));
    }
  }
  sqlite3_finalize(list);
  return files;
}

// Refuses an output that must not be written, with the reason; kExitSuccess when it may be.
int CheckTarget(const OutputTarget& target, const std::string& outputPath) {
  switch (target.state) {
    case TargetState::Replaceable:
    case TargetState::InPlace:
      return kExitSuccess;
    case TargetState::Database:
      PrintError("refusing to overwrite the database: '" + outputPath +
                 "' is a file of the database being exported");
      return kExitOutputFailed;
    case TargetState::Held:
    case TargetState::NotWritable:
      PrintError("cannot create output file '" + outputPath + "': " + target.reason);
      return kExitOutputFailed;
  }
  return kExitInternal;
}

}  // namespace

int RunExportCommand(std::span<const std::string> arguments, RunSettings settings) {
  ParsedArguments parsed;
  std::string error;
  if (!ParseArguments(arguments, kExportOptions, parsed, error)) return UsageError("export", error);
  if (parsed.help) {
    PrintExportHelp();
    return kExitSuccess;
  }
  if (parsed.version) {
    PrintVersion();
    return kExitSuccess;
  }
  const bool quiet = settings.quiet || parsed.quiet;
  if (parsed.positionals.size() != 2) {
    return UsageError("export", parsed.positionals.size() < 2 ? "export needs DB and OUT"
                                                              : "export takes only DB and OUT");
  }
  const std::string& databasePath = parsed.positionals[0];
  const std::string& outputPath = parsed.positionals[1];
  const std::string* userSql = parsed.Value("sql");
  const std::string sql = userSql != nullptr ? *userSql : std::string(kExportQuery);
  LexiportExportOptions options{};
  options.size = sizeof options;
  std::string header;
  if (!ParseExportFormat(parsed, options, header, error)) return UsageError("export", error);

  Connection db;
  if (const int exit = OpenDatabase(db, databasePath); exit != kExitSuccess) return exit;
  if (!CheckSingleStatement(db.get(), sql,
                            userSql != nullptr ? "query given with --sql" : "export query")) {
    return kExitSqlInvalid;
  }

  // An existing file is replaced only by a complete export: the rows go to a file beside it first.
  const OutputTarget target = ExamineTarget(outputPath, DatabaseFiles(db.get()));
  if (const int exit = CheckTarget(target, outputPath); exit != kExitSuccess) return exit;
  const bool replacing = target.state == TargetState::Replaceable;
  ReplacementFile replacement;
  if (replacing && !replacement.Create(target.path, error)) {
    PrintError("cannot create output file '" + outputPath + "': " + error);
    return kExitOutputFailed;
  }
  const std::string& writePath = replacing ? replacement.path() : target.path;
  // What stands at the output's path after a failure.
  const std::string leftBehind = replacing ? "'" + outputPath + "' is unchanged" : "";

  // Ctrl-C stops the export between batches through the progress callback, and a query that
  // takes long before its first row through SQLite's progress handler.
  InterruptGuard interrupts;
  sqlite3_progress_handler(db.get(), kInterruptCheckSteps, InterruptQuery, nullptr);
  ProgressBar bar(stderr, !quiet && IsTerminal(stderr), "exporting");
  options.progress = &ProgressBar::OnExportProgress;
  options.progressContext = &bar;
  LexiportExportReport report{};
  report.size = sizeof report;
  const auto start = std::chrono::steady_clock::now();
  ExportToFileEx(db.get(), HostFromUtf8(sql).c_str(), HostFromUtf8(writePath).c_str(), &options,
                 &report);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bar.Finish();
  sqlite3_progress_handler(db.get(), 0, nullptr, nullptr);

  if (report.status != LEXIPORT_EXPORT_COMPLETE && Interrupted()) {
    // The replacement file is removed when it goes out of scope; the target was never touched.
    PrintError(replacing ? "interrupted: nothing exported; " + leftBehind
                         : "interrupted: '" + outputPath + "' holds only part of the rows");
    return kExitInterrupted;
  }

  const std::string rows = std::to_string(report.rows);
  const std::string why = report.message[0] != '\0' ? std::string(": ") + report.message : "";
  switch (report.status) {
    case LEXIPORT_EXPORT_COMPLETE:
      break;
    case LEXIPORT_EXPORT_QUERY_INVALID:
      PrintError("the query does not compile" + why);
      return kExitSqlInvalid;
    case LEXIPORT_EXPORT_REFUSED_DATABASE:
      PrintError("refusing to overwrite the database: '" + outputPath +
                 "' is a file of the database being exported");
      return kExitOutputFailed;
    case LEXIPORT_EXPORT_OPEN_FAILED:
      PrintError("cannot create output file '" + outputPath + "'" + why);
      return kExitOutputFailed;
    case LEXIPORT_EXPORT_WRITE_FAILED:
      PrintError("writing output file '" + outputPath + "' failed after " + rows + " rows" + why +
                 "; " + (replacing ? leftBehind : "the file is incomplete"));
      return kExitOutputFailed;
    case LEXIPORT_EXPORT_UNENCODABLE:
      PrintError(UnencodableMessage(report, options) + "; " +
                 (replacing ? leftBehind : "'" + outputPath + "' holds only the rows before it") +
                 " (--lossy writes '?' for what GBK cannot hold)");
      return kExitOutputFailed;
    case LEXIPORT_EXPORT_QUERY_FAILED:
      PrintError("the query failed after " + rows + " rows" + why + "; " +
                 (replacing ? leftBehind : "'" + outputPath + "' holds only those rows"));
      return kExitDatabaseRefused;
    default:
      PrintError("the export gave the unexpected status " + std::to_string(report.status));
      return kExitInternal;
  }
  if (replacing && !replacement.Replace(error)) {
    PrintError("cannot replace '" + outputPath + "': " + error + "; " + leftBehind);
    return kExitOutputFailed;
  }
  if (report.unencodableRows > 0 && !quiet) {
    std::fprintf(stderr, "lexiport: %s, written with '?'\n",
                 UnencodableMessage(report, options).c_str());
  }
  if (!quiet) {
    std::fprintf(stderr, "exported %s rows from '%s' to '%s' (%s), %s\n", rows.c_str(),
                 databasePath.c_str(), outputPath.c_str(), FormatBytes(report.bytesWritten).c_str(),
                 FormatSummaryRate(report.rows, seconds).c_str());
  }
  return kExitSuccess;
}

}  // namespace lexiport::cli
