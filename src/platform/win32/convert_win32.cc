// Windows conversions of the platform seam: the ASCII fast path, then the system's code-page
// services for everything else.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/ascii_prefix.h"
#include "platform/platform.h"

// The services convert every character on its own, a surrogate pair being one character and a
// DBCS pair another, so a text cut where a character ends converts to the same bytes piece by
// piece as whole. ASCII characters are their own UTF-8 bytes: runs of them are copied, and the
// services get the stretches in between, cut only before an ASCII unit or byte that cannot be the
// second half of a character (not after a high surrogate; after another ASCII byte, which either
// stands alone or ends a pair). A stretch ends only before a run of ASCII long enough to pay for
// a further call, or one that reaches the end.

namespace lexiport::platform {
namespace {

template <bool kBigEndian>
unsigned UnitAt(const unsigned char* units, size_t index) {
  const unsigned char* p = units + 2 * index;
  return kBigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

bool IsAsciiUnit(unsigned unit) { return unit - 1 < 0x7F; }  // 0001-007F
bool IsHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// A run of ASCII units starts at `at`: one of at least a block, or one that reaches `count` or a
// 0000 unit.
template <bool kBigEndian>
bool AsciiUnitRunAt(const unsigned char* units, size_t at, size_t count) {
  constexpr size_t kRun = 8;
  for (size_t i = at; i < count && i < at + kRun; ++i) {
    const unsigned unit = UnitAt<kBigEndian>(units, i);
    if (unit == 0) return true;
    if (!IsAsciiUnit(unit)) return false;
  }
  return true;
}

// The service takes aligned native units and 32-bit counts: stretches go over in chunks.
constexpr size_t kChunk = 4096;

template <bool kBigEndian>
size_t Utf16ToUtf8In(const unsigned char* units, size_t count, char* out) {
  wchar_t chunk[kChunk];
  size_t done = 0;
  size_t written = 0;
  while (done < count) {
    const size_t ascii =
        CopyAsciiUnitPrefix<kBigEndian>(units + 2 * done, count - done, out + written);
    done += ascii;
    written += ascii;
    if (done == count) break;
    // The next unit is 0000, where the conversion ends, or one for the service.
    size_t take = 0;
    bool atZeroUnit = false;
    while (done + take < count && take < kChunk) {
      const unsigned unit = UnitAt<kBigEndian>(units, done + take);
      if (unit == 0) {
        atZeroUnit = true;
        break;
      }
      if (take > 0 && IsAsciiUnit(unit) && !IsHighSurrogate(chunk[take - 1]) &&
          AsciiUnitRunAt<kBigEndian>(units, done + take, count)) {
        break;
      }
      chunk[take++] = static_cast<wchar_t>(unit);
    }
    // A full chunk is not cut inside a surrogate pair.
    if (take == kChunk && done + take < count && IsHighSurrogate(chunk[take - 1])) --take;
    if (take > 0) {
      written += static_cast<size_t>(
          ::WideCharToMultiByte(CP_UTF8, 0, chunk, static_cast<int>(take), out + written,
                                static_cast<int>(take * 3), nullptr, nullptr));
    }
    done += take;
    if (atZeroUnit) break;
  }
  return written;
}

// A run of ASCII bytes starts at `at`: one of at least a block, or one that reaches `length`.
bool AsciiRunAt(const unsigned char* bytes, size_t at, size_t length) {
  constexpr size_t kRun = 16;
  for (size_t i = at; i < length && i < at + kRun; ++i) {
    if (bytes[i] >= 0x80) return false;
  }
  return true;
}

// Lines up to this many bytes are converted into the converter's own buffer and copied to `out`:
// growing `out` to three bytes a byte for every line would zero-fill it every time.
constexpr size_t kBufferedLine = 1024;

struct AnsiState {
  char line[kUtf8BytesPerUnit * kBufferedLine];
  UINT codePage = CP_ACP;
};

// Converts `length` bytes into `out`, which holds three bytes for each, with `wide` as the
// intermediate UTF-16 of at least `length` units; the bytes written, or -1 when a service
// reported failure.
ptrdiff_t ConvertAnsi(UINT codePage, const unsigned char* bytes, size_t length, wchar_t* wide,
                      char* out) {
  size_t done = 0;
  size_t written = 0;
  while (done < length) {
    const size_t ascii = CopyAsciiPrefix(bytes + done, length - done, out + written);
    done += ascii;
    written += ascii;
    if (done == length) break;
    size_t end = done + 1;
    while (end < length &&
           !(bytes[end] < 0x80 && bytes[end - 1] < 0x80 && AsciiRunAt(bytes, end, length))) {
      ++end;
    }
    // A byte never becomes more than one unit, nor a unit more than three bytes.
    const int span = static_cast<int>(end - done);
    // GB18030's four bytes become a surrogate pair: never more units than bytes either.
    const int units = ::MultiByteToWideChar(
        codePage, 0, reinterpret_cast<const char*>(bytes + done), span, wide, span);
    if (units <= 0) return -1;
    const int utf8 =
        ::WideCharToMultiByte(CP_UTF8, 0, wide, units, out + written, 3 * span, nullptr, nullptr);
    if (utf8 <= 0) return -1;
    done = end;
    written += static_cast<size_t>(utf8);
  }
  return static_cast<ptrdiff_t>(written);
}

}  // namespace

size_t Utf16ToUtf8(const void* units, size_t count, bool bigEndian, char* out) {
  const auto* bytes = static_cast<const unsigned char*>(units);
  return bigEndian ? Utf16ToUtf8In<true>(bytes, count, out)
                   : Utf16ToUtf8In<false>(bytes, count, out);
}

AnsiConverter::AnsiConverter(uint32_t codePage) : codePage_(codePage) {
  if (codePage != 0 && !::IsValidCodePage(codePage)) return;
  state_ = new AnsiState;
  if (codePage != 0) static_cast<AnsiState*>(state_)->codePage = codePage;
}
AnsiConverter::~AnsiConverter() { delete static_cast<AnsiState*>(state_); }

bool AnsiConverter::Ready() const { return state_ != nullptr; }

bool AnsiConverter::Convert(const char* bytes, size_t length, std::string& out) {
  auto* state = static_cast<AnsiState*>(state_);
  if (state == nullptr || length > static_cast<size_t>(INT_MAX) / 3) return false;
  if (wide_.size() < length) wide_.resize(length);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes);
  auto* wide = reinterpret_cast<wchar_t*>(wide_.data());
  ptrdiff_t written = 0;
  if (length <= kBufferedLine) {
    written = ConvertAnsi(state->codePage, in, length, wide, state->line);
    out.assign(state->line, written > 0 ? static_cast<size_t>(written) : 0);
    return true;
  }
  out.resize(kUtf8BytesPerUnit * length);
  written = ConvertAnsi(state->codePage, in, length, wide, out.data());
  // A line the services do not convert becomes the empty string.
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return true;
}

bool AnsiConverter::Convert(const char* bytes, size_t length, char* out, size_t& written) {
  if (state_ == nullptr || length > static_cast<size_t>(INT_MAX) / 3) return false;
  if (wide_.size() < length) wide_.resize(length);
  const ptrdiff_t converted = ConvertAnsi(static_cast<AnsiState*>(state_)->codePage,
                                          reinterpret_cast<const unsigned char*>(bytes), length,
                                          reinterpret_cast<wchar_t*>(wide_.data()), out);
  written = converted > 0 ? static_cast<size_t>(converted) : 0;
  return true;
}

// The services convert every line.
const uint32_t* AnsiConverter::Utf8Pairs() const { return nullptr; }

GbkEncoder::GbkEncoder() : state_(::IsValidCodePage(936) ? this : nullptr) {}

GbkEncoder::~GbkEncoder() = default;

bool GbkEncoder::Ready() const { return state_ != nullptr; }

bool GbkEncoder::Encode(std::string_view utf8, std::string& out) {
  if (utf8.empty()) return true;
  if (utf8.size() > static_cast<size_t>(INT_MAX) / 2) return false;
  const int length = static_cast<int>(utf8.size());
  if (wide_.size() < utf8.size()) wide_.resize(utf8.size());
  auto* wide = reinterpret_cast<wchar_t*>(wide_.data());
  // Bytes that are not UTF-8 become U+FFFD, which GBK cannot hold either.
  int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide, length);
  if (units <= 0) return false;
  // GBK holds nothing past the first plane: a surrogate pair becomes one U+FFFD, so one '?'.
  int kept = 0;
  for (int i = 0; i < units; ++i, ++kept) {
    const unsigned unit = wide[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      wide[kept] = 0xFFFD;
      ++i;
    } else {
      wide[kept] = wide[i];
    }
  }
  units = kept;
  const size_t start = out.size();
  out.resize(start + 2 * static_cast<size_t>(units));
  BOOL usedDefault = FALSE;
  const int bytes = ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, units,
                                          out.data() + start, 2 * units, "?", &usedDefault);
  out.resize(start + (bytes > 0 ? static_cast<size_t>(bytes) : 0));
  return bytes > 0 && !usedDefault;
}

}  // namespace lexiport::platform
