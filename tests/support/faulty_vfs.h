// A test SQLite VFS over the default one that fails writes or syncs once a set number have passed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <sqlite3.h>

namespace lexiport::testing {

// What an injected failure looks like to SQLite.
enum class Fault {
  DiskFull,    // xWrite returns SQLITE_FULL
  WriteError,  // xWrite returns SQLITE_IOERR_WRITE
  SyncError,   // xSync returns SQLITE_IOERR_FSYNC
};

// Registered under its own name (never as the default VFS) for its lifetime; a connection uses it
// when opened with that name, as SQLite's own fault tests do. Every file the connection opens
// (database, journal, WAL, temporary files) passes through it; the shared-memory index is only
// forwarded. Not thread-safe to arm while a connection works.
class FaultyVfs {
 public:
  explicit FaultyVfs(std::string name);
  ~FaultyVfs();
  FaultyVfs(const FaultyVfs&) = delete;
  FaultyVfs& operator=(const FaultyVfs&) = delete;

  const char* name() const { return name_.c_str(); }

  // Lets `countdown` operations of the fault's kind (writes, or syncs) succeed and fails the next
  // one; with `persistent` every later one fails too, as on a full disk. Resets the counters.
  void Arm(Fault fault, uint64_t countdown, bool persistent);
  // Every operation succeeds again.
  void Disarm();

  // Since the last Arm or Disarm.
  uint64_t writes() const { return writes_; }
  uint64_t syncs() const { return syncs_; }
  uint64_t failures() const { return failures_; }

  // Called by the shim's file methods: the result an operation of the kind must give, or
  // SQLITE_OK to let it through.
  int WriteResult();
  int SyncResult();
  sqlite3_vfs* real() const { return real_; }

 private:
  int Next(bool isSync);

  std::string name_;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  bool armed_ = false;
  Fault fault_ = Fault::DiskFull;
  uint64_t countdown_ = 0;
  bool persistent_ = false;
  std::atomic<uint64_t> writes_{0};
  std::atomic<uint64_t> syncs_{0};
  std::atomic<uint64_t> failures_{0};
};

}  // namespace lexiport::testing
