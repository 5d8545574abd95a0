// Binding and execution shared by every row binder.
#include "import/row_binder.h"

#include <cstring>

#include <sqlite3.h>

namespace lexiport {

void BindInteger(sqlite3_stmt* statement, int index, int value) {
  sqlite3_bind_int(statement, index, value);
}

namespace {

// Failures that concern one record only: the import skips the record and goes on.
bool RefusesOnlyTheRecord(int result) {
  switch (result & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

BindOutcome ExecuteRecord(BinderContext& context) {
  sqlite3_stmt* statement = context.statement;
  const int result = sqlite3_step(statement);
  BindOutcome outcome = BindOutcome::Continue;
  if (result == SQLITE_DONE || result == SQLITE_ROW) {
    ++context.tally.executed;
  } else if (RefusesOnlyTheRecord(result)) {
    if (context.tally.refused == 0) {
      context.tally.firstRefusalMessage = sqlite3_errmsg(sqlite3_db_handle(statement));
    }
    ++context.tally.refused;
  } else {
    context.tally.lastFailureCode = result;
    outcome = BindOutcome::DatabaseFailed;
  }
  sqlite3_reset(statement);
  return outcome;
}

}  // namespace lexiport
