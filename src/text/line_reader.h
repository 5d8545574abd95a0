// Line reading over an open MappedTextFile: one LF, CR or any two of them in a row end a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/mapped_text_file.h"

namespace lexiport {

// Result of a read at the end of the text.
inline constexpr int64_t kEndOfText = -1;

// A line of 16-bit text as it stands in the mapping: `units` units from `bytes`, in the file's
// byte order (MappedTextFile::bigEndian), not necessarily aligned.
struct Line16View {
  const uint8_t* bytes = nullptr;
  uint64_t units = 0;
};

// Reads the next line of 8-bit text in place: `line` views the mapping. Returns the line's length
// in bytes (0 for an empty line) or kEndOfText, and moves the cursor past the line end.
int64_t NextLine8(MappedTextFile& file, std::string_view& line);

// The same for 16-bit text; the length counts units.
int64_t NextLine16(MappedTextFile& file, Line16View& line);

// Append the next line's units to `line` (which the caller empties); results as above. ReadLine16
// appends the units in the machine's order, swapped from a big-endian file.
int64_t ReadLine8(MappedTextFile& file, std::string& line);
int64_t ReadLine16(MappedTextFile& file, std::u16string& line);

}  // namespace lexiport
