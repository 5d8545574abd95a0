// Windows implementation of the platform seam: the system's file, mapping and stream services.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <share.h>

#include "platform/platform.h"

namespace lexiport::platform {

FileHandle OpenFileExclusive(const LexiportChar* path) {
  HANDLE file = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

uint64_t FileSize(FileHandle file) {
  DWORD high = 0;
  const DWORD low = ::GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return 0;
  return (static_cast<uint64_t>(high) << 32) | low;
}

MappingHandle CreateWholeFileMapping(FileHandle file, uint64_t /*size*/) {
  return ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
}

const uint8_t* MapWholeView(MappingHandle mapping, uint64_t /*size*/) {
  return static_cast<const uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
}

void UnmapView(const uint8_t* view, uint64_t /*size*/) {
  if (view != nullptr) ::UnmapViewOfFile(view);
}

void CloseMapping(MappingHandle mapping) {
  if (mapping != nullptr) ::CloseHandle(mapping);
}

void CloseFile(FileHandle file) {
  if (file != nullptr) ::CloseHandle(file);
}

void WriteStandardOutput(const char* bytes, size_t length) {
  // Through the runtime's own stream, so the bytes keep their place among the host's output, but in
  // binary mode for the moment so that no CR is put before the line feed.
  std::fflush(stdout);
  const int descriptor = _fileno(stdout);
  const int previousMode = descriptor >= 0 ? _setmode(descriptor, _O_BINARY) : -1;
  std::fwrite(bytes, 1, length, stdout);
  std::fflush(stdout);
  if (previousMode != -1) _setmode(descriptor, previousMode);
}

bool IsTerminal(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  return descriptor >= 0 && _isatty(descriptor) != 0;
}

std::FILE* OpenOutputStream(const LexiportChar* path) { return _wfsopen(path, L"wb", _SH_DENYNO); }

}  // namespace lexiport::platform
