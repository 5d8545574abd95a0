// The ASCII fast path that both platforms' conversions run first: SSE2 blocks of 16 bytes or 8
// units.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace lexiport::platform {

// Lines are short (a word list's are some 20 bytes), so the end of a text is not walked byte by
// byte: the last block is loaded where it ends with the text, overlapping the one before, and a
// text shorter than a block takes two overlapping loads of half or a quarter of one. Nothing is
// read outside the text, nothing written outside out[0, length); what lies past the returned count
// in `out` is left for the caller to overwrite.

namespace ascii_detail {

inline __m128i Load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const unsigned char* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load4(const unsigned char* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_cvtsi32_si128(word);
}
inline void Store16(char* out, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}
inline void Store8(char* out, __m128i bytes) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
}
inline void Store4(char* out, __m128i bytes) {
  const int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, 4);
}

// The bits of the bytes 80-FF among the first `bytes` bytes of `block`.
inline unsigned HighBytes(__m128i block, unsigned bytes) {
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(block));
  return bytes == 16 ? mask : mask & ((1u << bytes) - 1);
}

// Units in the byte order of the text, to native 16-bit lanes.
template <bool kBigEndian>
inline __m128i ToLanes(__m128i block) {
  if constexpr (kBigEndian) {
    return _mm_or_si128(_mm_slli_epi16(block, 8), _mm_srli_epi16(block, 8));
  } else {
    return block;
  }
}

// Two bits for every lane of the first `units` lanes that is not 0001-007F. Adding 7FFF takes
// 0001-007F to the lowest signed values, 8000-807E, and every other unit above them.
inline unsigned OtherUnits(__m128i lanes, unsigned units) {
  const __m128i shifted = _mm_add_epi16(lanes, _mm_set1_epi16(0x7FFF));
  const __m128i ascii = _mm_cmplt_epi16(shifted, _mm_set1_epi16(static_cast<short>(0x807F)));
  return ~static_cast<unsigned>(_mm_movemask_epi8(ascii)) & ((1u << (2 * units)) - 1);
}

inline size_t At(size_t start, unsigned mask, unsigned bytesPerItem) {
  return start + static_cast<size_t>(std::countr_zero(mask)) / bytesPerItem;
}

}  // namespace ascii_detail

// Copies the bytes 00-7F at the start of `bytes` to `out` and returns how many there are: the
// position of the first byte 80-FF, or `length`.
inline size_t CopyAsciiPrefix(const unsigned char* bytes, size_t length, char* out) {
  using namespace ascii_detail;
  if (length >= 16) {
    size_t i = 0;
    for (; length - i > 16; i += 16) {
      const __m128i block = Load16(bytes + i);
      Store16(out + i, block);
      if (const unsigned high = HighBytes(block, 16)) return At(i, high, 1);
    }
    i = length - 16;
    const __m128i block = Load16(bytes + i);
    Store16(out + i, block);
    if (const unsigned high = HighBytes(block, 16)) return At(i, high, 1);
    return length;
  }
  if (length >= 4) {
    const bool eight = length >= 8;
    const unsigned half = eight ? 8 : 4;
    const size_t last = length - half;
    const __m128i first = eight ? Load8(bytes) : Load4(bytes);
    const __m128i second = eight ? Load8(bytes + last) : Load4(bytes + last);
    eight ? Store8(out, first) : Store4(out, first);
    if (const unsigned high = HighBytes(first, half)) return At(0, high, 1);
    eight ? Store8(out + last, second) : Store4(out + last, second);
    if (const unsigned high = HighBytes(second, half)) return At(last, high, 1);
    return length;
  }
  size_t i = 0;
  for (; i < length && bytes[i] < 0x80; ++i) out[i] = static_cast<char>(bytes[i]);
  return i;
}

// Copies the UTF-16 units 0001-007F at the start of `units` to `out` as bytes and returns how many
// there are: the position of the first unit that is 0000 or above 007F, or `count`. The units are
// little-endian, or big-endian when kBigEndian is set, and need not be aligned.
template <bool kBigEndian>
inline size_t CopyAsciiUnitPrefix(const unsigned char* units, size_t count, char* out) {
  using namespace ascii_detail;
  if (count >= 8) {
    size_t i = 0;
    for (; count - i > 8; i += 8) {
      const __m128i lanes = ToLanes<kBigEndian>(Load16(units + 2 * i));
      Store8(out + i, _mm_packus_epi16(lanes, lanes));
      if (const unsigned other = OtherUnits(lanes, 8)) return At(i, other, 2);
    }
    i = count - 8;
    const __m128i lanes = ToLanes<kBigEndian>(Load16(units + 2 * i));
    Store8(out + i, _mm_packus_epi16(lanes, lanes));
    if (const unsigned other = OtherUnits(lanes, 8)) return At(i, other, 2);
    return count;
  }
  if (count >= 4) {
    const size_t last = count - 4;
    const __m128i first = ToLanes<kBigEndian>(Load8(units));
    const __m128i second = ToLanes<kBigEndian>(Load8(units + 2 * last));
    Store4(out, _mm_packus_epi16(first, first));
    if (const unsigned other = OtherUnits(first, 4)) return At(0, other, 2);
    Store4(out + last, _mm_packus_epi16(second, second));
    if (const unsigned other = OtherUnits(second, 4)) return At(last, other, 2);
    return count;
  }
  size_t i = 0;
  for (; i < count; ++i) {
    const unsigned char* p = units + 2 * i;
    const unsigned unit = kBigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    if (unit - 1 >= 0x7F) break;
    out[i] = static_cast<char>(unit);
  }
  return i;
}

}  // namespace lexiport::platform
