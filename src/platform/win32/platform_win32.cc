// Windows implementation of the platform seam: the system's file, mapping and stream services.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <share.h>

#include "platform/platform.h"

namespace lexiport::platform {
namespace {

#if defined(LEXIPORT_OS_FAULTS)
// Opens a Win32 file and maps the whole of it, so that later reads are copies out of memory.
// OpenInput acquires handle, identity, mapping and view in that order, undoing what it holds when
// a step fails; ReadInput and CurrentIdentity then work on the filled record until CloseInput
// releases it. Failures carry both a library error and the system's code. In builds with the fault
// hook, a per-thread countdown can make one of these system calls fail.
thread_local int faultCountdown = 0;
thread_local DWORD faultError = 0;

// True when the test hook says that this OS call fails; GetLastError is then the hook's error.
bool InjectedFault() {
  // Fires once: armed with 3, two checks count down to 1 and pass, the third reaches 0 and fails,
  // and later checks pass because 0 means disarmed.
  if (faultCountdown == 0 || --faultCountdown != 0) return false;
  ::SetLastError(faultError);
  return true;
}
#else
constexpr bool InjectedFault() { return false; }
#endif

FileFailure Failure(LexiportFileError error, DWORD osError) {
  return FileFailure{error, static_cast<int32_t>(osError)};
}

// Why CreateFileW refused the file. A folder and a read-only file both give access denied.
LexiportFileError OpenError(DWORD error, const LexiportChar* path) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return LEXIPORT_FILE_MISSING;
    case ERROR_ACCESS_DENIED: {
      // This query may replace the thread's last error, so the caller must have saved the original
      // code already.
      const DWORD attributes = ::GetFileAttributesW(path);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return LEXIPORT_FILE_IS_FOLDER;
      }
      return LEXIPORT_FILE_PERMISSION_DENIED;
    }
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return LEXIPORT_FILE_HELD;
    default:
      return LEXIPORT_FILE_READ_FAILED;
  }
}

bool IdentityOf(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  // An injected fault short-circuits the real call. On either failure `identity` is left
  // untouched.
  if (InjectedFault() || !::GetFileInformationByHandle(handle, &info)) return false;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  identity.size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  identity.device = info.dwVolumeSerialNumber;
  identity.index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  identity.modified =
      static_cast<int64_t>(static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                           info.ftLastWriteTime.dwLowDateTime);
  identity.changed = 0;  // share mode 0 keeps writers out; the write time is enough
  return true;
}

}  // namespace

// Arms the calling thread only; zero or a negative count disarms it. False means that the hook is
// not built in.
bool FailOsCallAfter([[maybe_unused]] int calls, [[maybe_unused]] int32_t osError) {
#if defined(LEXIPORT_OS_FAULTS)
  faultCountdown = calls > 0 ? calls : 0;
  faultError = static_cast<DWORD>(osError);
  return true;
#else
  return false;
#endif
}

OpenStep OpenInput(InputFile& file, const LexiportChar* path, FileAccess access,
                   FileFailure& failure) {
  // Overwrites the record without releasing anything, so it must arrive closed.
  file = InputFile{};
  failure = FileFailure{};
  const bool exclusive = access == FileAccess::Exclusive;
  HANDLE handle =
      InjectedFault()
          ? INVALID_HANDLE_VALUE
          : ::CreateFileW(path, exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                          exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    failure = Failure(OpenError(error, path), error);
    return OpenStep::Open;
  }
  // Callers pass GetLastError() as an argument, so it is read before the CloseHandle calls here
  // can change it. No view needs unmapping, because mapping the view is the last step that can
  // fail.
  auto refuse = [&](OpenStep step, LexiportFileError error, DWORD osError) {
    if (file.mapping != nullptr) ::CloseHandle(file.mapping);
    ::CloseHandle(handle);
    file = InputFile{};
    failure = Failure(error, osError);
    return step;
  };

  if (!IdentityOf(handle, file.identity)) {
    return refuse(OpenStep::Size, LEXIPORT_FILE_READ_FAILED, ::GetLastError());
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    return refuse(OpenStep::Size, LEXIPORT_FILE_NO_SIZE, 0);
  }
  // Windows cannot map an empty file, so it gets its own error before the attempt.
  if (file.identity.size == 0) return refuse(OpenStep::Size, LEXIPORT_FILE_EMPTY, 0);
  if (file.identity.size > static_cast<uint64_t>(PTRDIFF_MAX)) {
    return refuse(OpenStep::Size, LEXIPORT_FILE_TOO_LARGE, 0);
  }
  file.mapping = InjectedFault() ? nullptr
                                 : ::CreateFileMappingW(handle, nullptr,
                                                        exclusive ? PAGE_READWRITE : PAGE_READONLY,
                                                        0, 0, nullptr);
  if (file.mapping == nullptr) {
    return refuse(OpenStep::Size, LEXIPORT_FILE_READ_FAILED, ::GetLastError());
  }
  // Length 0 maps everything to the end of the mapping. The view is read-only even under exclusive
  // access.
  file.view =
      InjectedFault()
          ? nullptr
          : static_cast<const uint8_t*>(::MapViewOfFile(file.mapping, FILE_MAP_READ, 0, 0, 0));
  if (file.view == nullptr) {
    return refuse(OpenStep::Contents, LEXIPORT_FILE_READ_FAILED, ::GetLastError());
  }
  // Stored only on success; until here `refuse` owns the local handle.
  file.handle = handle;
  return OpenStep::Done;
}

int64_t ReadInput(const InputFile& file, uint64_t offset, uint8_t* buffer, size_t length,
                  FileFailure& /*failure*/) {
  // The whole file is viewed: a read is a copy out of the view.
  const uint64_t size = file.identity.size;
  if (offset >= size) return 0;
  // The check above keeps the subtraction from wrapping. With size 10, offset 8 and length 5, 2
  // bytes are copied.
  const size_t take = static_cast<size_t>(size - offset < length ? size - offset : length);
  std::memcpy(buffer, file.view + offset, take);
  return static_cast<int64_t>(take);
}

bool CurrentIdentity(const InputFile& file, FileIdentity& identity, FileFailure& failure) {
  // Asks the open handle, not the path, so another file put at that path is not mistaken for this
  // one.
  if (!IdentityOf(file.handle, identity)) {
    failure = Failure(LEXIPORT_FILE_READ_FAILED, ::GetLastError());
    return false;
  }
  return true;
}

void CloseInput(InputFile& file) {
  // Released in reverse order of acquisition; the null checks and the final reset make a second
  // close harmless.
  if (file.view != nullptr) ::UnmapViewOfFile(file.view);
  if (file.mapping != nullptr) ::CloseHandle(file.mapping);
  if (file.handle != nullptr) ::CloseHandle(file.handle);
  file = InputFile{};
}

uint32_t AnsiCodePage() { return ::GetACP(); }

void WriteStandardOutput(const char* bytes, size_t length) {
  // Through the runtime's own stream, so the bytes keep their place among the host's output, but in
  // binary mode for the moment so that no CR is put before the line feed.
  std::fflush(stdout);
  const int descriptor = _fileno(stdout);
  // A negative descriptor means that stdout has no underlying file, so the mode is left alone.
  const int previousMode = descriptor >= 0 ? _setmode(descriptor, _O_BINARY) : -1;
  std::fwrite(bytes, 1, length, stdout);
  std::fflush(stdout);
  // Restored only after the second flush, since the translation happens when buffered bytes are
  // written out.
  if (previousMode != -1) _setmode(descriptor, previousMode);
}

// Creates the file or empties an existing one, lets others open it meanwhile, and returns null on
// failure.
std::FILE* OpenOutputStream(const LexiportChar* path) { return _wfsopen(path, L"wb", _SH_DENYNO); }

}  // namespace lexiport::platform
