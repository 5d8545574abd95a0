// Tests of the UTF-16 to UTF-8 conversion, held against an independent converter: iconv on POSIX,
// the system's WideCharToMultiByte on Windows. The cases put what the block copy must stop at
// (units above 007F, 0000, surrogates paired or not) at every place of lines around the block size.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>

#include <iconv.h>
#endif

#include "platform/platform.h"

namespace lexiport::platform {
namespace {

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const char byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(byte));
    hex += digits;
  }
  return hex;
}

std::string HexUnits(const std::u16string& units) {
  std::string hex;
  for (const char16_t unit : units) {
    char digits[6];
    std::snprintf(digits, sizeof digits, "%04X ", static_cast<unsigned>(unit));
    hex += digits;
  }
  return hex;
}

std::string Bytes(const std::u16string& units, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : units) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// The conversion as specified, by another converter: up to the first 0000 unit, every unpaired
// surrogate U+FFFD.
#if defined(_WIN32)
std::string Reference(const std::u16string& units) {
  const size_t end = std::min(units.find(u'\0'), units.size());
  if (end == 0) return "";
  std::vector<wchar_t> wide(units.begin(), units.begin() + static_cast<ptrdiff_t>(end));
  const int length = static_cast<int>(end);
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}
#else
std::string Reference(const std::u16string& units) {
  const size_t end = std::min(units.find(u'\0'), units.size());
  std::string bytes = Bytes(units.substr(0, end), false);
  iconv_t descriptor = ::iconv_open("UTF-8", "UTF-16LE");
  EXPECT_NE(descriptor, reinterpret_cast<iconv_t>(-1));
  std::string out(bytes.size() * 2 + 3, '\0');
  char* in = bytes.data();
  size_t inLeft = bytes.size();
  char* o = out.data();
  size_t outLeft = out.size();
  // What iconv refuses is an unpaired surrogate: U+FFFD for its unit, then on at the next one.
  while (inLeft > 0 && ::iconv(descriptor, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
    EXPECT_TRUE(errno == EILSEQ || errno == EINVAL) << std::strerror(errno);
    std::memcpy(o, "\xEF\xBF\xBD", 3);
    o += 3;
    outLeft -= 3;
    in += 2;
    inLeft -= 2;
  }
  ::iconv_close(descriptor);
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}
#endif

// Converts in both byte orders, from an odd address, into a buffer of exactly the promised size
// (so that the sanitizers see a write past it), and expects both results to match the reference.
void ExpectMatches(const std::u16string& units, const std::string& name) {
  const std::string expected = Reference(units);
  for (const bool bigEndian : {false, true}) {
    const std::string bytes = " " + Bytes(units, bigEndian);
    std::vector<char> out(kUtf8BytesPerUnit * units.size());
    const size_t written = Utf16ToUtf8(bytes.data() + 1, units.size(), bigEndian, out.data());
    ASSERT_LE(written, out.size()) << name;
    EXPECT_EQ(Hex(std::string(out.data(), written)), Hex(expected))
        << name << (bigEndian ? ", big-endian: " : ", little-endian: ") << HexUnits(units);
  }
}

TEST(Utf16ToUtf8Test, ConvertsCharactersOfEveryLength) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"empty", u"", ""},
      {"ascii", u"ab\tc", "ab\tc"},
      {"007F and 0080", u"\u007F\u0080", "\x7F\xC2\x80"},
      {"07FF and 0800", u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {"中国 between letters", u"zhong\u4E2Dguo\u56FD!", "zhong\xE4\xB8\xADguo\xE5\x9B\xBD!"},
      {"FFFF", u"\uFFFF", "\xEF\xBF\xBF"},
      {"a pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"units with an ASCII byte: 0141, 4100, 2020", u"\u0141\u4100\u2020",
       "\xC5\x81\xE4\x84\x80\xE2\x80\xA0"},
      {"up to the first 0000", std::u16string(u"ab\0cd", 5), "ab"},
      {"lone high, then a letter", u"a\xD800z", "a\xEF\xBF\xBDz"},
      {"lone low", u"\xDC00z", "\xEF\xBF\xBDz"},
      {"high at the end", u"abc\xDBFF", "abc\xEF\xBF\xBD"},
      {"two highs, then a low", u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    for (const bool bigEndian : {false, true}) {
      const std::string bytes = Bytes(c.units, bigEndian);
      std::string out(kUtf8BytesPerUnit * c.units.size(), '\0');
      out.resize(Utf16ToUtf8(bytes.data(), c.units.size(), bigEndian, out.data()));
      EXPECT_EQ(Hex(out), Hex(c.utf8)) << c.name << (bigEndian ? ", big-endian" : "");
    }
    ExpectMatches(c.units, c.name);
  }
}

// Lines of 1 to 40 units of letters with something else put at every place in turn: the block
// copy takes 8 units at a time, the end of a line in overlapping loads, so every place of a block,
// of its last one and of lines shorter than a block is met.
TEST(Utf16ToUtf8Test, StopsWhereverTheLettersEnd) {
  struct Insert {
    const char* name;
    std::u16string units;
  };
  const std::vector<Insert> inserts = {
      {"0080", u"\u0080"},
      {"00E9", u"\u00E9"},
      {"4E2D", u"\u4E2D"},
      {"0141 (low byte a letter)", u"\u0141"},
      {"4100 (high byte a letter)", u"\u4100"},
      {"FF7F", u"\uFF7F"},
      {"0000", std::u16string(1, u'\0')},
      {"lone high", u"\xD83D"},
      {"lone low", u"\xDE00"},
      {"pair", u"\U0001F600"},
      {"low then high", u"\xDE00\xD83D"},
      {"two characters", u"\u4E2D\u56FD"},
  };
  for (const Insert& insert : inserts) {
    for (size_t length = 1; length <= 40; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::u16string units;
        for (size_t i = 0; i < length; ++i) units += static_cast<char16_t>(u'a' + i % 26);
        units.replace(at, std::min(insert.units.size(), length - at), insert.units);
        ExpectMatches(units, std::string(insert.name) + " at " + std::to_string(at) + " of " +
                                 std::to_string(units.size()));
      }
    }
  }
}

TEST(Utf16ToUtf8Test, EndsAfterCountUnits) {
  const std::u16string units = u"abcdefghijklmnopqrstuvwxyz\u4E2D";
  for (size_t count = 0; count <= units.size(); ++count) {
    const std::string bytes = Bytes(units, false);
    std::string out(kUtf8BytesPerUnit * units.size(), '\0');
    out.resize(Utf16ToUtf8(bytes.data(), count, false, out.data()));
    EXPECT_EQ(Hex(out), Hex(Reference(units.substr(0, count)))) << count;
  }
}

// Long stretches of Chinese with a surrogate pair or a lone high surrogate wherever a stretch may
// be cut for a call of a converter that takes a bounded count.
TEST(Utf16ToUtf8Test, LongStretchesKeepTheirPairs) {
  const std::vector<std::u16string> tails = {
      {0xD83D, 0xDE00, u'a', u'b'},  // a pair
      {0xD83D, u'a', u'b'},          // a lone high surrogate before letters
      {0xD83D, 0x4E2D},              // and before a character
  };
  for (const size_t before : {4094, 4095, 4096, 4097, 8191, 8192}) {
    for (const std::u16string& tail : tails) {
      ExpectMatches(u"x" + std::u16string(before, u'\u4E2D') + tail,
                    std::to_string(before) + " characters then " + HexUnits(tail));
    }
  }
}

// Units mixing letters, tabs, Chinese, other planes' pairs, lone surrogates and 0000, in lines
// like a word list's and in long ones.
TEST(Utf16ToUtf8Test, RandomTextMatches) {
  std::mt19937 random(16);
  const auto make = [&](size_t length) {
    std::u16string units;
    while (units.size() < length) {
      const unsigned roll = random() % 20;
      if (roll < 10) {
        units += static_cast<char16_t>(0x20 + random() % 0x5F);
      } else if (roll < 14) {
        units += static_cast<char16_t>(0x4E00 + random() % 0x5200);
      } else if (roll < 15) {
        units += static_cast<char16_t>(0x80 + random() % 0x780);
      } else if (roll < 16) {
        units += static_cast<char16_t>(0xD800 + random() % 0x400);
        units += static_cast<char16_t>(0xDC00 + random() % 0x400);
      } else if (roll < 17) {
        units += static_cast<char16_t>(0xD800 + random() % 0x800);  // alone
      } else if (roll < 18) {
        units += random() % 8 == 0 ? u'\0' : u'\t';
      } else {
        units += static_cast<char16_t>(random() % 0x10000);
      }
    }
    return units;
  };
  for (int i = 0; i < 3000; ++i) ExpectMatches(make(random() % 50), "random " + std::to_string(i));
  for (int i = 0; i < 20; ++i)
    ExpectMatches(make(1000 + random() % 100), "long " + std::to_string(i));
}

}  // namespace
}  // namespace lexiport::platform
