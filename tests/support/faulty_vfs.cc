// The fault-injecting VFS: every method forwards to the default VFS; writes and syncs may fail.
#include "support/faulty_vfs.h"

#include <cstddef>
#include <utility>

namespace lexiport::testing {
namespace {

// The shim's file: its own header, then the default VFS's file in the same allocation.
struct ShimFile {
  sqlite3_file base;  // first, so that SQLite's pointer is this record's
  FaultyVfs* owner;
  // Points into the block SQLite allocated for this file, kRealOffset bytes from its start, so it
  // is never freed by itself.
  sqlite3_file* real;
};

// Rounds the header up so that the real file starts on a multiple of 16 within the block: with
// 8-byte pointers the header takes 24 bytes, and (24 + 15) / 16 * 16 gives 32.
constexpr size_t kRealOffset = (sizeof(ShimFile) + 15) / 16 * 16;

ShimFile* Shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Shim(file)->real; }
const sqlite3_io_methods* RealMethods(sqlite3_file* file) { return Real(file)->pMethods; }

int Close(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  const int result = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  // Marks the real file as closed, so that a further Close forwards nothing and returns SQLITE_OK.
  real->pMethods = nullptr;
  return result;
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return RealMethods(file)->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  // Asked before forwarding, so a write chosen to fail leaves the real file untouched: none of its
  // bytes arrive.
  const int injected = Shim(file)->owner->WriteResult();
  if (injected != SQLITE_OK) return injected;
  return RealMethods(file)->xWrite(Real(file), buffer, amount, offset);
}
// Goes through neither counter, so a truncation is never a fault point and does not shift the
// index of the writes around it.
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return RealMethods(file)->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
  const int injected = Shim(file)->owner->SyncResult();
  if (injected != SQLITE_OK) return injected;
  return RealMethods(file)->xSync(Real(file), flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return RealMethods(file)->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) { return RealMethods(file)->xLock(Real(file), level); }
int Unlock(sqlite3_file* file, int level) { return RealMethods(file)->xUnlock(Real(file), level); }
int CheckReservedLock(sqlite3_file* file, int* out) {
  return RealMethods(file)->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int op, void* argument) {
  return RealMethods(file)->xFileControl(Real(file), op, argument);
}
int SectorSize(sqlite3_file* file) { return RealMethods(file)->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) {
  return RealMethods(file)->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** out) {
  return RealMethods(file)->xShmMap(Real(file), page, pageSize, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return RealMethods(file)->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { RealMethods(file)->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  return RealMethods(file)->xShmUnmap(Real(file), deleteFlag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return RealMethods(file)->xFetch(Real(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  return RealMethods(file)->xUnfetch(Real(file), offset, pointer);
}

// Version 3, as the default VFS of both Unix and Windows is: WAL and memory-mapped reads pass.
const sqlite3_io_methods kShimMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

// Relies on the constructor having stored the FaultyVfs in pAppData; this is how the plain C
// callbacks get back to the object and its counters.
FaultyVfs* Owner(sqlite3_vfs* vfs) { return static_cast<FaultyVfs*>(vfs->pAppData); }
sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return Owner(vfs)->real(); }

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  ShimFile* shim = Shim(file);
  // SQLite calls xClose only on a file with methods, so they stay null until the real open has set
  // its own.
  shim->base.pMethods = nullptr;
  shim->owner = Owner(vfs);
  shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  // Cleared first because the check after xOpen reads it: a stale value in the block would pass
  // for an opened file.
  shim->real->pMethods = nullptr;
  sqlite3_vfs* real = RealVfs(vfs);
  // The real VFS is passed as its own first argument, here and in the methods below, since its
  // functions expect their own record and pAppData rather than the shim's.
  const int result = real->xOpen(real, name, shim->real, flags, outFlags);
  // SQLite closes a file whose methods are set even when the open failed.
  if (shim->real->pMethods != nullptr) shim->base.pMethods = &kShimMethods;
  return result;
}
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return RealVfs(vfs)->xDelete(RealVfs(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return RealVfs(vfs)->xAccess(RealVfs(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return RealVfs(vfs)->xFullPathname(RealVfs(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return RealVfs(vfs)->xDlOpen(RealVfs(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
  RealVfs(vfs)->xDlError(RealVfs(vfs), size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
  return RealVfs(vfs)->xDlSym(RealVfs(vfs), library, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* library) { RealVfs(vfs)->xDlClose(RealVfs(vfs), library); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return RealVfs(vfs)->xRandomness(RealVfs(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
  return RealVfs(vfs)->xSleep(RealVfs(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return RealVfs(vfs)->xCurrentTime(RealVfs(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  // This method may be absent from a VFS; 0 then stands for no error code.
  return RealVfs(vfs)->xGetLastError ? RealVfs(vfs)->xGetLastError(RealVfs(vfs), size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return RealVfs(vfs)->xCurrentTimeInt64(RealVfs(vfs), out);
}

}  // namespace

// A null name finds the default VFS, which must exist by now because its sizes are read below.
FaultyVfs::FaultyVfs(std::string name) : name_(std::move(name)), real_(sqlite3_vfs_find(nullptr)) {
  // Version 2 tells SQLite that xCurrentTimeInt64 is present; the system-call methods of version 3
  // are not offered.
  vfs_.iVersion = 2;
  // SQLite allocates this many bytes for each file it opens, so the size must cover the padded
  // header and the real file that Open places behind it.
  vfs_.szOsFile = static_cast<int>(kRealOffset) + real_->szOsFile;
  vfs_.mxPathname = real_->mxPathname;
  // SQLite keeps this pointer and the one to `this` while the VFS is registered, which is why the
  // object must neither move nor be copied.
  vfs_.zName = name_.c_str();
  vfs_.pAppData = this;
  vfs_.xOpen = Open;
  vfs_.xDelete = Delete;
  vfs_.xAccess = Access;
  vfs_.xFullPathname = FullPathname;
  vfs_.xDlOpen = DlOpen;
  vfs_.xDlError = DlError;
  vfs_.xDlSym = DlSym;
  vfs_.xDlClose = DlClose;
  vfs_.xRandomness = Randomness;
  vfs_.xSleep = Sleep;
  vfs_.xCurrentTime = CurrentTime;
  vfs_.xGetLastError = GetLastError;
  vfs_.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 0 leaves the default VFS as it was, so connections opened without this name, such as those
  // that check the result, never meet a fault.
  sqlite3_vfs_register(&vfs_, 0);
}

// Connections opened through this VFS must be closed by now: their files still point to this
// object as their owner.
FaultyVfs::~FaultyVfs() { sqlite3_vfs_unregister(&vfs_); }

void FaultyVfs::Arm(Fault fault, uint64_t countdown, bool persistent) {
  // Zeroes the counters first, so that the countdown is measured from this call and not from
  // earlier work on the connection.
  Disarm();
  fault_ = fault;
  countdown_ = countdown;
  persistent_ = persistent;
  armed_ = true;
}

void FaultyVfs::Disarm() {
  armed_ = false;
  writes_ = 0;
  syncs_ = 0;
  failures_ = 0;
}

// Decides the fate of one operation from its zero-based index. After Arm(Fault::WriteError, 2,
// false), writes 0 and 1 pass, write 2 fails and write 3 passes again; with `persistent` true,
// write 3 and those after it fail too.
int FaultyVfs::Next(bool isSync) {
  // Counts before any decision, so writes() and syncs() include operations that failed, those of
  // the other kind and those made while disarmed.
  const uint64_t index = isSync ? syncs_++ : writes_++;
  // The two sides differ when the operation is not of the armed kind: under DiskFull a sync gives
  // false != true and passes.
  if (!armed_ || (fault_ == Fault::SyncError) != isSync) return SQLITE_OK;
  if (index < countdown_ || (!persistent_ && index > countdown_)) return SQLITE_OK;
  ++failures_;
  switch (fault_) {
    case Fault::DiskFull:
      return SQLITE_FULL;
    case Fault::WriteError:
      return SQLITE_IOERR_WRITE;
    case Fault::SyncError:
      return SQLITE_IOERR_FSYNC;
  }
  // Reached only by a value outside the enum; each named fault has returned above.
  return SQLITE_IOERR;
}

int FaultyVfs::WriteResult() { return Next(false); }
int FaultyVfs::SyncResult() { return Next(true); }

}  // namespace lexiport::testing
