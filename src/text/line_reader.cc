// Line readers over the mapped text: SSE2 scans for CR and LF together, 16 bytes a step.
#include "text/line_reader.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexiport {
namespace {

constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;

inline bool IsLineEnd8(uint8_t byte) { return byte == kLf || byte == kCr; }

inline uint16_t LoadUnit(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                   : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline bool IsLineEnd16(const uint8_t* p, bool bigEndian) {
  const uint16_t unit = LoadUnit(p, bigEndian);
  return unit == kLf || unit == kCr;
}

// The first CR or LF in [p, end), or end. Both are looked for in the same pass, so text that
// holds only CRs costs no more than any other. Loads never reach past end: the last partial
// block is scanned byte by byte.
inline const uint8_t* FindLineEnd8(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p < end && !IsLineEnd8(*p)) ++p;
  return p;
}

// The same for 16-bit units; p and end lie a whole number of units apart, so every load starts
// on a unit and a unit's two bytes always compare together.
inline const uint8_t* FindLineEnd16(const uint8_t* p, const uint8_t* end, bool bigEndian) {
#if defined(__SSE2__)
  // x86 loads little-endian: the big-endian units 000A and 000D read as 0A00 and 0D00.
  const __m128i lf = _mm_set1_epi16(static_cast<short>(bigEndian ? 0x0A00 : 0x000A));
  const __m128i cr = _mm_set1_epi16(static_cast<short>(bigEndian ? 0x0D00 : 0x000D));
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi16(block, lf), _mm_cmpeq_epi16(block, cr));
    // Each matching unit sets both of its bits, so the lowest set bit is the unit's first byte.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p < end && !IsLineEnd16(p, bigEndian)) p += 2;
  return p;
}

}  // namespace

int64_t NextLine8(MappedTextFile& file, std::string_view& line) {
  const uint8_t* const end = file.textStart + file.byteSize;
  const uint8_t* const start = file.cursor;
  const uint8_t* const stop = FindLineEnd8(start, end);
  const auto count = static_cast<int64_t>(stop - start);
  // One line end is one CR or LF, or any two of them in a row.
  const uint8_t* next = stop;
  if (next < end) {
    ++next;
    if (next < end && IsLineEnd8(*next)) ++next;
  }
  file.cursor = next;
  line = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(count));
  return count == 0 && next == end ? kEndOfText : count;
}

int64_t NextLine16(MappedTextFile& file, Line16View& line) {
  const bool bigEndian = file.bigEndian;
  const uint8_t* const end = file.textStart + 2 * file.unitCount;
  const uint8_t* const start = file.cursor;
  const uint8_t* const stop = FindLineEnd16(start, end, bigEndian);
  const auto count = static_cast<int64_t>((stop - start) / 2);
  const uint8_t* next = stop;
  if (next < end) {
    next += 2;
    if (next < end && IsLineEnd16(next, bigEndian)) next += 2;
  }
  file.cursor = next;
  line.bytes = start;
  line.units = static_cast<uint64_t>(count);
  return count == 0 && next == end ? kEndOfText : count;
}

int64_t ReadLine8(MappedTextFile& file, std::string& line) {
  std::string_view view;
  const int64_t result = NextLine8(file, view);
  line.append(view);
  return result;
}

int64_t ReadLine16(MappedTextFile& file, std::u16string& line) {
  Line16View view;
  const int64_t result = NextLine16(file, view);
  if (view.units == 0) return result;
  const size_t old = line.size();
  const auto units = static_cast<size_t>(view.units);
  line.resize(old + units);
  char16_t* const out = line.data() + old;
  std::memcpy(out, view.bytes, 2 * units);
  if (file.bigEndian != (std::endian::native == std::endian::big)) {
    for (size_t i = 0; i < units; ++i) {
      out[i] = static_cast<char16_t>(static_cast<uint16_t>(out[i]) >> 8 |
                                     static_cast<uint16_t>(out[i]) << 8);
    }
  }
  return result;
}

}  // namespace lexiport
