// Binding and execution shared by every row binder.
#include "import/row_binder.h"

#include <cstring>
#include <initializer_list>

#include <sqlite3.h>

namespace lexiport {

namespace {

// Failures that concern one record only: the import skips the record and goes on.
bool RefusesOnlyTheRecord(int result) {
  switch (result & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_ERROR:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

sqlite3* ConnectionOf(const BinderContext& context) { return sqlite3_db_handle(context.statement); }

// What stopped the import, as SQLite says it now: a rollback would replace the message.
BindOutcome Stop(BinderContext& context, int result) {
  context.tally.lastFailureCode = result;
  context.tally.failureMessage = sqlite3_errmsg(ConnectionOf(context));
  return BindOutcome::DatabaseFailed;
}

void CountRefusal(BinderContext& context) {
  if (context.tally.refused == 0) {
    context.tally.firstRefusalMessage = sqlite3_errmsg(ConnectionOf(context));
  }
  ++context.tally.refused;
}

// SQLite ends the transaction by itself on some failures (RAISE(ROLLBACK), a full disk); a record
// run after that would be stored outside of it.
bool TransactionEnded(const BinderContext& context) {
  return sqlite3_get_autocommit(ConnectionOf(context)) != 0;
}

}  // namespace

void NoteBindFailure(BinderContext& context, int result) {
  if (result == SQLITE_RANGE || context.bindFailure != 0) return;
  context.bindFailure = result;
  if ((result & 0xFF) == SQLITE_NOMEM) {
    Stop(context, result);
  } else if (context.tally.refused == 0) {
    context.tally.firstRefusalMessage = sqlite3_errmsg(ConnectionOf(context));
  }
}

void NoteBindResults(BinderContext& context, int first, int second, int third, int fourth) {
  for (const int result : {first, second, third, fourth}) {
    if (result != SQLITE_OK) NoteBindFailure(context, result);
  }
}

void LineFields::FindSeparators(BinderContext& context, std::string_view line) {
  SeparatorOffsets& found = context.scratchOffsets;
  found.count = 0;
  const char* const start = line.data();
  const char* const end = start + line.size();
  for (const char* p = start; p != end;) {
    const auto* hit =
        static_cast<const char*>(std::memchr(p, context.separator, static_cast<size_t>(end - p)));
    if (hit == nullptr) break;
    if (found.count == found.capacity) found.Grow(found.count + 1);
    found.data[found.count++] = static_cast<uint32_t>(hit - start);
    p = hit + 1;
  }
}

BindOutcome ExecuteRecordFailed(BinderContext& context, int result) {
  if (context.bindFailure != 0) {
    const int failure = context.bindFailure;
    context.bindFailure = 0;
    if ((failure & 0xFF) == SQLITE_NOMEM) return BindOutcome::DatabaseFailed;
    // The record cannot be stored as it is: refused without being run.
    if (context.tally.refused == 0 && context.tally.firstRefusalMessage.empty()) {
      context.tally.firstRefusalMessage = sqlite3_errstr(failure);
    }
    ++context.tally.refused;
    return BindOutcome::Continue;
  }
  sqlite3_stmt* statement = context.statement;
  BindOutcome outcome = BindOutcome::Continue;
  if (result == SQLITE_DONE || result == SQLITE_ROW) {
    // The first accepted execution, already counted, of a statement the driver watches.
    if (TransactionEnded(context)) outcome = BindOutcome::DatabaseFailed;
  } else if (RefusesOnlyTheRecord(result)) {
    const int code = sqlite3_extended_errcode(sqlite3_db_handle(statement));
    CountRefusal(context);
    if (context.watchTransaction && TransactionEnded(context)) outcome = Stop(context, code);
  } else {
    outcome = Stop(context, sqlite3_extended_errcode(sqlite3_db_handle(statement)));
  }
  sqlite3_reset(statement);
  return outcome;
}

}  // namespace lexiport
