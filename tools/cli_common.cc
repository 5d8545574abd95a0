// Pieces shared by the lexiport tool's commands: exit codes, arguments, messages, host text.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "cli.h"

namespace lexiport::cli {
namespace {

// Supplies what the command files lean on: the exit-code table, argument parsing, error output,
// conversion to host text and a few SQLite helpers. Parsing hands back a message instead of
// printing it, so that a command can pass it to UsageError and return the code it gives. The
// database helpers print or build SQLite's own message and leave the choice of exit code to the
// command, with DatabaseFailureExit to map an open failure. Nothing here keeps state between
// calls; what there is lives in the caller's ParsedArguments and Connection.
constexpr ExitCodeInfo kExitCodes[] = {
    {kExitSuccess, "success"},
    {kExitInternal, "internal error (out of memory, an unexpected result)"},
    {kExitUsage, "usage error: unknown command or option, missing or surplus argument"},
    {kExitInputUnreadable,
     "input file missing, a folder, not permitted, held by another program, or unreadable"},
    {kExitInputEmpty, "input file empty, or holding no line"},
    {kExitDatabaseUnusable, "database cannot be opened, is not a database, or is read-only"},
    {kExitSqlInvalid, "the SQL statement or query does not compile, or is not exactly one"},
    {kExitOutputFailed, "output file cannot be created, or not written in full"},
    {kExitDatabaseRefused,
     "the database refused the transaction (locked, busy, I/O error, full), or a query failed "
     "midway"},
    {kExitRecordsRefused, "imported, but the database refused some records (the rest committed)"},
    {kExitInputNotUtf8,
     "a line is not valid UTF-8 in the detected encoding; nothing imported (try --encoding)"},
    {kExitCheckProblems, "check found problems in the file (each named on its own line)"},
};

// The UTF-8 sequence at `p` (before `end`) as one code point; advances `p`. Malformed, overlong or
// surrogate sequences give U+FFFD and consume one byte.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end) {
  // Reads *p without a check, so the caller must make sure that p is before end.
  const unsigned char lead = *p;
  int length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // The lead byte fixes the length, its payload bits and the smallest value that needs that
  // length. C0 and C1 could only start overlong forms and F5 to FF only values past U+10FFFF, so
  // they fall to the last branch with stray continuation bytes.
  if (lead < 0x80) {
    ++p;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++p;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text must be caught before the loop reads p[1] and
  // beyond.
  if (end - p < length) {
    ++p;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    // Only the lead byte is consumed on failure, so a valid character that follows a broken
    // sequence is still decoded.
    if ((p[i] & 0xC0) != 0x80) {
      ++p;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E4 BD A0 starts as 4, becomes 0x13D and ends as
    // 0x4F60.
    value = value << 6 | (p[i] & 0x3F);
  }
  // Well-formed bytes can still spell a forbidden value: E0 80 80 gives 0, below the minimum
  // 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++p;
    return 0xFFFD;
  }
  p += length;
  return value;
}

}  // namespace

std::span<const ExitCodeInfo> ExitCodeTable() { return kExitCodes; }

// Rows come out in the table's order, whatever the order of `codes`.
void PrintExitCodes(std::FILE* out, std::span<const ExitCode> codes) {
  std::fputs("Exit codes:\n", out);
  for (const ExitCodeInfo& info : kExitCodes) {
    if (!codes.empty() && std::find(codes.begin(), codes.end(), info.code) == codes.end()) continue;
    std::fprintf(out, "  %d  %s\n", static_cast<int>(info.code), info.meaning);
  }
}

HostString HostFromUtf8(std::string_view utf8) {
  HostString host;
  // The byte count is an upper bound on the units: one to three bytes give one unit, four bytes
  // give two, and a malformed byte gives one.
  host.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  while (p < end) {
    const char32_t c = DecodeUtf8(p, end);
    if (c < 0x10000) {
      host.push_back(static_cast<LexiportChar>(c));
    } else {
      // Code points past U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose top
      // ten bits 0x3D give D83D and low ten bits 0x200 give DE00.
      host.push_back(static_cast<LexiportChar>(0xD800 + ((c - 0x10000) >> 10)));
      host.push_back(static_cast<LexiportChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return host;
}

// The pointer leads into `values` and holds only until that vector changes or the object goes
// away.
const std::string* ParsedArguments::Value(std::string_view name) const {
  for (const auto& [option, value] : values) {
    if (option == name) return &value;
  }
  return nullptr;
}

// The match is exact and case-sensitive, so "UTF8" is refused; `encoding` is left as it was on
// failure.
bool ParseEncodingName(const std::string& text, LexiportEncoding& encoding) {
  static constexpr std::pair<std::string_view, LexiportEncoding> kNames[] = {
      {"detect", LEXIPORT_ENCODING_DETECT},   {"utf8", LEXIPORT_ENCODING_UTF8},
      {"utf16le", LEXIPORT_ENCODING_UTF16LE}, {"utf16be", LEXIPORT_ENCODING_UTF16BE},
      {"ansi", LEXIPORT_ENCODING_ANSI},       {"gb18030", LEXIPORT_ENCODING_GB18030}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      encoding = value;
      return true;
    }
  }
  return false;
}

bool ParsedArguments::Flag(std::string_view name) const {
  return std::find(flags.begin(), flags.end(), name) != flags.end();
}

// On failure `parsed` keeps whatever came before the bad argument, so callers should drop it and
// report `error`.
bool ParseArguments(std::span<const std::string> arguments, std::span<const OptionSpec> options,
                    ParsedArguments& parsed, std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The size test also takes in an empty argument, and it must come before argument[0] is looked
    // at.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      parsed.positionals.push_back(argument);  // "-" alone is a positional too
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-q" || argument == "--quiet") {
      parsed.quiet = true;
    } else if (argument == "-h" || argument == "--help") {
      parsed.help = true;
    } else if (argument == "--version") {
      parsed.version = true;
    } else if (argument.starts_with("--")) {
      const size_t equals = argument.find('=');
      // In "--sql=x" the equals sign is at 5, so three characters from 2 give "sql". The first
      // equals sign splits, so "--sql=a=b" has the value "a=b".
      const std::string name =
          argument.substr(2, equals == std::string::npos ? equals : equals - 2);
      const auto known = std::find_if(options.begin(), options.end(),
                                      [&](const OptionSpec& o) { return o.name == name; });
      // The bare forms were matched above, so these names get here only with "=" attached, as in
      // "--quiet=1".
      if (known == options.end() && (name == "quiet" || name == "help" || name == "version")) {
        error = "option '--" + name + "' takes no value";
        return false;
      }
      if (known == options.end()) {
        error = "unknown option '--" + name + "'";
        return false;
      }
      if (!known->takesValue) {
        if (equals != std::string::npos) {
          error = "option '--" + name + "' takes no value";
          return false;
        }
        parsed.flags.push_back(name);
        continue;
      }
      std::string value;
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken as the value even when it starts with a dash, and the
        // increment keeps the loop from reading it again.
        value = arguments[++i];
      } else {
        error = "option '--" + name + "' needs a value";
        return false;
      }
      if (parsed.Value(name) != nullptr) {
        error = "option '--" + name + "' given more than once";
        return false;
      }
      parsed.values.emplace_back(name, std::move(value));
    } else {
      error = "unknown option '" + argument + "'";
      return false;
    }
  }
  return true;
}

void PrintError(std::string_view message) {
  // The precision bounds the print because a string_view need not end in a null character.
  std::fprintf(stderr, "lexiport: %.*s\n", static_cast<int>(message.size()), message.data());
}

int UsageError(std::string_view command, std::string_view message) {
  PrintError(message);
  if (command.empty()) {
    std::fputs("Try 'lexiport --help'.\n", stderr);
  } else {
    std::fprintf(stderr, "Try 'lexiport %.*s --help'.\n", static_cast<int>(command.size()),
                 command.data());
  }
  return kExitUsage;
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  // Closing a null handle does nothing in SQLite, so Close may be called early and again by the
  // destructor.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string DatabaseMessage(sqlite3* db) {
  // The handle is null when SQLite could not even allocate the connection, hence the fallback
  // text.
  const char* message = db == nullptr ? nullptr : sqlite3_errmsg(db);
  return message == nullptr ? std::string("out of memory") : std::string(message);
}

int DatabaseFailureExit(int sqliteResult) {
  // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517,
  // reduces to 5, SQLITE_BUSY.
  const int primary = sqliteResult & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? kExitDatabaseRefused
                                                            : kExitDatabaseUnusable;
}

bool CheckSingleStatement(sqlite3* db, const std::string& sql, std::string_view what) {
  const std::string label(what);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, &tail) != SQLITE_OK) {
    PrintError("the " + label + " does not compile: " + DatabaseMessage(db));
    sqlite3_finalize(statement);
    return false;
  }
  sqlite3_finalize(statement);
  // Text that is empty or only comments compiles without error but yields no statement.
  if (statement == nullptr) {
    PrintError("the " + label + " holds no SQL statement");
    return false;
  }
  // Only the first statement would run; one more after it is an error rather than silently lost.
  sqlite3_stmt* next = nullptr;
  const int nextResult = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
  sqlite3_finalize(next);
  // A tail of blanks or comments yields no statement and passes; "select 1; select 2" yields one
  // and is refused, as is a tail that does not compile.
  if (nextResult != SQLITE_OK || next != nullptr) {
    PrintError("the " + label + " holds more than one SQL statement; give exactly one");
    return false;
  }
  return true;
}

// Units step at powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KiB".
std::string FormatBytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else if (bytes < uint64_t{1024} * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB",
                  static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  }
  return text;
}

std::string FormatSummaryRate(uint64_t rows, double seconds) {
  char text[64];
  // Keeps the division below from dividing by zero; 5 rows in no measurable time print as 5000000
  // rows/s.
  if (seconds <= 0.0) seconds = 1e-6;  // below the clock's resolution
  std::snprintf(text, sizeof text, "in %.3f s, %.0f rows/s", seconds,
                static_cast<double>(rows) / seconds);
  return text;
}

}  // namespace lexiport::cli
