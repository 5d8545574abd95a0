// The one seam between lexiport and the operating system; posix/ and win32/ implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lexiport.h"

namespace lexiport::platform {

// Opaque handles; null means "none".
using FileHandle = void*;
using MappingHandle = void*;

// Opens an existing file for reading and writing, shared with nobody: a second open of the same
// file, in this process or another, fails while this one is held. Null on failure.
FileHandle OpenFileExclusive(const LexiportChar* path);

// The whole size of an open file, in bytes (64-bit).
uint64_t FileSize(FileHandle file);

// A read-only mapping object over the whole file; null on failure (an empty file cannot be mapped).
MappingHandle CreateWholeFileMapping(FileHandle file, uint64_t size);

// A read-only view of the whole mapping; null on failure.
const uint8_t* MapWholeView(MappingHandle mapping, uint64_t size);

// Release, in this order: the view, the mapping, the file.
void UnmapView(const uint8_t* view, uint64_t size);
void CloseMapping(MappingHandle mapping);
void CloseFile(FileHandle file);

// Writes raw bytes to the process's standard output, unconverted (no CR is added), and flushes.
void WriteStandardOutput(const char* bytes, size_t length);

// True when `stream` is an interactive terminal (the tool draws progress only there).
bool IsTerminal(std::FILE* stream);

// Opens a binary output stream by UTF-16 name: created or truncated, other readers and writers
// allowed. Null on failure.
std::FILE* OpenOutputStream(const LexiportChar* path);

// Largest number of UTF-8 bytes one UTF-16 unit can become.
constexpr size_t kUtf8BytesPerUnit = 3;

// Converts UTF-16 units to UTF-8 into `out`, which holds at least kUtf8BytesPerUnit * count bytes;
// returns the bytes written. Conversion ends after `count` units or at the first 0000 unit, which
// is not converted. The units are read from `units` in little-endian order, or big-endian when
// `bigEndian` is set; `units` need not be aligned. An unpaired surrogate becomes U+FFFD.
size_t Utf16ToUtf8(const void* units, size_t count, bool bigEndian, char* out);

// Converts text in the system's ANSI code page to UTF-8. One converter serves one import; its
// buffers are reused from line to line. What does not convert becomes U+FFFD.
class AnsiConverter {
 public:
  AnsiConverter();
  ~AnsiConverter();
  AnsiConverter(const AnsiConverter&) = delete;
  AnsiConverter& operator=(const AnsiConverter&) = delete;

  // False when the code page is not available on this system.
  bool Ready() const;

  // Replaces `out` with the UTF-8 form of `length` bytes; false when the conversion failed.
  bool Convert(const char* bytes, size_t length, std::string& out);

  // Writes the UTF-8 form of `length` bytes to `out`, which holds at least
  // kUtf8BytesPerUnit * length bytes, and sets `written`; false when the conversion failed.
  bool Convert(const char* bytes, size_t length, char* out, size_t& written);

 private:
  void* state_ = nullptr;  // the platform's conversion state (tables built by iconv on POSIX)
  std::u16string wide_;    // intermediate UTF-16 where the platform converts in two steps
};

}  // namespace lexiport::platform
