// Pieces shared by the lexiport tool's commands: exit codes, arguments, messages, host text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lexiport.h"

struct sqlite3;

namespace lexiport::cli {

// Exit codes; each command's help lists those it can give.
enum ExitCode : int {
  kExitSuccess = 0,
  kExitInternal = 1,          // out of memory, or a result the tool does not know
  kExitUsage = 2,             // bad command line
  kExitInputUnreadable = 3,   // input file missing, a folder, not permitted, held, or unreadable
  kExitInputEmpty = 4,        // input file empty or holding no line
  kExitDatabaseUnusable = 5,  // database cannot be opened, is no database, or is read-only
  kExitSqlInvalid = 6,        // the statement or query does not compile
  kExitOutputFailed = 7,      // output file cannot be created or written in full
  kExitDatabaseRefused = 8,   // locked, busy, I/O failure, or a query that failed midway
  kExitRecordsRefused = 9,    // import committed, but some records were refused
  kExitInputNotUtf8 = 10,     // the detected encoding does not read the input as valid UTF-8
  kExitCheckProblems = 11,    // check found problems in the file
};

// One line of the exit-code table printed by --help and kept in docs/cli.md.
struct ExitCodeInfo {
  ExitCode code;
  const char* meaning;
};
std::span<const ExitCodeInfo> ExitCodeTable();

// Prints the exit codes in `codes` (all of them when empty) as an indented table.
void PrintExitCodes(std::FILE* out, std::span<const ExitCode> codes);

using HostString = std::basic_string<LexiportChar>;

// UTF-8 text (a command-line argument) as host text; a malformed byte becomes U+FFFD.
HostString HostFromUtf8(std::string_view utf8);

// The input encoding named on the command line (detect, utf8, utf16le, utf16be, ansi, gb18030).
bool ParseEncodingName(const std::string& text, LexiportEncoding& encoding);

// Command line after the command name, split into options and positional arguments.
struct OptionSpec {
  std::string_view name;  // without the leading "--"
  bool takesValue;
};
struct ParsedArguments {
  std::vector<std::string> positionals;
  std::vector<std::pair<std::string, std::string>> values;  // options that take a value
  bool help = false;
  bool quiet = false;
  bool version = false;
  std::vector<std::string> flags;  // options that take no value, as given
  // The value given for `name`, or null.
  const std::string* Value(std::string_view name) const;
  // Whether the option `name`, which takes no value, was given.
  bool Flag(std::string_view name) const;
};
// Accepts --name VALUE, --name=VALUE, -q/--quiet, -h/--help, --version and "--" (the end of
// options).
// False, with a message in `error`, on an unknown option, a missing value or a repeated option.
bool ParseArguments(std::span<const std::string> arguments, std::span<const OptionSpec> options,
                    ParsedArguments& parsed, std::string& error);

// Settings that hold for the whole run.
struct RunSettings {
  bool quiet = false;  // no progress, no summary
};

// Writes "lexiport VERSION" to standard output.
void PrintVersion();

// Writes "lexiport: MESSAGE" and a line end to standard error.
void PrintError(std::string_view message);
// The same, then a hint at the command's help; returns kExitUsage.
int UsageError(std::string_view command, std::string_view message);

// The commands; each takes the arguments after its name and returns an exit code.
int RunImportCommand(std::span<const std::string> arguments, RunSettings settings);
int RunExportCommand(std::span<const std::string> arguments, RunSettings settings);
int RunDetectCommand(std::span<const std::string> arguments, RunSettings settings);
int RunCheckCommand(std::span<const std::string> arguments, RunSettings settings);

// An SQLite connection, closed when it goes out of scope.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }
  sqlite3** out() { return &db_; }
  void Close();

 private:
  sqlite3* db_ = nullptr;
};

// SQLite's message for the connection's last failure.
std::string DatabaseMessage(sqlite3* db);

// The exit code for a database that failed to open or to take a lock: kExitDatabaseRefused when
// another connection holds it, kExitDatabaseUnusable otherwise.
int DatabaseFailureExit(int sqliteResult);

// Compiles `sql` once to check it, then finalizes it. False, after printing SQLite's message,
// when it does not compile, holds no statement or holds more than one; `what` names it.
bool CheckSingleStatement(sqlite3* db, const std::string& sql, std::string_view what);

// Reads the input file `path` through the library's inspection, into `info`; on failure prints why
// and returns the exit code (kExitInputUnreadable or kExitInputEmpty), else kExitSuccess.
int InspectInputFile(const std::string& path, LexiportTextInfo& info);

// The message for an input file that could not be read: "cannot open input file 'P': it is a
// folder", say. `osError` is the system's number for it, 0 when none.
std::string InputFileMessage(const std::string& path, LexiportFileError why, int32_t osError);

// The exit code for an input file that could not be read.
int InputFileExit(LexiportFileError why);

// "12.3 KiB" style sizes and "0.042 s" style durations for the summaries.
std::string FormatBytes(uint64_t bytes);
std::string FormatSummaryRate(uint64_t rows, double seconds);

}  // namespace lexiport::cli
