// The connection's own mutex, held by the import or export for its whole run of SQLite calls.
#pragma once

#include <sqlite3.h>

namespace lexiport {

// SQLite takes and releases the connection's mutex in every call: several atomic operations per
// record. Held here once, each call only re-enters a recursive mutex its thread already owns.
// The mutex is null (and every call a no-op) for a connection without one.
class ConnectionMutexHold {
 public:
  explicit ConnectionMutexHold(sqlite3* connection) : mutex_(sqlite3_db_mutex(connection)) {
    sqlite3_mutex_enter(mutex_);
  }
  ~ConnectionMutexHold() { sqlite3_mutex_leave(mutex_); }
  ConnectionMutexHold(const ConnectionMutexHold&) = delete;
  ConnectionMutexHold& operator=(const ConnectionMutexHold&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// Lets go of a held connection mutex while the host's callback runs, so that the host may hand the
// connection to another thread meanwhile, as it could without the hold.
class ConnectionMutexRelease {
 public:
  explicit ConnectionMutexRelease(sqlite3* connection) : mutex_(sqlite3_db_mutex(connection)) {
    sqlite3_mutex_leave(mutex_);
  }
  ~ConnectionMutexRelease() { sqlite3_mutex_enter(mutex_); }
  ConnectionMutexRelease(const ConnectionMutexRelease&) = delete;
  ConnectionMutexRelease& operator=(const ConnectionMutexRelease&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

}  // namespace lexiport
