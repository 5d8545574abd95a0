// The field separator of an import: the first tab, space or "=" of the file's first line.
#pragma once

#include <cstdint>
#include <string_view>

namespace lexiport {

// A line of 16-bit text as it stands in the file: `units` units from `bytes`, in the file's byte
// order, not necessarily aligned.
struct Line16View {
  const uint8_t* bytes = nullptr;
  uint64_t units = 0;
};

// The first tab, space or "=" of an 8-bit first line; tab when it holds none.
char FieldSeparatorOf(std::string_view firstLine);

// The same over a 16-bit first line, looked at only up to its first 0000 unit, where its UTF-8
// copy would end.
char FieldSeparatorOf(const Line16View& firstLine, bool bigEndian);

}  // namespace lexiport
