// The input text as UTF-8 lines, whatever its encoding, read in windows from the platform seam.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lexiport.h"
#include "platform/platform.h"
#include "text/encoding.h"

namespace lexiport {

// How the text's units become UTF-8.
enum TextKind : int32_t {
  Ansi = 0,   // bytes in the system's ANSI code page
  Utf8 = 1,   // UTF-8 bytes
  Utf16 = 2,  // 16-bit units
};

// Messages written to standard output when the import's open fails, as code page 936 bytes and
// one LF: the file cannot be opened; it cannot be mapped (sized); its head cannot be read.
inline constexpr char kOpenFailedMessage[] =
    "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC\xA3\xA1\x0A";
inline constexpr char kMappingFailedMessage[] =
    "\xC4\xDA\xB4\xE6\xD3\xB3\xC9\xE4\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA3\xA1\x0A";
inline constexpr char kViewFailedMessage[] =
    "\xBB\xF1\xC8\xA1\xCE\xC4\xBC\xFE\xD6\xB8\xD5\xEB\xCD\xB7\xCE\xBB\xD6\xC3\xCA\xA7\xB0\xDC\xA3"
    "\xA1\x0A";

// Lines longer than this many units are skipped: never held whole, they yield no record. UTF-8
// lines are bound as they stand; converted lines must fit the 32-bit counts of the conversion.
inline constexpr uint64_t kLongestUtf8Line = INT32_MAX - 1;
inline constexpr uint64_t kLongestConvertedLine = INT32_MAX / 3;

// Bytes of the file one window holds, unless a longer line makes it grow.
inline constexpr size_t kWindowBytes = size_t{256} << 10;

enum class LineStatus {
  Line,   // a line was read
  End,    // the text has no further line
  Failed  // the file could not be read, or changed: see TextCursor::failure
};

// Lines shorter than this many bytes give their separators as the bits of one mask.
inline constexpr size_t kMaskedLineBytes = 64;

// One line as the binders take it. Valid until the next read from the cursor.
struct TextLine {
  std::string_view text;  // UTF-8, without its line end; empty when skipped
  // The separator bytes of `text`: with separatorsInMask, bit i of separatorMask is set when byte
  // i is one (the line is shorter than kMaskedLineBytes); else their offsets, in order.
  uint64_t separatorMask = 0;
  bool separatorsInMask = false;
  const uint32_t* separators = nullptr;
  uint32_t separatorCount = 0;
  bool holdsNul = false;  // `text` holds a 00 byte (UTF-8 text only; converted lines end there)
  // With separatorsInMask and the cursor's lettersInMasks: bit i set when byte i is an ASCII
  // letter.
  uint64_t letterMask = 0;
  bool skipped = false;  // longer than the limit above: not held
  uint64_t units = 0;    // the line's units in the file (bytes, or 16-bit units)
};

// Offsets of separator bytes, growing to the most a line needs and kept from line to line.
struct SeparatorOffsets {
  std::unique_ptr<uint32_t[]> data;
  size_t count = 0;
  size_t capacity = 0;
  void Grow(size_t needed);
};

// An open input text and its read position. Fields are the cursor's own; read the public ones
// after a successful open.
struct TextCursor {
  // Set before the open to read in smaller windows (tests); a line longer grows its window.
  size_t windowBytes = kWindowBytes;
  // Set before the open to skip shorter lines than the kind's limit (tests); 0 keeps the limit.
  uint64_t longestLine = 0;
  // The byte that cuts fields: set before the line loop (after FirstLineSeparator).
  char separator = '\t';

  platform::InputFile input;
  platform::FileFailure failure;  // why the open or a read failed
  EncodingLabel encoding;         // "utf8bom", ...; empty while closed
  TextKind kind = Utf8;
  bool bigEndian = false;
  uint32_t byteOrderMark = 0;  // bytes skipped at the start
  uint64_t fileSize = 0;
  uint64_t textEnd = 0;  // file offset where the text ends (an odd last byte of 16-bit text is cut)

  // The window: the file's bytes [windowOffset, windowOffset + windowLength) at `window`.
  const uint8_t* window = nullptr;
  uint64_t windowOffset = 0;
  size_t windowLength = 0;
  size_t position = 0;  // where the next line starts, from `window`
  std::unique_ptr<uint8_t[]> storage;
  size_t storageBytes = 0;

  // Line ends, separators and 00 bytes of the 64 window bytes from `masksAt` (bit i: byte
  // masksAt + i), found once for the lines that start there; kNoMasks when none are held.
  static constexpr size_t kNoMasks = SIZE_MAX / 2;
  size_t masksAt = kNoMasks;
  uint64_t endMask = 0;
  uint64_t separatorBits = 0;
  uint64_t nulMask = 0;
  // ASCII letters of the same 64 bytes, found only with lettersInMasks (the pinyin binder's).
  uint64_t letterBits = 0;
  bool lettersInMasks = false;
  // Bytes 80-FF of the same 64 bytes, found only in ANSI text (for its short-line decoding).
  uint64_t highBits = 0;

  SeparatorOffsets offsets;
  std::unique_ptr<platform::AnsiConverter> ansi;
  // The converter's table of pairs where it has one (AnsiConverter::Utf8Pairs), for short lines.
  const uint32_t* ansiPairs = nullptr;
  // The UTF-8 form of the current line, for converted kinds: of a line shorter than
  // kMaskedLineBytes units in the array (three bytes a unit and two blocks to spare), else in
  // the string.
  char shortConverted[5 * kMaskedLineBytes];
  std::string converted;
  // The converter's code page, 0 for the system's ANSI one; last, so the hot fields keep their
  // places.
  uint32_t codePage = 0;
};

// Opens the file and chooses its reading: `encoding` DETECT labels it from its first 512 bytes,
// any other value forces the kind (and byte order), skipping a byte-order mark of its own. Returns
// the TextKind, or -1 (cannot open), -2 (cannot size: empty, no size, too large), -3 (the head
// cannot be read), with the reason in `cursor.failure`; with `messages` the failure's message goes
// to standard output. An open cursor is closed first.
int32_t OpenText(TextCursor& cursor, const LexiportChar* path, platform::FileAccess access,
                 LexiportEncoding encoding, bool messages);

// Releases the file; nothing on a closed cursor.
void CloseText(TextCursor& cursor);

// The next line in UTF-8, for the cursor's kind `kKind`: one LF, CR or any two of them in a row
// end a line, and an empty line that reaches the end of the text is the end. Every line also gets
// its separators (`cursor.separator`) and, UTF-8 lines, whether they hold a 00 byte. NextLine
// takes a short UTF-8 line whose masks are already there inline, and calls NextLineInFull for
// the rest.
template <TextKind kKind>
LineStatus NextLineInFull(TextCursor& cursor, TextLine& line);

// Bit i of each mask stands for byte p[i] of the 64 at p, all of which must be readable.
struct BlockMasks {
  uint64_t ends = 0;        // CR or LF
  uint64_t separators = 0;  // the separator
  uint64_t nuls = 0;        // 00
  uint64_t highs = 0;       // 80-FF, with kHighBytes
};

template <bool kHighBytes = false>
[[gnu::always_inline]] inline BlockMasks ScanBlock64(const uint8_t* p, uint8_t separator) {
  BlockMasks masks;
#if defined(__SSE2__)
  // Unrolled, each mask put together in a general register: a loop over the four blocks gets
  // its masks merged through memory.
  const __m128i lf = _mm_set1_epi8(0x0A);
  const __m128i cr = _mm_set1_epi8(0x0D);
  const __m128i sep = _mm_set1_epi8(static_cast<char>(separator));
  const __m128i zero = _mm_setzero_si128();
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  const auto bits = [](__m128i hits) {
    return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(hits))};
  };
  const auto ends = [&](__m128i block) {
    return bits(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr)));
  };
  const auto seps = [&](__m128i block) { return bits(_mm_cmpeq_epi8(block, sep)); };
  masks.ends = ends(b0) | ends(b1) << 16 | ends(b2) << 32 | ends(b3) << 48;
  masks.separators = seps(b0) | seps(b1) << 16 | seps(b2) << 32 | seps(b3) << 48;
  if constexpr (kHighBytes)
    masks.highs = bits(b0) | bits(b1) << 16 | bits(b2) << 32 | bits(b3) << 48;
  // A 00 byte is rare: one test for the whole block, the mask only when there is one.
  const __m128i low = _mm_min_epu8(_mm_min_epu8(b0, b1), _mm_min_epu8(b2, b3));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(low, zero)) != 0) [[unlikely]] {
    const auto nuls = [&](__m128i block) { return bits(_mm_cmpeq_epi8(block, zero)); };
    masks.nuls = nuls(b0) | nuls(b1) << 16 | nuls(b2) << 32 | nuls(b3) << 48;
  }
#else
  for (unsigned i = 0; i < 64; ++i) {
    masks.ends |= uint64_t{(p[i] == 0x0A || p[i] == 0x0D)} << i;
    masks.separators |= uint64_t{p[i] == separator} << i;
    masks.nuls |= uint64_t{p[i] == 0} << i;
    if constexpr (kHighBytes) masks.highs |= uint64_t{p[i] >= 0x80} << i;
  }
#endif
  return masks;
}

// Bit i for every byte p[i] of the 64 at p that is an ASCII letter; all 64 must be readable.
[[gnu::always_inline]] inline uint64_t LetterBlock64(const uint8_t* p) {
#if defined(__SSE2__)
  // Folded to lower case and moved by 1F, the letters a-z are the bytes 80-99 and no others: one
  // signed comparison.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i shift = _mm_set1_epi8(0x1F);
  const __m128i limit = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const auto bits = [&](size_t at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i moved = _mm_add_epi8(_mm_or_si128(block, fold), shift);
    return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi8(moved, limit)))};
  };
  return bits(0) | bits(16) << 16 | bits(32) << 32 | bits(48) << 48;
#else
  uint64_t letters = 0;
  for (unsigned i = 0; i < 64; ++i) {
    letters |= uint64_t{static_cast<unsigned>((p[i] | 0x20u) - 'a') < 26u} << i;
  }
  return letters;
#endif
}

// The length of a converted line of fewer than kMaskedLineBytes bytes at `text`, up to its first
// 00 byte, and the mask of its separators. The blocks that hold the line are read whole: `text`
// must have 64 readable bytes.
inline size_t CutMasked(const char* text, size_t length, char separator, uint64_t& separators) {
  uint64_t seps = 0;
  uint64_t nuls = 0;
#if defined(__SSE2__)
  const __m128i sep = _mm_set1_epi8(separator);
  const __m128i zero = _mm_setzero_si128();
  for (size_t i = 0; i < length; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    seps |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, sep)))} << i;
    nuls |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)))} << i;
  }
#else
  for (size_t i = 0; i < length; ++i) {
    seps |= uint64_t{text[i] == separator} << i;
    nuls |= uint64_t{text[i] == 0} << i;
  }
#endif
  const uint64_t inLine = (uint64_t{1} << length) - 1;
  nuls &= inLine;
  const size_t cut = nuls != 0 ? static_cast<size_t>(std::countr_zero(nuls)) : length;
  separators = seps & ((uint64_t{1} << cut) - 1);
  return cut;
}

// The separators of a converted line of fewer than kMaskedLineBytes bytes that holds no 00 byte
// (the conversion of bytes without one makes none). All 64 bytes at `text` are read, in four blocks
// without a branch.
inline uint64_t MaskedSeparators(const char* text, size_t length, char separator) {
  uint64_t seps = 0;
#if defined(__SSE2__)
  const __m128i sep = _mm_set1_epi8(separator);
  const auto bits = [&](size_t at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, sep)))};
  };
  seps = bits(0) | bits(16) << 16 | bits(32) << 32 | bits(48) << 48;
#else
  for (size_t i = 0; i < length; ++i) seps |= uint64_t{text[i] == separator} << i;
#endif
  return seps & ((uint64_t{1} << length) - 1);
}

// A line of 8-bit text as the masks give it.
struct MaskedLine {
  const uint8_t* bytes = nullptr;
  unsigned length = 0;
  uint64_t separatorMask = 0;
  uint64_t letterMask = 0;  // with the cursor's lettersInMasks
  uint64_t highMask = 0;    // bytes 80-FF, with kHighBytes
  bool nul = false;
};

// The next line of 8-bit text from the masks of the 64 bytes that hold its start, when its end
// and the byte after it (a CR may be followed by an LF) lie among them; the masks are found again
// from the line's start when they do not reach that far. False, with nothing moved, for a line
// that needs the full search: one of 63 bytes or more, or one within 64 bytes of the window's
// end, or a cursor past its window. The masks of one block serve the two or three lines it holds.
// kHighBytes (ANSI text, every call on its cursor) gives the bytes 80-FF as well.
// Always inline: the line loops keep the masks in registers.
template <bool kHighBytes = false>
[[gnu::always_inline]] inline bool TakeMaskedLine(TextCursor& cursor, MaskedLine& line) {
  for (bool scanned = false;; scanned = true) {
    const size_t skip = cursor.position - cursor.masksAt;
    if (skip < 64) [[likely]] {
      const uint64_t ends = cursor.endMask >> skip;
      const auto length = static_cast<unsigned>(std::countr_zero(ends | uint64_t{1} << 63));
      // Any two line-end bytes in a row are one line end. An empty line whose end reaches the
      // end of the masks may end the text there, which only the full way can tell.
      const unsigned advance = length + 1 < 64 - skip
                                   ? length + 1 + static_cast<unsigned>(ends >> (length + 1) & 1)
                                   : 64;
      if (advance < 64 - skip || (length != 0 && length + 1 < 64 - skip)) [[likely]] {
        const uint64_t before = (uint64_t{1} << length) - 1;
        line.bytes = cursor.window + cursor.position;
        line.length = length;
        line.separatorMask = cursor.separatorBits >> skip & before;
        line.letterMask = cursor.letterBits >> skip;
        if constexpr (kHighBytes) line.highMask = cursor.highBits >> skip & before;
        line.nul = (cursor.nulMask >> skip & before) != 0;
        cursor.position += advance;
        return true;
      }
    }
    if (scanned || cursor.position > cursor.windowLength ||
        cursor.windowLength - cursor.position < 64) {
      return false;
    }
    const BlockMasks masks = ScanBlock64<kHighBytes>(cursor.window + cursor.position,
                                                     static_cast<uint8_t>(cursor.separator));
    cursor.masksAt = cursor.position;
    cursor.endMask = masks.ends;
    cursor.separatorBits = masks.separators;
    cursor.nulMask = masks.nuls;
    if constexpr (kHighBytes) {
      // The letters of converted text are found in its UTF-8 form.
      cursor.highBits = masks.highs;
    } else if (cursor.lettersInMasks) {
      cursor.letterBits = LetterBlock64(cursor.window + cursor.position);
    }
  }
}

// Window bytes a short 16-bit line needs past its start: its 32 units at most, the unit after its
// end, and the last block of 8 units read whole.
inline constexpr size_t kShortUnitLineReach = 2 * 32 + 16;

#if defined(__SSE2__)
// The window from the cursor's position when `reach` bytes of it are there, else null.
inline const uint8_t* WindowAhead(const TextCursor& cursor, size_t reach) {
  if (cursor.position > cursor.windowLength || cursor.windowLength - cursor.position < reach) {
    return nullptr;
  }
  return cursor.window + cursor.position;
}

// Units in the text's byte order as native 16-bit lanes.
template <bool kBigEndian>
inline __m128i UnitLanes(__m128i raw) {
  return kBigEndian ? _mm_or_si128(_mm_slli_epi16(raw, 8), _mm_srli_epi16(raw, 8)) : raw;
}

// The unit at `p`, in the text's byte order.
template <bool kBigEndian>
inline unsigned UnitAt(const uint8_t* p) {
  return kBigEndian ? unsigned{p[0]} << 8 | p[1] : unsigned{p[1]} << 8 | p[0];
}

// The next line of 16-bit text when it is shorter than 32 units and its UTF-8 form shorter than a
// block: found, converted into the cursor's buffer and cut in one pass over blocks of 8 units.
// ASCII units go a block at a time, the others one by one up to the next ASCII unit. False, with
// nothing moved, for any other line, and for one that holds a 0000 unit or a surrogate: the full
// way takes those.
template <bool kBigEndian>
inline bool TakeShortUnitLineIn(TextCursor& cursor, TextLine& line) {
  const uint8_t* const start = WindowAhead(cursor, kShortUnitLineReach);
  if (start == nullptr) return false;
  char* const out = cursor.shortConverted;
  // x86 loads little-endian: the big-endian units 000A and 000D read as 0A00 and 0D00.
  const __m128i lf = _mm_set1_epi16(static_cast<short>(kBigEndian ? 0x0A00 : 0x000A));
  const __m128i cr = _mm_set1_epi16(static_cast<short>(kBigEndian ? 0x0D00 : 0x000D));
  const __m128i sep = _mm_set1_epi8(cursor.separator);
  const auto unitAt = [start](unsigned i) { return UnitAt<kBigEndian>(start + 2 * i); };
  uint64_t separators = 0;
  unsigned i = 0;  // units taken
  size_t o = 0;    // bytes written
  for (;;) {
    if (i >= 32 || o >= kMaskedLineBytes) return false;
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 2 * i));
    const __m128i lanes = UnitLanes<kBigEndian>(raw);
    // Units 0001-007F, moved by 7FFF to the lowest signed values, are the ASCII ones; each unit
    // sets two bits of a mask.
    const __m128i ascii = _mm_cmplt_epi16(_mm_add_epi16(lanes, _mm_set1_epi16(0x7FFF)),
                                          _mm_set1_epi16(static_cast<short>(0x807F)));
    const auto ends = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(raw, lf), _mm_cmpeq_epi16(raw, cr))));
    const unsigned stops = (~static_cast<unsigned>(_mm_movemask_epi8(ascii)) & 0xFFFF) | ends;
    const __m128i bytes = _mm_packus_epi16(lanes, lanes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), bytes);
    const unsigned run = stops != 0 ? static_cast<unsigned>(std::countr_zero(stops)) / 2 : 8;
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, sep)));
    separators |= uint64_t{hits & ((1u << run) - 1)} << o;
    i += run;
    o += run;
    if (run == 8) continue;
    if ((ends >> (2 * run) & 1) != 0) break;
    // Units past ASCII, up to the next ASCII one (a line end among them).
    for (;;) {
      const unsigned c = unitAt(i);
      if (c < 0x80) {
        if (c == 0) return false;
        break;
      }
      if (c < 0x800) {
        out[o] = static_cast<char>(0xC0 | c >> 6);
        out[o + 1] = static_cast<char>(0x80 | (c & 0x3F));
        o += 2;
      } else {
        if ((c & 0xF800) == 0xD800) return false;
        out[o] = static_cast<char>(0xE0 | c >> 12);
        out[o + 1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out[o + 2] = static_cast<char>(0x80 | (c & 0x3F));
        o += 3;
      }
      if (++i >= 32) return false;
    }
  }
  if (o >= kMaskedLineBytes) return false;
  if (cursor.longestLine != 0 && i > cursor.longestLine) return false;
  line.text = {out, o};
  line.separatorMask = separators;
  line.separatorsInMask = true;
  line.holdsNul = false;
  line.skipped = false;
  line.units = i;
  // The unit after the line end is in the window: any two line-end units in a row are one end.
  const unsigned after = unitAt(i + 1);
  cursor.position += 2 * i + 2 + (after == 0x0A || after == 0x0D ? 2 : 0);
  return true;
}
#endif

// Window bytes the one-step way needs past a line's start: its 32 units read whole, and the ASCII
// units after its run narrowed in blocks of 16 from as late as its 31st.
inline constexpr size_t kOneStepUnitLineReach = 2 * 32 + 32;

// The next line of 16-bit text in one step, when it is shorter than 32 units and holds ASCII
// units around one run of at most four that are each three bytes of UTF-8 (a code, a word of
// Chinese characters, a weight), with no branch on the run's place or length. The 32 units are
// narrowed to bytes, which give the line's end and separators; the run is encoded four units at
// once. False, with nothing moved, for any other line: the way by blocks takes those.
template <bool kBigEndian>
inline bool TakeOneStepUnitLine(TextCursor& cursor, TextLine& line) {
  const uint8_t* const start = WindowAhead(cursor, kOneStepUnitLineReach);
  if (start == nullptr) return false;
  char* const out = cursor.shortConverted;
  const auto lanes = [start](unsigned unit) {
    return UnitLanes<kBigEndian>(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 2 * unit)));
  };
  // Narrowed with signed saturation, 0001-007F stay themselves, 0080-00FF too, 0100-7FFF become
  // FF and 0000 and 8000-FFFF become 00: a byte 01-7F is the ASCII unit it was.
  const auto narrow = [&lanes](unsigned unit) {
    return _mm_packus_epi16(lanes(unit), lanes(unit + 8));
  };
  const __m128i low = narrow(0);
  const __m128i high = narrow(16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), high);
  const __m128i lf = _mm_set1_epi8(0x0A);
  const __m128i cr = _mm_set1_epi8(0x0D);
  const __m128i sep = _mm_set1_epi8(cursor.separator);
  const __m128i zero = _mm_setzero_si128();
  const auto bits = [](__m128i hits) { return static_cast<uint32_t>(_mm_movemask_epi8(hits)); };
  const auto both = [&bits](__m128i first, __m128i second) {
    return bits(first) | bits(second) << 16;
  };
  const uint32_t ends = both(_mm_or_si128(_mm_cmpeq_epi8(low, lf), _mm_cmpeq_epi8(low, cr)),
                             _mm_or_si128(_mm_cmpeq_epi8(high, lf), _mm_cmpeq_epi8(high, cr)));
  if (ends == 0) return false;
  const auto length = static_cast<unsigned>(std::countr_zero(ends));
  const uint32_t inLine = (uint32_t{1} << length) - 1;
  const uint32_t other =
      (both(low, high) | both(_mm_cmpeq_epi8(low, zero), _mm_cmpeq_epi8(high, zero))) & inLine;
  const uint32_t separators = both(_mm_cmpeq_epi8(low, sep), _mm_cmpeq_epi8(high, sep)) & inLine;
  const unsigned runStart = other != 0 ? static_cast<unsigned>(std::countr_zero(other)) : length;
  const auto runUnits = static_cast<unsigned>(std::countr_zero(~(other >> runStart)));
  const unsigned runEnd = runStart + runUnits;
  // The run's four units (those past it are read, not taken) must each be 0800-D7FF or E000-FFFF.
  const __m128i units = UnitLanes<kBigEndian>(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(start + 2 * runStart)));
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i outside = _mm_or_si128(
      _mm_cmplt_epi16(_mm_xor_si128(units, bias), _mm_set1_epi16(static_cast<short>(0x8800))),
      _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800))),
                      _mm_set1_epi16(static_cast<short>(0xD800))));
  const uint32_t refused = bits(outside) & ((uint32_t{1} << (2 * std::min(runUnits, 4u))) - 1);
  const unsigned tail = length - runEnd;
  const unsigned written = runStart + 3 * runUnits + tail;
  if (((other >> runEnd) | refused | static_cast<uint32_t>(runUnits > 4) |
       static_cast<uint32_t>(written >= kMaskedLineBytes) |
       static_cast<uint32_t>(cursor.longestLine != 0 && length > cursor.longestLine)) != 0) {
    return false;
  }
  // E0 | c >> 12, 80 | (c >> 6 & 3F), 80 | (c & 3F): each unit as the low three bytes of a word,
  // stored four bytes at a time three apart.
  const __m128i six = _mm_set1_epi16(0x3F);
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 12), _mm_set1_epi16(0xE0));
  const __m128i middle =
      _mm_or_si128(_mm_and_si128(_mm_srli_epi16(units, 6), six), _mm_set1_epi16(0x80));
  const __m128i last = _mm_or_si128(_mm_and_si128(units, six), _mm_set1_epi16(0x80));
  const __m128i words = _mm_unpacklo_epi16(_mm_or_si128(lead, _mm_slli_epi16(middle, 8)), last);
  const auto storeWord = [out](size_t at, __m128i word) {
    const int32_t value = _mm_cvtsi128_si32(word);
    std::memcpy(out + at, &value, 4);
  };
  storeWord(runStart, words);
  storeWord(runStart + 3, _mm_srli_si128(words, 4));
  storeWord(runStart + 6, _mm_srli_si128(words, 8));
  storeWord(runStart + 9, _mm_srli_si128(words, 12));
  // The ASCII units after the run, narrowed again to their places.
  const unsigned o = runStart + 3 * runUnits;
  for (unsigned k = 0; k < tail; k += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + k), narrow(runEnd + k));
  }
  line.text = {out, written};
  line.separatorMask =
      uint64_t{separators & ((uint32_t{1} << runStart) - 1)} | uint64_t{separators >> runEnd} << o;
  line.separatorsInMask = true;
  line.holdsNul = false;
  line.skipped = false;
  line.units = length;
  // Any two line-end units in a row are one end.
  const unsigned after = UnitAt<kBigEndian>(start + 2 * length + 2);
  cursor.position += 2 * length + 2 + (after == 0x0A || after == 0x0D ? 2 : 0);
  return true;
}

inline bool TakeShortUnitLine(TextCursor& cursor, TextLine& line) {
#if defined(__SSE2__)
  if (cursor.bigEndian) {
    return TakeOneStepUnitLine<true>(cursor, line) || TakeShortUnitLineIn<true>(cursor, line);
  }
  return TakeOneStepUnitLine<false>(cursor, line) || TakeShortUnitLineIn<false>(cursor, line);
#else
  (void)cursor;
  (void)line;
  return false;
#endif
}

#if defined(__SSE2__)
// Window bytes a short code-page line needs past its start: its 64 bytes, and the ASCII bytes
// after its run of pairs copied in blocks of 16 from as late as its 63rd byte.
inline constexpr size_t kShortAnsiLineReach = 64 + 16;

// Decodes a code-page line of `length` bytes at `raw`, fewer than kMaskedLineBytes and none of
// them 00, with its bytes 80-FF and its separators given as the bits of `high` and `separators`,
// from the converter's table of pairs (AnsiConverter::Utf8Pairs) into `out`: its UTF-8 form and
// that form's separators. This way takes a line of ASCII bytes around one run of at most four
// pairs (a code, a word and a weight), with no branch on the run's place or length: the bytes
// are copied in blocks, the four pairs looked up in four steps. False, with `out` overwritten,
// for any other line, or one whose UTF-8 form is not shorter than a block: the converter takes
// those. The separators are ASCII, below any byte of a pair, so they keep their places in the
// ASCII bytes. `raw` must have kShortAnsiLineReach readable bytes, `out` 5 * 64 bytes of room.
inline bool DecodeShortAnsiLine(const uint32_t* pairs, const uint8_t* raw, unsigned length,
                                uint64_t high, uint64_t separators, char* out, size_t& written,
                                uint64_t& converted) {
  const auto load = [raw](unsigned at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + at));
  };
  const auto store = [out](size_t at, __m128i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), bytes);
  };
  // The bytes before the run, and the rest of the line when it has none.
  store(0, load(0));
  store(16, load(16));
  store(32, load(32));
  store(48, load(48));
  const unsigned runStart = high != 0 ? static_cast<unsigned>(std::countr_zero(high)) : length;
  const unsigned runBytes = static_cast<unsigned>(std::countr_zero(~(high >> runStart)));
  const unsigned runEnd = runStart + runBytes;
  const unsigned runPairs = runBytes / 2;
  if (((runBytes & 1) | static_cast<unsigned>(runPairs > 4) |
       static_cast<unsigned>((high >> runEnd) != 0)) != 0) {
    return false;
  }
  // Four pairs looked up whatever the run holds: the bytes past it index the table as well
  // (their first with its top bit dropped), and where the run ends is picked from `ends`. A pair
  // that is not one character counts 64 bytes (platform::kNotAPair), past any short line.
  uint32_t ends[5];
  uint32_t o = runStart;
  ends[0] = o;
  for (unsigned k = 0; k < 4; ++k) {
    uint16_t two;
    std::memcpy(&two, raw + runStart + 2 * k, 2);
    const uint32_t entry = pairs[static_cast<uint16_t>(two << 8 | two >> 8) & 0x7FFFu];
    std::memcpy(out + o, &entry, 4);
    o += entry >> 24;
    ends[k + 1] = o;
  }
  o = ends[runPairs];
  const unsigned tail = length - runEnd;
  if (o + tail >= kMaskedLineBytes) return false;
  // The bytes after the run: most lines have a few, a weight.
  store(o, load(runEnd));
  for (unsigned k = 16; k < tail; k += 16) store(o + k, load(runEnd + k));
  written = o + tail;
  converted = (separators & ((uint64_t{1} << runStart) - 1)) | (separators >> runEnd << o);
  return true;
}
#endif

// The letters of a short converted line, held at the start of the cursor's array.
inline uint64_t ConvertedLetters(const TextCursor& cursor) {
  static_assert(sizeof(cursor.shortConverted) >= 64);
  return LetterBlock64(reinterpret_cast<const uint8_t*>(cursor.shortConverted));
}

// Always inline: the driver's loop keeps the line's fields in registers.
template <TextKind kKind>
[[gnu::always_inline]] inline LineStatus NextLine(TextCursor& cursor, TextLine& line) {
  if constexpr (kKind == Utf16) {
    if (TakeShortUnitLine(cursor, line)) [[likely]] {
      if (cursor.lettersInMasks) line.letterMask = ConvertedLetters(cursor);
      return LineStatus::Line;
    }
  } else {
    MaskedLine masked;
    if (TakeMaskedLine<kKind == Ansi>(cursor, masked)) [[likely]] {
      line.units = masked.length;
      // Only tests set a limit this low.
      if (cursor.longestLine != 0 && masked.length > cursor.longestLine) [[unlikely]] {
        line.text = {};
        line.separatorsInMask = false;
        line.separatorCount = 0;
        line.holdsNul = false;
        line.skipped = true;
        return LineStatus::Line;
      }
      line.skipped = false;
      line.separatorsInMask = true;
      if constexpr (kKind == Utf8) {
        line.text = {reinterpret_cast<const char*>(masked.bytes), masked.length};
        line.separatorMask = masked.separatorMask;
        line.letterMask = masked.letterMask;
        line.holdsNul = masked.nul;
      } else {
#if defined(__SSE2__)
        if (cursor.ansiPairs != nullptr && !masked.nul &&
            cursor.window + cursor.windowLength - masked.bytes >=
                static_cast<ptrdiff_t>(kShortAnsiLineReach)) [[likely]] {
          size_t written = 0;
          uint64_t separators = 0;
          if (DecodeShortAnsiLine(cursor.ansiPairs, masked.bytes, masked.length, masked.highMask,
                                  masked.separatorMask, cursor.shortConverted, written, separators))
              [[likely]] {
            line.text = {cursor.shortConverted, written};
            line.separatorMask = separators;
            line.holdsNul = false;
            if (cursor.lettersInMasks) line.letterMask = ConvertedLetters(cursor);
            return LineStatus::Line;
          }
        }
#endif
        size_t written = 0;
        if (!cursor.ansi->Convert(reinterpret_cast<const char*>(masked.bytes), masked.length,
                                  cursor.shortConverted, written)) {
          written = 0;
        }
        line.holdsNul = false;
        if (written < kMaskedLineBytes && !masked.nul) [[likely]] {
          line.text = {cursor.shortConverted, written};
          line.separatorMask = MaskedSeparators(cursor.shortConverted, written, cursor.separator);
          if (cursor.lettersInMasks) line.letterMask = ConvertedLetters(cursor);
          return LineStatus::Line;
        }
        if (written < kMaskedLineBytes) {
          line.text = {cursor.shortConverted, CutMasked(cursor.shortConverted, written,
                                                        cursor.separator, line.separatorMask)};
          if (cursor.lettersInMasks) line.letterMask = ConvertedLetters(cursor);
          return LineStatus::Line;
        }
        // Longer once converted: the full way takes the line again and cuts it by offsets.
        cursor.position = static_cast<size_t>(masked.bytes - cursor.window);
        cursor.masksAt = TextCursor::kNoMasks;
        return NextLineInFull<kKind>(cursor, line);
      }
      return LineStatus::Line;
    }
  }
  return NextLineInFull<kKind>(cursor, line);
}

// The same, choosing by the cursor's kind (for callers outside the hot loop).
LineStatus NextLineAnyKind(TextCursor& cursor, TextLine& line);

// Reads the first line and gives its first tab, space or "=" (tab when it holds none), then
// rewinds. ANSI and UTF-8 lines are searched in their bytes, UTF-16 lines up to their first 0000.
LineStatus FirstLineSeparator(TextCursor& cursor, char& separator);

// Back to the first line of the text.
void RewindText(TextCursor& cursor);

// False, with LEXIPORT_FILE_CHANGED in `failure`, when the file is no longer as it was opened.
bool TextUnchanged(TextCursor& cursor);

// Text bytes read so far and in all (the byte-order mark not counted).
uint64_t TextBytesRead(const TextCursor& cursor);
uint64_t TextBytesTotal(const TextCursor& cursor);

// Closes a cursor when it goes out of scope.
class TextCloser {
 public:
  explicit TextCloser(TextCursor& cursor) : cursor_(cursor) {}
  ~TextCloser() { CloseText(cursor_); }
  TextCloser(const TextCloser&) = delete;
  TextCloser& operator=(const TextCloser&) = delete;

 private:
  TextCursor& cursor_;
};

}  // namespace lexiport
