// POSIX implementation of the platform seam: exclusive mapped files, standard output, streams.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_SETLK
#endif

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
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

}  // namespace

FileHandle OpenFileExclusive(const LexiportChar* path) {
  const std::string name = PathToUtf8(path);
  const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // An open-file-description lock belongs to this open, so a second open in the same process is
  // refused as well as one in another process; it goes away with the descriptor.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return nullptr;
  }
  return HandleFromDescriptor(fd);
}

uint64_t FileSize(FileHandle file) {
  struct stat info {};
  if (::fstat(DescriptorFromHandle(file), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

// POSIX has no mapping object apart from the mapped range, so the mapping is the range itself.
MappingHandle CreateWholeFileMapping(FileHandle file, uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return nullptr;
  // Faulting the pages in up front costs one call instead of one fault per page; a very large file
  // is left to fault in as it is read, so that it never has to be resident all at once.
  constexpr uint64_t kPopulateUpTo = uint64_t{256} << 20;
  const int flags = MAP_SHARED | (size <= kPopulateUpTo ? MAP_POPULATE : 0);
  void* range =
      ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, flags, DescriptorFromHandle(file), 0);
  if (range == MAP_FAILED) return nullptr;
  ::madvise(range, static_cast<size_t>(size), MADV_SEQUENTIAL);
  return range;
}

const uint8_t* MapWholeView(MappingHandle mapping, uint64_t /*size*/) {
  return static_cast<const uint8_t*>(mapping);
}

void UnmapView(const uint8_t* view, uint64_t size) {
  if (view != nullptr) ::munmap(const_cast<uint8_t*>(view), static_cast<size_t>(size));
}

void CloseMapping(MappingHandle /*mapping*/) {}

void CloseFile(FileHandle file) {
  if (file != nullptr) ::close(DescriptorFromHandle(file));
}

void WriteStandardOutput(const char* bytes, size_t length) {
  std::fwrite(bytes, 1, length, stdout);
  std::fflush(stdout);
}

bool IsTerminal(std::FILE* stream) {
  const int descriptor = ::fileno(stream);
  return descriptor >= 0 && ::isatty(descriptor) == 1;
}

std::FILE* OpenOutputStream(const LexiportChar* path) {
  return std::fopen(PathToUtf8(path).c_str(), "wb");
}

}  // namespace lexiport::platform
