// The text cursor: windows over the file, one SSE2 pass per line for its end, separators and 00.
#include "text/text_cursor.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "import/field_separator.h"

namespace lexiport {
namespace {

constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;

template <size_t N>
void WriteMessage(const char (&message)[N]) {
  platform::WriteStandardOutput(message, N - 1);  // the bytes up to and including the LF
}

inline bool IsLineEnd8(uint8_t byte) { return byte == kLf || byte == kCr; }

inline uint16_t LoadUnit(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                   : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline bool IsLineEnd16(const uint8_t* p, bool bigEndian) {
  const uint16_t unit = LoadUnit(p, bigEndian);
  return unit == kLf || unit == kCr;
}

// The first CR or LF of 8-bit text in [p, end), or end. With kOffsets, every `separator` before
// it is added to `offsets` (from `lineStart`) and a 00 before it sets `nul`: one pass finds all
// three. Loads never reach past end: the last partial block is read byte by byte.
template <bool kOffsets>
const uint8_t* ScanLine8(const uint8_t* lineStart, const uint8_t* p, const uint8_t* end,
                         uint8_t separator, SeparatorOffsets& offsets, bool& nul) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i sep = _mm_set1_epi8(static_cast<char>(separator));
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto ends = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr))));
    if constexpr (kOffsets) {
      auto seps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, sep)));
      auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
      if (ends != 0) {
        const unsigned before = (ends & (0u - ends)) - 1;  // the bits in front of the line end
        seps &= before;
        nuls &= before;
      }
      nul |= nuls != 0;
      if (seps != 0) {
        if (offsets.count + 16 > offsets.capacity) offsets.Grow(offsets.count + 16);
        const auto from = static_cast<uint32_t>(p - lineStart);
        uint32_t* out = offsets.data.get() + offsets.count;
        do {
          *out++ = from + static_cast<uint32_t>(std::countr_zero(seps));
          seps &= seps - 1;
        } while (seps != 0);
        offsets.count = static_cast<size_t>(out - offsets.data.get());
      }
    }
    if (ends != 0) return p + std::countr_zero(ends);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const uint8_t byte = *p;
    if (IsLineEnd8(byte)) return p;
    if constexpr (kOffsets) {
      if (byte == static_cast<uint8_t>(separator)) {
        if (offsets.count == offsets.capacity) offsets.Grow(offsets.count + 1);
        offsets.data[offsets.count++] = static_cast<uint32_t>(p - lineStart);
      } else if (byte == 0) {
        nul = true;
      }
    }
  }
  return end;
}

// The first 000A or 000D unit in [p, end), or end; p and end lie a whole number of units apart.
const uint8_t* ScanLine16(const uint8_t* p, const uint8_t* end, bool bigEndian) {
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

// Offsets of `separator` in a converted line, which ends at its first 00 byte: returns the
// length up to that byte.
size_t CutConverted(const char* text, size_t length, char separator, SeparatorOffsets& offsets) {
  offsets.count = 0;
  const auto* const start = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* p = start;
  const uint8_t* const end = start + length;
#if defined(__SSE2__)
  const __m128i sep = _mm_set1_epi8(separator);
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto seps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, sep)));
    const auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
    if (nuls != 0) seps &= (nuls & (0u - nuls)) - 1;
    if (seps != 0) {
      if (offsets.count + 16 > offsets.capacity) offsets.Grow(offsets.count + 16);
      const auto from = static_cast<uint32_t>(p - start);
      do {
        offsets.data[offsets.count++] = from + static_cast<uint32_t>(std::countr_zero(seps));
        seps &= seps - 1;
      } while (seps != 0);
    }
    if (nuls != 0) return static_cast<size_t>(p - start) + std::countr_zero(nuls);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == 0) break;
    if (*p == static_cast<uint8_t>(separator)) {
      if (offsets.count == offsets.capacity) offsets.Grow(offsets.count + 1);
      offsets.data[offsets.count++] = static_cast<uint32_t>(p - start);
    }
  }
  return static_cast<size_t>(p - start);
}

// A line as it stands in the window.
struct RawLine {
  const uint8_t* bytes = nullptr;
  uint64_t units = 0;
  uint64_t separatorMask = 0;  // with `masked`: the separators of 8-bit text, bit i for byte i
  uint64_t letterMask = 0;     // with `masked` and the cursor's lettersInMasks: its ASCII letters
  bool nul = false;
  bool skipped = false;
  bool masked = false;
};

template <TextKind kKind>
constexpr size_t kUnitBytes = kKind == Utf16 ? 2 : 1;

template <TextKind kKind>
constexpr uint64_t kLongestLine = kKind == Utf8 ? kLongestUtf8Line : kLongestConvertedLine;

template <TextKind kKind>
uint64_t LongestLine(const TextCursor& cursor) {
  return cursor.longestLine != 0 ? std::min(cursor.longestLine, kLongestLine<kKind>)
                                 : kLongestLine<kKind>;
}

// Moves the line that starts at `position` to the front of the storage and reads on after it;
// the storage grows when the line fills more than half of it. False when the read failed or the
// file changed; at a short read of an unchanged file the text ends there.
bool Refill(TextCursor& cursor) {
  const size_t keep =
      cursor.windowLength > cursor.position ? cursor.windowLength - cursor.position : 0;
  const uint64_t keptOffset = cursor.windowOffset + cursor.position;
  if (keep > cursor.storageBytes / 2) {
    const size_t grown = std::max<size_t>(2 * cursor.storageBytes, 16);
    auto storage = std::make_unique_for_overwrite<uint8_t[]>(grown);
    if (keep != 0) std::memcpy(storage.get(), cursor.window + cursor.position, keep);
    cursor.storage = std::move(storage);
    cursor.storageBytes = grown;
  } else if (keep != 0 && cursor.position != 0) {
    std::memmove(cursor.storage.get(), cursor.window + cursor.position, keep);
  }
  cursor.window = cursor.storage.get();
  cursor.masksAt = TextCursor::kNoMasks;
  cursor.windowOffset = keptOffset;
  cursor.windowLength = keep;
  cursor.position = 0;

  const uint64_t from = keptOffset + keep;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(
      cursor.storageBytes - keep, cursor.textEnd > from ? cursor.textEnd - from : 0));
  if (want == 0) return true;
  const int64_t got =
      platform::ReadInput(cursor.input, from, cursor.storage.get() + keep, want, cursor.failure);
  if (got < 0) return false;
  cursor.windowLength = keep + static_cast<size_t>(got);
  if (static_cast<size_t>(got) < want) {
    // Shorter than the size taken at the open: either another program cut the file, or it never
    // held what its size said.
    if (!TextUnchanged(cursor)) return false;
    cursor.textEnd = cursor.windowOffset + cursor.windowLength;
  }
  return true;
}

// The next line in the window, reading on as needed. With kOffsets (UTF-8 text) its separators
// and 00 bytes are found in the same pass.
template <TextKind kKind, bool kOffsets>
[[gnu::noinline]] LineStatus TakeLineAcrossWindows(TextCursor& cursor, RawLine& raw) {
  constexpr size_t kUnit = kUnitBytes<kKind>;
  raw = RawLine{};
  if constexpr (kOffsets) cursor.offsets.count = 0;
  size_t scanned = 0;         // bytes of the line already looked at, from `position`
  uint64_t skippedUnits = 0;  // units of a skipped line given up so far
  // After a rewind past a window that moved on, the head is read again first.
  if (cursor.position > cursor.windowLength && !Refill(cursor)) return LineStatus::Failed;
  for (;;) {
    const uint8_t* const start = cursor.window + cursor.position;
    const size_t available = cursor.windowLength - cursor.position;
    const uint8_t* const end = start + (kUnit == 2 ? available & ~size_t{1} : available);
    const uint8_t* stop;
    if constexpr (kKind == Utf16) {
      stop = ScanLine16(start + scanned, end, cursor.bigEndian);
    } else if constexpr (kOffsets) {
      if (raw.skipped) {
        stop = ScanLine8<false>(start, start + scanned, end, 0, cursor.offsets, raw.nul);
      } else {
        stop = ScanLine8<true>(start, start + scanned, end, static_cast<uint8_t>(cursor.separator),
                               cursor.offsets, raw.nul);
      }
    } else {
      stop = ScanLine8<false>(start, start + scanned, end, 0, cursor.offsets, raw.nul);
    }
    const bool atTextEnd = cursor.windowOffset + cursor.windowLength >= cursor.textEnd;
    // A line end needs the unit after it in view: CR LF is one line end, CR x is not.
    if ((stop != end && (stop + kUnit < end || atTextEnd)) || (stop == end && atTextEnd)) {
      const uint64_t units = skippedUnits + static_cast<uint64_t>(stop - start) / kUnit;
      const uint8_t* next = stop;
      if (next != end) {
        next += kUnit;
        if (next != end && (kUnit == 2 ? IsLineEnd16(next, cursor.bigEndian) : IsLineEnd8(*next))) {
          next += kUnit;
        }
      }
      cursor.position = static_cast<size_t>(next - cursor.window);
      if (units == 0 && next == end && atTextEnd) return LineStatus::End;
      raw.bytes = start;
      raw.units = units;
      if (units > LongestLine<kKind>(cursor)) raw.skipped = true;
      return LineStatus::Line;
    }
    scanned = static_cast<size_t>(stop - start);
    if (raw.skipped || skippedUnits + scanned / kUnit > LongestLine<kKind>(cursor)) {
      // Too long to hold: what was looked at is given up, the search for the end goes on.
      raw.skipped = true;
      skippedUnits += scanned / kUnit;
      cursor.position += scanned;
      scanned = 0;
    }
    if (!Refill(cursor)) return LineStatus::Failed;
  }
}

// The next line of 8-bit text from the cursor's masks, as a raw line.
template <bool kHighBytes>
inline bool TakeMaskedLine(TextCursor& cursor, RawLine& raw, uint64_t longest) {
  MaskedLine line;
  if (!TakeMaskedLine<kHighBytes>(cursor, line)) return false;
  raw.bytes = line.bytes;
  raw.units = line.length;
  raw.separatorMask = line.separatorMask;
  raw.letterMask = line.letterMask;
  raw.nul = line.nul;
  raw.skipped = line.length > longest;
  raw.masked = true;
  return true;
}

// The next line: within the window when its end and the unit after it are there (nearly every
// line), else across windows.
template <TextKind kKind, bool kOffsets>
inline LineStatus TakeLine(TextCursor& cursor, RawLine& raw) {
  constexpr size_t kUnit = kUnitBytes<kKind>;
  if (cursor.position <= cursor.windowLength) [[likely]] {
    if constexpr (kKind != Utf16) {
      if (TakeMaskedLine<kKind == Ansi>(cursor, raw, LongestLine<kKind>(cursor))) [[likely]] {
        return LineStatus::Line;
      }
    }
    const uint8_t* const start = cursor.window + cursor.position;
    const size_t available = cursor.windowLength - cursor.position;
    const uint8_t* const end = start + (kUnit == 2 ? available & ~size_t{1} : available);
    const uint8_t* stop;
    bool nul = false;
    if constexpr (kKind == Utf16) {
      stop = ScanLine16(start, end, cursor.bigEndian);
    } else {
      if constexpr (kOffsets) cursor.offsets.count = 0;
      stop = ScanLine8<kOffsets>(start, start, end, static_cast<uint8_t>(cursor.separator),
                                 cursor.offsets, nul);
    }
    if (static_cast<size_t>(end - stop) > kUnit) [[likely]] {
      const uint8_t* next = stop + kUnit;
      if (kUnit == 2 ? IsLineEnd16(next, cursor.bigEndian) : IsLineEnd8(*next)) next += kUnit;
      const uint64_t units = static_cast<uint64_t>(stop - start) / kUnit;
      if (units != 0 || next != end) [[likely]] {
        cursor.position = static_cast<size_t>(next - cursor.window);
        raw.bytes = start;
        raw.units = units;
        raw.nul = nul;
        raw.skipped = units > LongestLine<kKind>(cursor);
        return LineStatus::Line;
      }
    }
  }
  return TakeLineAcrossWindows<kKind, kOffsets>(cursor, raw);
}

// The kind, label, byte order and mark of a forced encoding, or of the detected label.
struct Reading {
  const char* label;
  TextKind kind;
  bool bigEndian;
  uint32_t mark;
};

Reading ReadingOf(LexiportEncoding encoding, const uint8_t* head, size_t length) {
  const auto starts = [&](std::string_view mark) {
    return length >= mark.size() && std::memcmp(head, mark.data(), mark.size()) == 0;
  };
  switch (encoding) {
    case LEXIPORT_ENCODING_UTF8:
      return starts("\xEF\xBB\xBF") ? Reading{kLabelUtf8Bom, Utf8, false, 3}
                                    : Reading{kLabelUtf8, Utf8, false, 0};
    case LEXIPORT_ENCODING_UTF16LE:
      return starts("\xFF\xFE") ? Reading{kLabelUtf16LeBom, Utf16, false, 2}
                                : Reading{kLabelUtf16Le, Utf16, false, 0};
    case LEXIPORT_ENCODING_UTF16BE:
      return starts("\xFE\xFF") ? Reading{kLabelUtf16BeBom, Utf16, true, 2}
                                : Reading{kLabelUtf16Be, Utf16, true, 0};
    case LEXIPORT_ENCODING_ANSI:
      return Reading{kLabelAnsi, Ansi, false, 0};
    case LEXIPORT_ENCODING_GB18030:
      return Reading{kLabelGb18030, Ansi, false, 0};
    default:
      break;
  }
  const EncodingLabel label = DetectEncoding(head, static_cast<int32_t>(length));
  if (label == kLabelUtf8Bom) return Reading{kLabelUtf8Bom, Utf8, false, 3};
  if (label == kLabelUtf16LeBom) return Reading{kLabelUtf16LeBom, Utf16, false, 2};
  if (label == kLabelUtf16BeBom) return Reading{kLabelUtf16BeBom, Utf16, true, 2};
  if (label == kLabelUtf16Le) return Reading{kLabelUtf16Le, Utf16, false, 0};
  if (label == kLabelAnsi) return Reading{kLabelAnsi, Ansi, false, 0};
  return Reading{kLabelUtf8, Utf8, false, 0};
}

int32_t FailOpen(TextCursor& cursor, platform::OpenStep step, bool messages) {
  const platform::FileFailure failure = cursor.failure;
  CloseText(cursor);
  cursor.failure = failure;
  switch (step) {
    case platform::OpenStep::Open:
      if (messages) WriteMessage(kOpenFailedMessage);
      return -1;
    case platform::OpenStep::Size:
      if (messages) WriteMessage(kMappingFailedMessage);
      return -2;
    default:
      if (messages) WriteMessage(kViewFailedMessage);
      return -3;
  }
}

}  // namespace

void SeparatorOffsets::Grow(size_t needed) {
  const size_t grown = std::max<size_t>({needed, 2 * capacity, 64});
  auto larger = std::make_unique_for_overwrite<uint32_t[]>(grown);
  if (count != 0) std::memcpy(larger.get(), data.get(), count * sizeof(uint32_t));
  data = std::move(larger);
  capacity = grown;
}

int32_t OpenText(TextCursor& cursor, const LexiportChar* path, platform::FileAccess access,
                 LexiportEncoding encoding, bool messages) {
  CloseText(cursor);
  cursor.failure = {};
  const platform::OpenStep step = platform::OpenInput(cursor.input, path, access, cursor.failure);
  if (step != platform::OpenStep::Done) return FailOpen(cursor, step, messages);
  cursor.fileSize = cursor.input.identity.size;

  // The head: what the detection looks at and where a byte-order mark would stand.
  uint8_t headBytes[kDetectionWindow];
  const auto headLength =
      static_cast<size_t>(std::min<uint64_t>(cursor.fileSize, kDetectionWindow));
  const uint8_t* head = cursor.input.view;
  if (head == nullptr) {
    const int64_t got = platform::ReadInput(cursor.input, 0, headBytes, headLength, cursor.failure);
    if (got < 0) return FailOpen(cursor, platform::OpenStep::Contents, messages);
    if (static_cast<size_t>(got) != headLength) {
      cursor.failure = {LEXIPORT_FILE_CHANGED, 0};
      return FailOpen(cursor, platform::OpenStep::Contents, messages);
    }
    head = headBytes;
  }
  const Reading reading = ReadingOf(encoding, head, headLength);
  cursor.encoding = reading.label;
  cursor.kind = reading.kind;
  cursor.bigEndian = reading.bigEndian;
  cursor.byteOrderMark = reading.mark;
  cursor.textEnd = cursor.fileSize;
  if (cursor.kind == Utf16) cursor.textEnd -= (cursor.fileSize - reading.mark) % 2;

  if (cursor.input.view != nullptr) {
    cursor.window = cursor.input.view;
    cursor.windowOffset = 0;
    cursor.windowLength = static_cast<size_t>(cursor.fileSize);
  } else {
    // Only as much storage as the file needs; the first window is read with the first line.
    cursor.storageBytes = static_cast<size_t>(
        std::min<uint64_t>(std::max<size_t>(cursor.windowBytes, 4), cursor.fileSize));
    cursor.storage = std::make_unique_for_overwrite<uint8_t[]>(cursor.storageBytes);
    cursor.window = cursor.storage.get();
    cursor.windowOffset = 0;
    cursor.windowLength = 0;
  }
  cursor.position = reading.mark;
  cursor.codePage = encoding == LEXIPORT_ENCODING_GB18030 ? platform::kGb18030CodePage : 0;
  if (cursor.kind == Ansi && (!cursor.ansi || cursor.ansi->CodePage() != cursor.codePage))
    cursor.ansi = std::make_unique<platform::AnsiConverter>(cursor.codePage);
  cursor.ansiPairs = cursor.ansi ? cursor.ansi->Utf8Pairs() : nullptr;
  return cursor.kind;
}

void CloseText(TextCursor& cursor) {
  platform::CloseInput(cursor.input);
  cursor.failure = {};
  cursor.encoding.clear();
  cursor.kind = Utf8;
  cursor.bigEndian = false;
  cursor.byteOrderMark = 0;
  cursor.fileSize = 0;
  cursor.textEnd = 0;
  cursor.window = nullptr;
  cursor.windowOffset = 0;
  cursor.windowLength = 0;
  cursor.position = 0;
  cursor.masksAt = TextCursor::kNoMasks;
  cursor.storage.reset();
  cursor.storageBytes = 0;
}

template <TextKind kKind>
LineStatus NextLineInFull(TextCursor& cursor, TextLine& line) {
  RawLine raw;
  const LineStatus status = TakeLine<kKind, kKind == Utf8>(cursor, raw);
  if (status != LineStatus::Line) return status;
  line.skipped = raw.skipped;
  line.units = raw.units;
  line.holdsNul = false;
  line.separatorsInMask = false;
  if (raw.skipped) {
    line.text = {};
    line.separatorCount = 0;
    return status;
  }
  if constexpr (kKind == Utf8) {
    line.text = {reinterpret_cast<const char*>(raw.bytes), static_cast<size_t>(raw.units)};
    line.holdsNul = raw.nul;
    if (raw.masked) {
      line.separatorMask = raw.separatorMask;
      line.letterMask = raw.letterMask;
      line.separatorsInMask = true;
      return status;
    }
  } else {
    // Converted into the cursor's buffer, with room for a block past the longest result.
    const auto units = static_cast<size_t>(raw.units);
    char* out = cursor.shortConverted;
    if (units >= kMaskedLineBytes) {
      const size_t room = platform::kUtf8BytesPerUnit * units + kMaskedLineBytes;
      if (cursor.converted.size() < room) cursor.converted.resize(2 * room);
      out = cursor.converted.data();
    }
    size_t written = 0;
    if constexpr (kKind == Ansi) {
      if (!cursor.ansi->Convert(reinterpret_cast<const char*>(raw.bytes), units, out, written)) {
        written = 0;
      }
    } else {
      written = platform::Utf16ToUtf8(raw.bytes, units, cursor.bigEndian, out);
    }
    if (written < kMaskedLineBytes) [[likely]] {
      line.text = {out, CutMasked(out, written, cursor.separator, line.separatorMask)};
      line.separatorsInMask = true;
      if (cursor.lettersInMasks) line.letterMask = ConvertedLetters(cursor);
      return status;
    }
    line.text = {out, CutConverted(out, written, cursor.separator, cursor.offsets)};
  }
  line.separators = cursor.offsets.data.get();
  line.separatorCount = static_cast<uint32_t>(cursor.offsets.count);
  return status;
}

template LineStatus NextLineInFull<Ansi>(TextCursor&, TextLine&);
template LineStatus NextLineInFull<Utf8>(TextCursor&, TextLine&);
template LineStatus NextLineInFull<Utf16>(TextCursor&, TextLine&);

LineStatus NextLineAnyKind(TextCursor& cursor, TextLine& line) {
  switch (cursor.kind) {
    case Ansi:
      return NextLine<Ansi>(cursor, line);
    case Utf16:
      return NextLine<Utf16>(cursor, line);
    default:
      return NextLine<Utf8>(cursor, line);
  }
}

LineStatus FirstLineSeparator(TextCursor& cursor, char& separator) {
  RawLine raw;
  LineStatus status;
  if (cursor.kind == Utf16) {
    status = TakeLine<Utf16, false>(cursor, raw);
    if (status == LineStatus::Line) {
      separator =
          raw.skipped ? '\t' : FieldSeparatorOf(Line16View{raw.bytes, raw.units}, cursor.bigEndian);
    }
  } else {
    status = TakeLine<Utf8, false>(cursor, raw);
    if (status == LineStatus::Line) {
      separator = raw.skipped
                      ? '\t'
                      : FieldSeparatorOf(std::string_view(reinterpret_cast<const char*>(raw.bytes),
                                                          static_cast<size_t>(raw.units)));
    }
  }
  RewindText(cursor);
  return status;
}

void RewindText(TextCursor& cursor) {
  if (cursor.windowOffset != 0) {
    // The window has moved on: the head is read again with the next line.
    cursor.windowOffset = 0;
    cursor.windowLength = 0;
  }
  cursor.position = cursor.byteOrderMark;
  cursor.masksAt = TextCursor::kNoMasks;
}

bool TextUnchanged(TextCursor& cursor) {
  platform::FileIdentity now;
  if (!platform::CurrentIdentity(cursor.input, now, cursor.failure)) return false;
  if (now == cursor.input.identity) return true;
  cursor.failure = {LEXIPORT_FILE_CHANGED, 0};
  return false;
}

uint64_t TextBytesRead(const TextCursor& cursor) {
  const uint64_t at = cursor.windowOffset + cursor.position;
  return at > cursor.byteOrderMark ? at - cursor.byteOrderMark : 0;
}

uint64_t TextBytesTotal(const TextCursor& cursor) { return cursor.fileSize - cursor.byteOrderMark; }

}  // namespace lexiport
