// A text file read as an import would read it, without importing: labels, lines, UTF-8 validity.
#include "text/text_inspection.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "import/field_separator.h"
#include "platform/platform.h"
#include "text/line_reader.h"

namespace lexiport {
namespace {

// The record reports the kind as the import reads it.
static_assert(int{Ansi} == int{LEXIPORT_TEXT_ANSI} && int{Utf8} == int{LEXIPORT_TEXT_UTF8} &&
              int{Utf16} == int{LEXIPORT_TEXT_UTF16});

constexpr uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
constexpr uint8_t kUtf16LeMark[] = {0xFF, 0xFE};
constexpr uint8_t kUtf16BeMark[] = {0xFE, 0xFF};

// N is deduced from the array, so each mark brings its own length. The size is tested first
// because memcmp would otherwise read past a text shorter than the mark.
template <size_t N>
bool StartsWith(const uint8_t* bytes, uint64_t size, const uint8_t (&mark)[N]) {
  return size >= N && std::memcmp(bytes, mark, N) == 0;
}

bool Contains(const EncodingLabel& label, std::string_view part) {
  return label.find(part) != EncodingLabel::npos;
}

// Bytes of the label's byte-order mark.
uint64_t MarkBytes(const EncodingLabel& label) {
  // Only labels containing "bom" have a mark to skip. The UTF-8 mark takes 3 bytes, and both
  // UTF-16 marks take 2, so the little-endian one gives the size for either byte order.
  if (!Contains(label, "bom")) return 0;
  return Contains(label, "utf8") ? sizeof kUtf8Mark : sizeof kUtf16LeMark;
}

// The view and the handles of the shared open, released in order when the inspection ends.
struct SharedView {
  platform::FileHandle file = nullptr;
  platform::MappingHandle mapping = nullptr;
  const uint8_t* view = nullptr;
  uint64_t size = 0;
  // Runs on each way out of Inspect, an exception included. The view goes before the mapping and
  // the mapping before the file, the reverse of how they were opened.
  ~SharedView() {
    platform::UnmapView(view, size);
    platform::CloseMapping(mapping);
    platform::CloseFile(file);
  }
};

// Counts of the lines, each as the import would hand it to the binder.
class LineCounter {
 public:
  // Keeps a reference: the counts go straight into the caller's record, which must start at zero
  // and outlive the counter.
  explicit LineCounter(LexiportTextInfo& info) : info_(info) {}

  void Line(std::string_view utf8) {
    const uint64_t number = ++info_.lineCount;
    // The strict comparison keeps the earliest of equally long lines. The test for number 0 lets
    // the first line in even when it is empty, so a text with lines has a longestLineNumber of at
    // least 1.
    if (utf8.size() > info_.longestLine || info_.longestLineNumber == 0) {
      info_.longestLine = utf8.size();
      info_.longestLineNumber = number;
    }
    if (!IsValidUtf8(utf8)) {
      // The old count is compared, so only the first invalid line stores its number; later ones
      // just add to the count.
      if (info_.invalidUtf8Lines++ == 0) info_.firstInvalidUtf8Line = number;
    }
  }

 private:
  LexiportTextInfo& info_;
};

// Without a NUL, find gives npos and substr returns the whole text. The view borrows `text`, so it
// must be used before the string changes.
std::string_view UpToFirstNul(const std::string& text) {
  const size_t nul = text.find('\0');
  return std::string_view(text).substr(0, nul);
}

// Every line of the positioned text; false when the ANSI conversion is not available.
bool CountLines(MappedTextFile& file, TextKind kind, LexiportTextInfo& info) {
  LineCounter counter(info);
  if (kind == Utf16) {
    std::string utf8;
    Line16View line;
    while (NextLine16(file, line) != kEndOfText) {
      // lineCount is still 0 only before the first counter.Line call, so the first line alone
      // decides the separator. This test has to stay ahead of that call.
      if (info.lineCount == 0) info.separator = FieldSeparatorOf(line, file.bigEndian);
      // Makes room for the largest possible result, then trims to the bytes actually written. The
      // string is reused from line to line, which saves an allocation for most of them.
      utf8.resize(platform::kUtf8BytesPerUnit * static_cast<size_t>(line.units));
      utf8.resize(platform::Utf16ToUtf8(line.bytes, static_cast<size_t>(line.units), file.bigEndian,
                                        utf8.data()));
      counter.Line(utf8);
    }
    return true;
  }
  std::string_view line;
  if (kind == Utf8) {
    while (NextLine8(file, line) != kEndOfText) {
      if (info.lineCount == 0) info.separator = FieldSeparatorOf(line);
      counter.Line(line);
    }
    return true;
  }
  platform::AnsiConverter converter;
  // Tested before the first line is read, so a missing converter leaves the line counts at 0.
  if (!converter.Ready()) return false;
  std::string utf8;
  while (NextLine8(file, line) != kEndOfText) {
    if (info.lineCount == 0) info.separator = FieldSeparatorOf(line);
    // A failed conversion ends the count here; the lines already counted stay in `info`.
    if (!converter.Convert(line.data(), line.size(), utf8)) return false;
    // Only converted ANSI lines are cut at the first NUL. The UTF-8 and UTF-16 branches count a
    // line at its full length.
    counter.Line(UpToFirstNul(utf8));
  }
  return true;
}

LexiportFileError Inspect(const LexiportChar* path, LexiportEncoding encoding,
                          LexiportTextInfo& info) {
  platform::OpenFailure failure;
  SharedView shared;
  shared.file = platform::OpenFileShared(path, failure);
  // Each step runs only if the one before it gave a handle, so a single test of the view below
  // covers a failed open, mapping or view.
  if (shared.file != nullptr) {
    info.fileBytes = platform::FileSize(shared.file);
    shared.mapping = platform::CreateReadOnlyFileMapping(shared.file, info.fileBytes, failure);
  }
  if (shared.mapping != nullptr) {
    shared.view = platform::MapWholeView(shared.mapping, info.fileBytes);
    // MapWholeView is not given `failure`, so the reason for a missing view has to be set here.
    if (shared.view == nullptr) failure.reason = LEXIPORT_FILE_READ_FAILED;
  }
  if (shared.view == nullptr) {
    info.fileError = failure.reason;
    info.osError = failure.osError;
    return info.fileError;
  }
  shared.size = info.fileBytes;

  MappedTextFile file;  // borrows the view: it is never closed through CloseMappedText
  file.viewBase = shared.view;
  file.viewSize = shared.size;
  // The minimum is taken in 64 bits before the cast, so a file of several gigabytes does not wrap
  // to a wrong or negative window.
  const auto window = static_cast<int32_t>(
      std::min<uint64_t>(shared.size, static_cast<uint64_t>(kDetectionWindow)));
  const EncodingLabel label =
      LabelForEncoding(encoding, shared.view, shared.size, DetectEncoding(shared.view, window));
  const TextKind kind = PositionText(file, label);

  // Copies at most one byte less than the field holds. InspectText zero-filled the record, so the
  // last byte remains as the terminator.
  std::memcpy(info.encoding, label.data(), std::min(label.size(), sizeof info.encoding - 1));
  info.kind = kind;
  // PositionText has moved textStart past the mark, so the difference is its length: 3 for UTF-8,
  // 2 for UTF-16, 0 without one.
  info.byteOrderMark = static_cast<uint32_t>(file.textStart - file.viewBase);
  // The default for a text without lines, such as a file holding nothing but its mark.
  info.separator = '\t';
  if (!CountLines(file, kind, info)) info.fileError = LEXIPORT_FILE_READ_FAILED;
  return info.fileError;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  while (p < end) {
    // Eight ASCII bytes at a time: word lists are mostly ASCII codes.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      // Bytes below 80 have their top bit clear. If any of the eight has it set, the code below
      // handles one character and the loop then tries a block again.
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The second byte's range depends on the lead; the rest are plain continuation bytes.
    size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
      if (lead == 0xED) high = 0x9F;  // the surrogates D800-DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong below U+10000
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;  // a continuation byte, C0, C1 or F5-FF
    }
    // Must come before p[1] is read. In "abc" E4 BD the lead asks for 3 bytes and 2 are left, so
    // the text is refused without reading past its end.
    if (static_cast<size_t>(end - p) < length) return false;
    // For E0 9F BF, `low` is A0, so 9F is refused here although it is an ordinary continuation
    // byte.
    if (p[1] < low || p[1] > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

EncodingLabel LabelForEncoding(LexiportEncoding encoding, const uint8_t* bytes, uint64_t size,
                               const EncodingLabel& detected) {
  // Only the chosen encoding's own mark counts. Bytes FF FE read as UTF-16BE get the label without
  // a mark, and those two bytes stay in the text.
  switch (encoding) {
    case LEXIPORT_ENCODING_UTF8:
      return StartsWith(bytes, size, kUtf8Mark) ? kLabelUtf8Bom : kLabelUtf8;
    case LEXIPORT_ENCODING_UTF16LE:
      return StartsWith(bytes, size, kUtf16LeMark) ? kLabelUtf16LeBom : kLabelUtf16Le;
    case LEXIPORT_ENCODING_UTF16BE:
      return StartsWith(bytes, size, kUtf16BeMark) ? kLabelUtf16BeBom : kLabelUtf16Be;
    case LEXIPORT_ENCODING_ANSI:
      return kLabelAnsi;
    default:
      return detected;
  }
}

TextKind PositionText(MappedTextFile& file, const EncodingLabel& label) {
  file.encoding = label;
  file.bigEndian = label == kLabelUtf16BeBom || label == kLabelUtf16Be;
  const uint64_t skip = std::min(MarkBytes(label), file.viewSize);
  file.textStart = file.viewBase + skip;
  file.byteSize = file.viewSize - skip;
  // Whole UTF-16 units only: 5 bytes give 2 units.
  file.unitCount = file.byteSize / 2;
  file.cursor = file.textStart;
  if (Contains(label, "utf16")) return Utf16;
  if (label == kLabelAnsi) return Ansi;
  return Utf8;
}

LexiportFileError InspectText(const LexiportChar* path, LexiportEncoding encoding,
                              LexiportTextInfo& info) noexcept {
  info = LexiportTextInfo{};
  info.size = sizeof(LexiportTextInfo);
  // Set before the path is checked, so even a failed inspection reports the code page.
  info.ansiCodePage = platform::AnsiCodePage();
  if (path == nullptr) {
    info.fileError = LEXIPORT_FILE_MISSING;
    return info.fileError;
  }
  try {
    return Inspect(path, encoding, info);
  } catch (const std::bad_alloc&) {
    // A line too long to convert in memory: the file cannot be read through.
    info.fileError = LEXIPORT_FILE_READ_FAILED;
    return info.fileError;
  }
}

}  // namespace lexiport
