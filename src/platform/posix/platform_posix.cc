// POSIX implementation of the platform seam: input files read with pread, standard output, streams.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_SETLK
#endif

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace lexiport::platform {
namespace {

// A descriptor is stored as fd + 1 so that null stays "no file" and descriptor 0 stays usable.
FileHandle HandleFromDescriptor(int fd) { return reinterpret_cast<FileHandle>(intptr_t{fd} + 1); }
int DescriptorFromHandle(FileHandle file) {
  return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
}

size_t HostTextLength(const LexiportChar* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

std::string PathToUtf8(const LexiportChar* path) {
  const size_t units = HostTextLength(path);
  std::string utf8(units * kUtf8BytesPerUnit, '\0');
  utf8.resize(Utf16ToUtf8(path, units, false, utf8.data()));
  return utf8;
}

#if defined(LEXIPORT_OS_FAULTS)
thread_local int faultCountdown = 0;
thread_local int32_t faultError = 0;

// True when the test hook says that this OS call fails; errno is then the hook's error.
bool InjectedFault() {
  if (faultCountdown == 0 || --faultCountdown != 0) return false;
  errno = faultError;
  return true;
}
#else
constexpr bool InjectedFault() { return false; }
#endif

FileFailure Failure(LexiportFileError error, int osError) {
  return FileFailure{error, static_cast<int32_t>(osError)};
}

// Why open(2) refused the file.
LexiportFileError OpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return LEXIPORT_FILE_MISSING;
    case EISDIR:
      return LEXIPORT_FILE_IS_FOLDER;
    case EACCES:
    case EPERM:
    case EROFS:
      return LEXIPORT_FILE_PERMISSION_DENIED;
    case ETXTBSY:
    case EBUSY:
      return LEXIPORT_FILE_HELD;
    case EFBIG:
    case EOVERFLOW:
      return LEXIPORT_FILE_TOO_LARGE;
    default:
      return LEXIPORT_FILE_READ_FAILED;
  }
}

bool Stat(int fd, struct stat& info) { return !InjectedFault() && ::fstat(fd, &info) == 0; }

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.size = static_cast<uint64_t>(info.st_size);
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  identity.modified = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  identity.changed = int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
  return identity;
}

// pread(2) until `length` bytes or the end of the file.
int64_t ReadFully(int fd, uint64_t offset, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    if (InjectedFault()) return -1;
    const ssize_t got =
        ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

bool FailOsCallAfter([[maybe_unused]] int calls, [[maybe_unused]] int32_t osError) {
#if defined(LEXIPORT_OS_FAULTS)
  faultCountdown = calls > 0 ? calls : 0;
  faultError = osError;
  return true;
#else
  return false;
#endif
}

OpenStep OpenInput(InputFile& file, const LexiportChar* path, FileAccess access,
                   FileFailure& failure) {
  file = InputFile{};
  failure = FileFailure{};
  const std::string name = PathToUtf8(path);
  // O_NONBLOCK: a FIFO must not hang the open; it is refused below for having no size.
  const int flags = (access == FileAccess::Exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  const int fd = InjectedFault() ? -1 : ::open(name.c_str(), flags);
  if (fd < 0) {
    failure = Failure(OpenError(errno), errno);
    return OpenStep::Open;
  }
  auto refuse = [&](OpenStep step, LexiportFileError error, int osError) {
    ::close(fd);
    failure = Failure(error, osError);
    return step;
  };

  struct stat info {};
  if (!Stat(fd, info)) return refuse(OpenStep::Size, LEXIPORT_FILE_READ_FAILED, errno);
  if (S_ISDIR(info.st_mode)) return refuse(OpenStep::Open, LEXIPORT_FILE_IS_FOLDER, EISDIR);
  // Devices, FIFOs and sockets have no size to read up to.
  if (!S_ISREG(info.st_mode)) return refuse(OpenStep::Size, LEXIPORT_FILE_NO_SIZE, 0);
  if (info.st_size == 0) {
    // Files of /proc report 0 bytes and hold text: such a file has no size, not no text.
    uint8_t probe = 0;
    const int64_t got = ReadFully(fd, 0, &probe, 1);
    if (got < 0) return refuse(OpenStep::Size, LEXIPORT_FILE_READ_FAILED, errno);
    return refuse(OpenStep::Size, got == 0 ? LEXIPORT_FILE_EMPTY : LEXIPORT_FILE_NO_SIZE, 0);
  }

  if (access == FileAccess::Exclusive) {
    // An open-file-description lock belongs to this open, so a second open in the same process is
    // refused as well as one in another process; it goes away with the descriptor.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (InjectedFault() || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      const bool held = error == EAGAIN || error == EACCES || error == EWOULDBLOCK;
      return refuse(OpenStep::Open, held ? LEXIPORT_FILE_HELD : LEXIPORT_FILE_READ_FAILED, error);
    }
  }
  file.handle = HandleFromDescriptor(fd);
  file.identity = IdentityOf(info);
  return OpenStep::Done;
}

int64_t ReadInput(const InputFile& file, uint64_t offset, uint8_t* buffer, size_t length,
                  FileFailure& failure) {
  const int64_t got = ReadFully(DescriptorFromHandle(file.handle), offset, buffer, length);
  if (got < 0) failure = Failure(LEXIPORT_FILE_READ_FAILED, errno);
  return got;
}

bool CurrentIdentity(const InputFile& file, FileIdentity& identity, FileFailure& failure) {
  struct stat info {};
  if (!Stat(DescriptorFromHandle(file.handle), info)) {
    failure = Failure(LEXIPORT_FILE_READ_FAILED, errno);
    return false;
  }
  identity = IdentityOf(info);
  return true;
}

void CloseInput(InputFile& file) {
  if (file.handle != nullptr) ::close(DescriptorFromHandle(file.handle));
  file = InputFile{};
}

uint32_t AnsiCodePage() { return 936; }

void WriteStandardOutput(const char* bytes, size_t length) {
  std::fwrite(bytes, 1, length, stdout);
  std::fflush(stdout);
}

std::FILE* OpenOutputStream(const LexiportChar* path) {
  return std::fopen(PathToUtf8(path).c_str(), "wb");
}

}  // namespace lexiport::platform
