// Pinyin initials: the first letter of every ASCII letter run of a code, joined by apostrophes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexiport {

namespace pinyin_detail {

#if defined(__SSE2__)
// Bit i for every byte i of `bytes` that is an ASCII letter. Bytes 80-FF are negative as signed
// bytes and stay so with bit 5 set: they are never letters.
inline uint32_t LetterBits(__m128i bytes) {
  const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  return static_cast<uint32_t>(_mm_movemask_epi8(letter));
}

inline __m128i LoadBytes(const char* p, size_t bytes) {
  if (bytes == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (bytes == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_cvtsi32_si128(word);
}

// The letter bits of a code of 4 to 32 bytes, from two loads of one size that overlap: nothing
// outside the code is read.
inline uint32_t CodeLetters(const char* code, size_t length) {
  const size_t half = length >= 16 ? 16 : length >= 8 ? 8 : 4;
  const size_t last = length - half;
  return LetterBits(LoadBytes(code, half)) | LetterBits(LoadBytes(code + last, half)) << last;
}
#endif

}  // namespace pinyin_detail

// Writes the initials of `code` to `out`, which holds code.size() bytes; returns their length.
// Inline: the pinyin binder runs it for every line.
inline size_t PinyinInitials(std::string_view code, char* const begin) {
  char* out = begin;
#if defined(__SSE2__)
  if (code.size() >= 4 && code.size() <= 32) {
    // A byte is emitted where a letter run starts or ends: the letter itself, or an apostrophe
    // for the non-letter after a run.
    const uint64_t letters = pinyin_detail::CodeLetters(code.data(), code.size());
    for (uint64_t changes = (letters ^ letters << 1) & ((uint64_t{1} << code.size()) - 1);
         changes != 0; changes &= changes - 1) {
      const auto at = static_cast<size_t>(std::countr_zero(changes));
      *out++ = (letters >> at & 1) != 0 ? code[at] : '\'';
    }
    return static_cast<size_t>(out - begin);
  }
#endif
  // A run starts where a letter follows a non-letter (or the start of the code) and ends where a
  // non-letter follows a letter; every such change emits one byte. Written without a branch, as
  // the run lengths of real codes defeat branch prediction; the byte stored at `out` never lies
  // past the current one, so the store that is not kept stays inside the string.
  bool previousIsLetter = false;
  for (const char byte : code) {
    // ASCII letters only; each byte of a multi-byte character is a non-letter.
    const bool letter =
        static_cast<unsigned>((static_cast<unsigned char>(byte) | 0x20u) - 'a') < 26u;
    *out = letter ? byte : '\'';
    out += letter != previousIsLetter;
    previousIsLetter = letter;
  }
  return static_cast<size_t>(out - begin);
}

// The same for a code of fewer than 64 bytes whose ASCII letters are the bits of `letters` (bit i
// for byte i; bits from code.size() on are ignored). The byte after the code must be readable, and
// `out` must hold 8 bytes and code.size() bytes. The initials of up to four runs sit at fixed
// places, a letter at every even one and an apostrophe at every odd one, so they are written
// without a branch: the number of runs of real codes defeats branch prediction. Always inline:
// the pinyin line loop keeps the code in registers.
[[gnu::always_inline]] inline size_t PinyinInitialsOfLetters(std::string_view code,
                                                             uint64_t letters, char* const out) {
  const size_t length = code.size();
  const uint64_t end = uint64_t{1} << length;
  letters &= end - 1;
  uint64_t starts = letters & ~(letters << 1);
  const char* const text = code.data();
  std::memcpy(out, "''''''''", 8);
  size_t runs = 0;
  for (size_t run = 0; run < 4; ++run) {
    // Past the last run the byte after the code is read, and written where no initial is kept.
    out[2 * run] = text[__builtin_ctzll(starts | end)];
    runs += starts != 0;
    starts &= starts - 1;
  }
  if (starts != 0) [[unlikely]] {
    return PinyinInitials(code, out);
  }
  // An apostrophe follows the last run when something other than a letter ends the code.
  const size_t closed = letters != 0 && (letters & end >> 1) == 0;
  return 2 * runs - (runs != 0) + closed;
}

// Replaces `initials` with the initials of `code` (ni'hao gives n'h, ni3hao3 gives n'h').
void PinyinInitials(std::string_view code, std::string& initials);

// The same, as a new string.
std::string PinyinInitials(std::string_view code);

}  // namespace lexiport
