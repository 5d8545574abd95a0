// Windows implementation of the platform seam: the system's file, mapping and code-page services.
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

namespace {

LexiportFileError ReasonOfError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return LEXIPORT_FILE_MISSING;
    case ERROR_ACCESS_DENIED:
      return LEXIPORT_FILE_PERMISSION_DENIED;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return LEXIPORT_FILE_HELD;
    default:
      return LEXIPORT_FILE_READ_FAILED;
  }
}

void Fail(OpenFailure& failure, LexiportFileError reason, DWORD error) {
  failure.reason = reason;
  failure.osError = static_cast<int32_t>(error);
}

}  // namespace

FileHandle OpenFileShared(const LexiportChar* path, OpenFailure& failure) {
  failure = OpenFailure{};
  HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder cannot be opened as a file: the system says "access denied".
    const DWORD attributes = ::GetFileAttributesW(path);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      Fail(failure, LEXIPORT_FILE_IS_FOLDER, error);
    } else {
      Fail(failure, ReasonOfError(error), error);
    }
    return nullptr;
  }
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    Fail(failure, LEXIPORT_FILE_NO_SIZE, 0);
    return nullptr;
  }
  return file;
}

MappingHandle CreateReadOnlyFileMapping(FileHandle file, uint64_t size, OpenFailure& failure) {
  failure = OpenFailure{};
  if (size == 0) {
    Fail(failure, LEXIPORT_FILE_EMPTY, 0);
    return nullptr;
  }
  HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) Fail(failure, LEXIPORT_FILE_READ_FAILED, ::GetLastError());
  return mapping;
}

uint32_t AnsiCodePage() { return ::GetACP(); }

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

size_t Utf16ToUtf8(const void* units, size_t count, bool bigEndian, char* out) {
  const auto* bytes = static_cast<const unsigned char*>(units);
  size_t written = 0;
  // The service takes aligned little-endian units and 32-bit counts: hand them over in chunks,
  // never cutting a surrogate pair.
  constexpr size_t kChunk = 4096;
  wchar_t chunk[kChunk];
  size_t done = 0;
  bool atZeroUnit = false;
  while (done < count && !atZeroUnit) {
    size_t take = count - done < kChunk ? count - done : kChunk;
    for (size_t i = 0; i < take; ++i) {
      const unsigned char* p = bytes + 2 * (done + i);
      chunk[i] = static_cast<wchar_t>(bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
      if (chunk[i] == 0) {  // the conversion ends at the first 0000 unit
        take = i;
        atZeroUnit = true;
        break;
      }
    }
    if (take == 0) break;
    if (!atZeroUnit && done + take < count && chunk[take - 1] >= 0xD800 &&
        chunk[take - 1] <= 0xDBFF) {
      --take;
    }
    written += static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, chunk, static_cast<int>(take),
                                                         out + written, static_cast<int>(take * 3),
                                                         nullptr, nullptr));
    done += take;
  }
  return written;
}

AnsiConverter::AnsiConverter() = default;
AnsiConverter::~AnsiConverter() = default;

bool AnsiConverter::Ready() const { return true; }

bool AnsiConverter::Convert(const char* bytes, size_t length, std::string& out) {
  if (length > static_cast<size_t>(INT_MAX) / 3) return false;
  out.clear();
  if (length == 0) return true;
  const int inLength = static_cast<int>(length);
  const int wideCount = ::MultiByteToWideChar(CP_ACP, 0, bytes, inLength, nullptr, 0);
  if (wideCount <= 0) return true;
  wide_.resize(static_cast<size_t>(wideCount));
  ::MultiByteToWideChar(CP_ACP, 0, bytes, inLength, reinterpret_cast<wchar_t*>(wide_.data()),
                        wideCount);
  const int utf8Count = ::WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<wchar_t*>(wide_.data()),
                                              wideCount, nullptr, 0, nullptr, nullptr);
  if (utf8Count <= 0) return true;
  out.resize(static_cast<size_t>(utf8Count));
  ::WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<wchar_t*>(wide_.data()), wideCount, out.data(),
                        utf8Count, nullptr, nullptr);
  return true;
}

}  // namespace lexiport::platform
