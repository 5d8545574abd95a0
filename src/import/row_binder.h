// The contract of a row binder: one line in, zero or more executions of the host's statement out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

namespace lexiport {

// What a binder tells the driver after a line.
enum class BindOutcome {
  Continue,        // every record was executed or refused on its own; go on with the next line
  DatabaseFailed,  // the database itself cannot take writes (busy, read-only, I/O, full, ...): stop
};

// Counts that a binder keeps while it executes records.
struct RecordTally {
  uint64_t executed = 0;            // executions the database accepted
  uint64_t refused = 0;             // executions the database refused for the record's own sake
  int lastFailureCode = 0;          // SQLite result of the step that stopped the import
  std::string firstRefusalMessage;  // SQLite's message for the first refusal
};

// Everything a binder gets besides the line. The statement stays prepared for the whole import;
// the scratch storage keeps its capacity from line to line so that no line allocates once the
// longest has been met.
struct BinderContext {
  sqlite3_stmt* statement = nullptr;
  char separator = '\t';
  int parameterCount = 0;
  std::vector<std::string_view> fields;  // the fields of the current line, views into the line
  std::string initials;                  // initials of the current line's code
  std::string decoded;                   // a decoded field of the current line
  bool lineMayHoldNul = true;            // false when the driver knows the line has no 00 byte
  RecordTally tally;
};

// A row binder binds, executes and resets the statement for every record of one line. It never
// finalizes the statement, clears its bindings or touches the transaction. Text is bound without
// a copy: the line and the scratch strings stay unchanged until the record's reset.
using RowBinder = BindOutcome (*)(BinderContext& context, std::string_view line);

// Binds `text` to parameter `index` of the context's statement in static mode, up to its first
// NUL byte. Inline: it runs for every field of every line.
inline void BindText(const BinderContext& context, int index, std::string_view text) {
  size_t length = text.size();
  if (context.lineMayHoldNul) {
    if (const void* nul = std::memchr(text.data(), 0, length)) {
      length = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    }
  }
  sqlite3_bind_text(context.statement, index, length == 0 ? "" : text.data(),
                    static_cast<int>(length), SQLITE_STATIC);
}

// Binds an integer to parameter `index`.
void BindInteger(sqlite3_stmt* statement, int index, int value);

// Executes the statement once, counts the outcome in the tally and resets it. A record refused for
// its own sake (constraint, mismatch, too big, an SQL error) is counted and skipped; any other
// failure means the database cannot go on, and DatabaseFailed is returned.
BindOutcome ExecuteRecord(BinderContext& context);

}  // namespace lexiport
