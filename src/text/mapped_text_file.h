// The input file as an exclusive, read-only memory mapping with a read cursor.
#pragma once

#include <cstdint>

#include "lexiport.h"
#include "platform/platform.h"
#include "text/encoding.h"

namespace lexiport {

// What a successful OpenMappedText returns.
enum TextKind : int32_t {
  Ansi = 0,   // bytes in the system's ANSI code page
  Utf8 = 1,   // UTF-8 bytes
  Utf16 = 2,  // 16-bit units
};

struct MappedTextFile {
  platform::FileHandle fileHandle = nullptr;        // null while closed
  platform::MappingHandle mappingHandle = nullptr;  // null while closed
  uint64_t byteSize = 0;   // text bytes from textStart to the end of the file; 0 while closed
  uint64_t unitCount = 0;  // whole 16-bit units from textStart (byteSize / 2)
  const uint8_t* viewBase = nullptr;   // first byte of the view, the file's first byte
  const uint8_t* textStart = nullptr;  // first byte after the byte-order mark
  const uint8_t* cursor = nullptr;     // where the next line read begins; null while closed
  EncodingLabel encoding;              // empty until sniffed, emptied by the close
  bool bigEndian = false;              // 16-bit units are big-endian ("utf16bebom")
  uint64_t viewSize = 0;               // bytes mapped, the whole file
};

// Messages written to standard output when an open fails, as code page 936 bytes and one LF.
inline constexpr char kOpenFailedMessage[] =
    "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC\xA3\xA1\x0A";
inline constexpr char kMappingFailedMessage[] =
    "\xC4\xDA\xB4\xE6\xD3\xB3\xC9\xE4\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA3\xA1\x0A";
inline constexpr char kViewFailedMessage[] =
    "\xBB\xF1\xC8\xA1\xCE\xC4\xBC\xFE\xD6\xB8\xD5\xEB\xCD\xB7\xCE\xBB\xD6\xC3\xCA\xA7\xB0\xDC\xA3"
    "\xA1\x0A";

// Opens, maps and labels the file and skips its byte-order mark. Returns a TextKind, or -1 (the
// file cannot be opened), -2 (it cannot be mapped; an empty file), -3 (no view), each after its
// message; a failed open leaves the record closed. An open record is closed first.
int32_t OpenMappedText(MappedTextFile& file, const LexiportChar* path);

// Unmaps the view, closes the mapping, closes the file; nothing on a closed record.
void CloseMappedText(MappedTextFile& file);

// Closes a record when it goes out of scope, so the release order holds on every path.
class MappedTextCloser {
 public:
  explicit MappedTextCloser(MappedTextFile& file) : file_(file) {}
  ~MappedTextCloser() { CloseMappedText(file_); }
  MappedTextCloser(const MappedTextCloser&) = delete;
  MappedTextCloser& operator=(const MappedTextCloser&) = delete;

 private:
  MappedTextFile& file_;
};

}  // namespace lexiport
