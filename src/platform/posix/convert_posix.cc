// POSIX conversions of the platform seam: UTF-16 to UTF-8, and CP936 to UTF-8 from iconv's tables.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <iconv.h>

#include "platform/ascii_prefix.h"
#include "platform/platform.h"

namespace lexiport::platform {
namespace {

inline uint16_t LoadUnit(const unsigned char* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                   : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// The replacement character U+FFFD in UTF-8.
constexpr char kReplacement[3] = {'\xEF', '\xBF', '\xBD'};

}  // namespace

namespace {

// ASCII runs go through the block copy; the scalar step takes the units from the first that is not
// ASCII up to the next that is, so runs of Chinese do not pay for a block test per character.
template <bool kBigEndian>
size_t Utf16ToUtf8In(const unsigned char* p, size_t count, char* out) {
  const unsigned char* const end = p + 2 * count;
  char* o = out;
  while (p < end) {
    const size_t ascii = CopyAsciiUnitPrefix<kBigEndian>(p, static_cast<size_t>(end - p) / 2, o);
    p += 2 * ascii;
    o += ascii;
    while (p < end) {
      uint32_t c = LoadUnit(p, kBigEndian);
      if (c < 0x80) {
        if (c == 0) return static_cast<size_t>(o - out);
        break;  // back to the block copy
      }
      p += 2;
      if (c < 0x800) {
        *o++ = static_cast<char>(0xC0 | c >> 6);
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      if (c >= 0xD800 && c <= 0xDFFF) {
        const bool high = c <= 0xDBFF;
        const uint32_t next = p < end ? LoadUnit(p, kBigEndian) : 0;
        if (!high || next < 0xDC00 || next > 0xDFFF) {
          std::memcpy(o, kReplacement, 3);  // an unpaired surrogate
          o += 3;
          continue;
        }
        p += 2;
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        *o++ = static_cast<char>(0xF0 | c >> 18);
        *o++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      *o++ = static_cast<char>(0xE0 | c >> 12);
      *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

size_t Utf16ToUtf8(const void* units, size_t count, bool bigEndian, char* out) {
  const auto* bytes = static_cast<const unsigned char*>(units);
  return bigEndian ? Utf16ToUtf8In<true>(bytes, count, out)
                   : Utf16ToUtf8In<false>(bytes, count, out);
}

// Linux has no system ANSI code page; lexiport's own language is Simplified Chinese, so the ANSI
// code page is taken to be 936 (GBK), as on a Simplified Chinese Windows.
//
// glibc's iconv takes some 4 ns per byte of CP936, enough to slow a GBK import down by nearly half.
// So each converter asks iconv once for its whole mapping, every byte alone and every pair a lead
// byte can start, and decodes lines from those tables: the code points are iconv's own, and so is
// the outcome of iconv's loop that replaces the first byte of a bad sequence with U+FFFD and goes
// on at the next byte. CP936 is a double-byte code page: no character is longer than two bytes.
namespace {

// The second bytes iconv's CP936 accepts after a lead lie in 40-FE (those below are ASCII, and
// 30-39 start the four-byte sequences of GB18030 only); the tests hold every pair against iconv.
constexpr unsigned kFirstTrail = 0x40;
constexpr unsigned kTrails = 0xFF - kFirstTrail;

// Lines up to this many bytes are decoded into the converter's own buffer and copied to `out`:
// growing `out` to three bytes a byte for every line would zero-fill it every time.
constexpr size_t kBufferedLine = 1024;

// A character of the tables as its UTF-8 bytes, ready to store: the bytes from the lowest, and
// their count in the top byte. Never 0.
uint32_t Utf8Entry(uint32_t c) {
  if (c < 0x80) return 1u << 24 | c;
  if (c < 0x800) return 2u << 24 | (0x80 | (c & 0x3F)) << 8 | (0xC0 | c >> 6);
  return 3u << 24 | (0x80 | (c & 0x3F)) << 16 | (0x80 | (c >> 6 & 0x3F)) << 8 | (0xE0 | c >> 12);
}

struct Cp936State {
  // Bytes 80-FF on their own: the character, or U+FFFD for a lead byte or an invalid byte.
  uint32_t single[128] = {};
  // Byte 80-FF followed by any byte, at [(first - 0x80) << 8 | second]: the character of the
  // pair, or kNotAPair when the two are not one character.
  uint32_t pair[128 * 256] = {};
  char line[kUtf8BytesPerUnit * kBufferedLine];
};

// Reads one code point of at most three bytes from iconv's UTF-8 output at `p`, which ends at
// `end`, and moves past it; 0 when there is none.
uint32_t TakeCodePoint(const char*& p, const char* end) {
  if (p == end) return 0;
  const auto lead = static_cast<unsigned char>(*p);
  const size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  if (extra == 3 || static_cast<size_t>(end - p) <= extra) return 0;
  uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) c = c << 6 | (static_cast<unsigned char>(p[k]) & 0x3F);
  p += extra + 1;
  return c;
}

// Null when iconv gives something the tables cannot hold: a character outside the BMP, one byte
// or a pair that becomes more than one character.
std::unique_ptr<Cp936State> BuildCp936State(iconv_t descriptor) {
  auto state = std::make_unique<Cp936State>();
  std::fill(std::begin(state->pair), std::end(state->pair), kNotAPair);
  // Every byte alone; one that iconv calls incomplete there is a lead byte.
  std::string leads;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    char byte = static_cast<char>(b);
    char* in = &byte;
    size_t inLeft = 1;
    char converted[8];
    char* o = converted;
    size_t outLeft = sizeof converted;
    uint32_t c = 0xFFFD;
    if (::iconv(descriptor, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) {
      const char* p = converted;
      c = TakeCodePoint(p, o);
      if (c == 0 || p != o) return nullptr;
    } else if (errno == EINVAL) {
      leads += byte;
    }
    state->single[b - 0x80] = Utf8Entry(c);
  }
  // Every lead with every trail, a pair a slot, in one buffer. An invalid pair stops iconv at its
  // lead; it stays kNotAPair and iconv goes on at the next slot. A valid pair is one character.
  std::string input;
  input.reserve(2 * kTrails * leads.size());
  for (const char lead : leads) {
    for (unsigned trail = kFirstTrail; trail < kFirstTrail + kTrails; ++trail) {
      input += lead;
      input += static_cast<char>(trail);
    }
  }
  std::string output(2 * input.size(), '\0');
  const size_t slots = input.size() / 2;
  for (size_t slot = 0; slot < slots;) {
    char* in = input.data() + 2 * slot;
    size_t inLeft = input.size() - 2 * slot;
    char* o = output.data();
    size_t outLeft = output.size();
    const bool stopped = ::iconv(descriptor, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1);
    if (stopped && errno != EILSEQ) return nullptr;
    const size_t reached = static_cast<size_t>(in - input.data());
    if (reached % 2 != 0) return nullptr;
    const char* p = output.data();
    for (; slot < reached / 2; ++slot) {
      const uint32_t c = TakeCodePoint(p, o);
      if (c == 0) return nullptr;
      const unsigned lead = static_cast<unsigned char>(leads[slot / kTrails]) - 0x80;
      state->pair[lead << 8 | (kFirstTrail + slot % kTrails)] = Utf8Entry(c);
    }
    if (p != o) return nullptr;
    if (stopped) ++slot;
  }
  return state;
}

// Decodes `length` bytes into `out`, which holds three bytes for each; returns the end. ASCII runs
// go through the block copy, the tables take the bytes from the first that is not ASCII up to the
// next that is. A run is only entered at the start of a character, and a byte below 80 there is a
// character of its own, so the copy gives what the tables would.
char* DecodeCp936(const Cp936State& state, const char* bytes, size_t length, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = p + length;
  char* o = out;
  while (p < end) {
    const size_t ascii = CopyAsciiPrefix(p, static_cast<size_t>(end - p), o);
    p += ascii;
    o += ascii;
    while (p < end && *p >= 0x80) {
      const unsigned first = *p - 0x80u;
      // The pair when the next byte makes one with this one (a byte 00 never does), else the byte
      // alone; Chinese text takes the first way every time.
      const unsigned next = p + 1 < end ? p[1] : 0;
      uint32_t entry = state.pair[first << 8 | next];
      if (entry != kNotAPair) [[likely]] {
        // Four bytes stored, the count among them: `out` holds six for the pair, and what lies
        // past the character is overwritten by the next one or left past the end.
        std::memcpy(o, &entry, 4);
        p += 2;
      } else {
        // A byte alone may be the last, with room for three.
        entry = state.single[first];
        std::memcpy(o, &entry, 3);
        ++p;
      }
      o += entry >> 24;
    }
  }
  return o;
}

}  // namespace

namespace {

// GB18030 through iconv itself: its four-byte sequences reach past any two-byte table.
struct Gb18030State {
  iconv_t descriptor;
  std::string line;
};

// Decodes `length` bytes into `out`, which holds three bytes for each (no GB18030 sequence
// becomes more UTF-8 bytes than it has, times three); returns the end. A byte that starts no
// valid sequence, or an incomplete one at the end, becomes U+FFFD.
char* DecodeGb18030(iconv_t descriptor, const char* bytes, size_t length, char* out) {
  char* in = const_cast<char*>(bytes);
  size_t inLeft = length;
  char* o = out;
  size_t outLeft = kUtf8BytesPerUnit * length;
  ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  while (inLeft > 0) {
    if (::iconv(descriptor, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
    if ((errno != EILSEQ && errno != EINVAL) || outLeft < sizeof kReplacement) break;
    std::memcpy(o, kReplacement, sizeof kReplacement);
    o += sizeof kReplacement;
    outLeft -= sizeof kReplacement;
    ++in;
    --inLeft;
    ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  }
  return o;
}

}  // namespace

AnsiConverter::AnsiConverter(uint32_t codePage) : codePage_(codePage) {
  if (codePage == kGb18030CodePage) {
    iconv_t descriptor = ::iconv_open("UTF-8", "GB18030");
    if (descriptor != reinterpret_cast<iconv_t>(-1)) state_ = new Gb18030State{descriptor, {}};
    return;
  }
  iconv_t descriptor = ::iconv_open("UTF-8", "CP936");
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return;
  state_ = BuildCp936State(descriptor).release();
  ::iconv_close(descriptor);
}

AnsiConverter::~AnsiConverter() {
  if (codePage_ == kGb18030CodePage) {
    if (auto* state = static_cast<Gb18030State*>(state_)) {
      ::iconv_close(state->descriptor);
      delete state;
    }
    return;
  }
  delete static_cast<Cp936State*>(state_);
}

bool AnsiConverter::Ready() const { return state_ != nullptr; }

bool AnsiConverter::Convert(const char* bytes, size_t length, std::string& out) {
  if (state_ == nullptr) return false;
  if (codePage_ == kGb18030CodePage) {
    out.resize(length * kUtf8BytesPerUnit);
    const iconv_t descriptor = static_cast<Gb18030State*>(state_)->descriptor;
    out.resize(
        static_cast<size_t>(DecodeGb18030(descriptor, bytes, length, out.data()) - out.data()));
    return true;
  }
  auto* state = static_cast<Cp936State*>(state_);
  if (length <= kBufferedLine) {
    out.assign(state->line,
               static_cast<size_t>(DecodeCp936(*state, bytes, length, state->line) - state->line));
    return true;
  }
  // A byte of CP936 never becomes more than three bytes of UTF-8, a replacement included.
  out.resize(length * kUtf8BytesPerUnit);
  out.resize(static_cast<size_t>(DecodeCp936(*state, bytes, length, out.data()) - out.data()));
  return true;
}

bool AnsiConverter::Convert(const char* bytes, size_t length, char* out, size_t& written) {
  if (state_ == nullptr) return false;
  if (codePage_ == kGb18030CodePage) {
    const iconv_t descriptor = static_cast<Gb18030State*>(state_)->descriptor;
    written = static_cast<size_t>(DecodeGb18030(descriptor, bytes, length, out) - out);
    return true;
  }
  const auto* state = static_cast<const Cp936State*>(state_);
  written = static_cast<size_t>(DecodeCp936(*state, bytes, length, out) - out);
  return true;
}

const uint32_t* AnsiConverter::Utf8Pairs() const {
  if (state_ == nullptr || codePage_ == kGb18030CodePage) return nullptr;
  return static_cast<const Cp936State*>(state_)->pair;
}

GbkEncoder::GbkEncoder() {
  iconv_t descriptor = ::iconv_open("CP936", "UTF-8");
  if (descriptor != reinterpret_cast<iconv_t>(-1)) state_ = descriptor;
}

GbkEncoder::~GbkEncoder() {
  if (state_ != nullptr) ::iconv_close(static_cast<iconv_t>(state_));
}

bool GbkEncoder::Ready() const { return state_ != nullptr; }

bool GbkEncoder::Encode(std::string_view utf8, std::string& out) {
  const auto descriptor = static_cast<iconv_t>(state_);
  ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  bool whole = true;
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  // A character of UTF-8 never becomes more bytes of GBK than it has.
  const size_t start = out.size();
  out.resize(start + utf8.size());
  char* o = out.data() + start;
  size_t outLeft = utf8.size();
  while (inLeft > 0) {
    if (::iconv(descriptor, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // Past the character GBK cannot hold (its UTF-8 length), or past one byte that starts none.
    const auto lead = static_cast<unsigned char>(*in);
    size_t skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    for (size_t i = 1; i < skip; ++i) {
      if (i >= inLeft || (static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) {
        skip = 1;
        break;
      }
    }
    *o++ = '?';
    --outLeft;
    in += skip;
    inLeft -= skip;
    whole = false;
    ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return whole && inLeft == 0;
}

}  // namespace lexiport::platform
