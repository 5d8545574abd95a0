// POSIX file keys (device and inode) and the test for an import's lock on a file.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_GETLK
#endif

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/same_file.h"

namespace lexiport::platform {
namespace {

std::string HostPathToUtf8(const LexiportChar* path) {
  size_t units = 0;
  while (path[units] != 0) ++units;
  std::string utf8(units * kUtf8BytesPerUnit, '\0');
  utf8.resize(Utf16ToUtf8(path, units, false, utf8.data()));
  return utf8;
}

// Closes the descriptor on every path.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool KeyOfFileUtf8(const char* path, FileKey& key) {
  struct stat info {};
  if (path == nullptr || path[0] == '\0' || ::stat(path, &info) != 0) return false;
  key.device = static_cast<uint64_t>(info.st_dev);
  key.index = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool KeyOfFile(const LexiportChar* path, FileKey& key) {
  return KeyOfFileUtf8(HostPathToUtf8(path).c_str(), key);
}

bool HeldByAnotherWriter(const LexiportChar* path, int32_t& osError) {
  // Read-only and non-blocking: the look must neither need write access nor wait on a FIFO.
  Descriptor file;
  file.fd = ::open(HostPathToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.fd < 0) return false;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // A read lock over the whole file conflicts with any write lock that another open holds, the
  // open-file-description lock of an import's input among them.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(file.fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return false;
  osError = EBUSY;
  return true;
}

}  // namespace lexiport::platform
