// The field separator of an import: the first tab, space or "=" of the file's first line.
#include "import/field_separator.h"

#include <cstdint>

namespace lexiport {
namespace {

bool IsSeparatorCandidate(uint32_t unit) { return unit == '\t' || unit == ' ' || unit == '='; }

}  // namespace

char FieldSeparatorOf(std::string_view firstLine) {
  for (const char byte : firstLine) {
    if (IsSeparatorCandidate(static_cast<unsigned char>(byte))) return byte;
  }
  return '\t';
}

char FieldSeparatorOf(const Line16View& firstLine, bool bigEndian) {
  for (uint64_t i = 0; i < firstLine.units; ++i) {
    const uint8_t* unit = firstLine.bytes + 2 * i;
    const uint32_t value = bigEndian ? (unit[0] << 8 | unit[1]) : (unit[1] << 8 | unit[0]);
    if (value == 0) break;
    if (IsSeparatorCandidate(value)) return static_cast<char>(value);
  }
  return '\t';
}

}  // namespace lexiport
