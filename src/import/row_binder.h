// The contract of a row binder: one line in, zero or more executions of the host's statement out.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "text/text_cursor.h"

namespace lexiport {

// What a binder tells the driver after a line.
enum class BindOutcome {
  Continue,        // every record was executed or refused on its own; go on with the next line
  DatabaseFailed,  // the database itself cannot take writes (busy, read-only, I/O, full, ...), or
                   // the transaction ended under the import: stop
};

// Counts that a binder keeps while it executes records.
struct RecordTally {
  uint64_t executed = 0;            // executions the database accepted
  uint64_t refused = 0;             // executions the database refused for the record's own sake
  int lastFailureCode = 0;          // SQLite's extended result of what stopped the import
  std::string failureMessage;       // SQLite's message for it, taken before any rollback
  std::string firstRefusalMessage;  // SQLite's message for the first refusal
};

// Everything a binder gets besides the line. The statement stays prepared for the whole import;
// the scratch storage keeps its capacity from line to line so that no line allocates once the
// longest has been met.
struct BinderContext {
  sqlite3_stmt* statement = nullptr;
  char separator = '\t';
  int parameterCount = 0;
  // The separators of the current line, when the reader found them in its own pass over the line;
  // otherwise the binder looks for them itself.
  // With separatorsInMask they are the bits of separatorMask (bit i for byte i of a short line),
  // else the offsets at `separators`.
  uint64_t separatorMask = 0;
  bool separatorsInMask = false;
  const uint32_t* separators = nullptr;
  uint32_t separatorCount = 0;
  bool separatorsKnown = false;
  bool lineMayHoldNul = true;  // false when the driver knows the line has no 00 byte
  int bindFailure = 0;         // the first failed bind of the current record, SQLite's result
  // Set by the driver, which runs every record inside its transaction: a record that ends it stops
  // the import. Checked after every refusal and after the first accepted execution.
  bool watchTransaction = false;
  SeparatorOffsets scratchOffsets;       // the binder's own search, when the reader made none
  std::vector<std::string_view> fields;  // the fields of a bracketed line, views into the line
  std::string initials;                  // initials of the current line's code
  char shortInitials[kMaskedLineBytes];  // the same, for a line whose separators came as a mask
  std::string decoded;                   // a decoded field of the current line
  RecordTally tally;
  // The field binder's roles (role_binder.h); last, so the hot fields keep their places.
  const struct FieldRoles* roles = nullptr;
};

// A row binder binds, executes and resets the statement for every record of one line. It never
// finalizes the statement, clears its bindings or touches the transaction. Text is bound without
// a copy: the line and the scratch strings stay unchanged until the record's reset.
using RowBinder = BindOutcome (*)(BinderContext& context, std::string_view line);

// Hands the separators the cursor found in `line` to the binder.
inline void TakeLineSeparators(BinderContext& context, const TextLine& line) {
  context.separatorsKnown = true;
  context.separatorsInMask = line.separatorsInMask;
  context.separatorMask = line.separatorMask;
  context.separators = line.separators;
  context.separatorCount = line.separatorCount;
}

// Notes a bind that SQLite refused. A parameter index past the statement's is no failure: such a
// field has no effect.
void NoteBindFailure(BinderContext& context, int result);

// Binds the `length` bytes at `text`, which hold no 00 byte, to parameter `index` in static mode.
inline void BindTextWithoutNul(BinderContext& context, int index, const char* text, size_t length) {
  const int result = sqlite3_bind_text(context.statement, index, length == 0 ? "" : text,
                                       static_cast<int>(length), SQLITE_STATIC);
  if (result != SQLITE_OK) [[unlikely]] {
    NoteBindFailure(context, result);
  }
}

// The same without the check, for a record whose binds are checked together: `text` is never
// null here, so an empty field is empty text. SQLite's result.
inline int BindTextUnchecked(sqlite3_stmt* statement, int index, const char* text, size_t length) {
  return sqlite3_bind_text(statement, index, text, static_cast<int>(length), SQLITE_STATIC);
}

// Notes the results of binds made unchecked, in the order of their parameters.
[[gnu::cold]] void NoteBindResults(BinderContext& context, int first, int second, int third,
                                   int fourth = SQLITE_OK);

// Binds `text` to parameter `index` of the context's statement in static mode, up to its first
// NUL byte. Inline: it runs for every field of every line.
inline void BindText(BinderContext& context, int index, std::string_view text) {
  size_t length = text.size();
  if (context.lineMayHoldNul) {
    if (const void* nul = std::memchr(text.data(), 0, length)) {
      length = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
    }
  }
  BindTextWithoutNul(context, index, text.data(), length);
}

// Binds an integer to parameter `index`. Inline: grouped lines bind one for every word.
inline void BindInteger(BinderContext& context, int index, int value) {
  const int result = sqlite3_bind_int(context.statement, index, value);
  if (result != SQLITE_OK) [[unlikely]] {
    NoteBindFailure(context, result);
  }
}

// The fields of one line cut at the context's separator: from the reader's offsets when it made
// them, else found here. An empty line has no field; a separator that ends the line makes no empty
// last field.
class LineFields {
 public:
  LineFields(BinderContext& context, std::string_view line) : line_(line) {
    if (context.separatorsKnown && context.separatorsInMask) [[likely]] {
      separatorCount_ = 0;
      for (uint64_t mask = context.separatorMask; mask != 0; mask &= mask - 1) {
        masked_[separatorCount_++] = static_cast<uint32_t>(std::countr_zero(mask));
      }
      separators_ = masked_;
    } else if (context.separatorsKnown) {
      separators_ = context.separators;
      separatorCount_ = context.separatorCount;
    } else {
      FindSeparators(context, line);
      separators_ = context.scratchOffsets.data.get();
      separatorCount_ = context.scratchOffsets.count;
    }
    const bool endsWithSeparator =
        separatorCount_ != 0 && separators_[separatorCount_ - 1] == line.size() - 1;
    count_ = line.empty() ? 0 : separatorCount_ + (endsWithSeparator ? 0 : 1);
  }
  size_t size() const { return count_; }
  const uint32_t* separators() const { return separators_; }
  size_t separatorCount() const { return separatorCount_; }
  std::string_view operator[](size_t index) const {
    const size_t begin = index == 0 ? 0 : separators_[index - 1] + size_t{1};
    const size_t end = index < separatorCount_ ? separators_[index] : line_.size();
    return line_.substr(begin, end - begin);
  }

 private:
  // The binder's own search, into the context's scratch offsets.
  static void FindSeparators(BinderContext& context, std::string_view line);

  std::string_view line_;
  uint32_t masked_[kMaskedLineBytes];  // the offsets of a masked line's separators
  const uint32_t* separators_;
  size_t separatorCount_;
  size_t count_;
};

// Executes the statement once, counts the outcome in the tally and resets it. A record refused for
// its own sake (constraint, mismatch, too big, an SQL error, a bind that failed) is counted and
// skipped; any other failure means the database cannot go on, and DatabaseFailed is returned, as
// it is when a refusal ended the transaction (RAISE(ROLLBACK), say).
// Inline for the common outcome; the rest is ExecuteRecordFailed's.
BindOutcome ExecuteRecordFailed(BinderContext& context, int result);

// ExecuteRecord for a record whose every bind succeeded. Always inline: it is the line loops'
// own step.
[[gnu::always_inline]] inline BindOutcome ExecuteBoundRecord(BinderContext& context) {
  sqlite3_stmt* statement = context.statement;
  const int result = sqlite3_step(statement);
  // A statement that ends the transaction (commit, say) does so the first time it runs.
  if ((result == SQLITE_DONE || result == SQLITE_ROW) &&
      (++context.tally.executed != 1 || !context.watchTransaction)) [[likely]] {
    sqlite3_reset(statement);
    return BindOutcome::Continue;
  }
  return ExecuteRecordFailed(context, result);
}

inline BindOutcome ExecuteRecord(BinderContext& context) {
  if (context.bindFailure == 0) [[likely]] {
    return ExecuteBoundRecord(context);
  }
  return ExecuteRecordFailed(context, 0);
}

}  // namespace lexiport
