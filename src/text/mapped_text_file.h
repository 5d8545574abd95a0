// The input file as an exclusive, read-only memory mapping with a read cursor.
#pragma once

#include <cstdint>

#include "lexiport.h"
#include "platform/platform.h"
#include "text/encoding.h"
#include "text/text_cursor.h"

namespace lexiport {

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
