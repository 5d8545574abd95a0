// Tests of the ANSI (code page 936) converter. Every byte, every pair, random strings and what the
// block copy must stop at, put at every place of lines around the block size, are held against an
// independent converter: on POSIX iconv's own loop that replaces the first byte of a bad sequence
// with U+FFFD, on Windows the system's two conversion calls over the whole line.
#include <algorithm>
#include <cerrno>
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
#include <iconv.h>
#endif

#include "platform/platform.h"

namespace lexiport::platform {
namespace {

using namespace std::string_literals;

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const char byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(byte));
    hex += digits;
  }
  return hex;
}

std::string Convert(AnsiConverter& converter, const std::string& bytes) {
  std::string out = "stale";
  EXPECT_TRUE(converter.Convert(bytes.data(), bytes.size(), out)) << Hex(bytes);
  return out;
}

struct NamedCase {
  const char* name;
  std::string bytes;
  std::string utf8;
};

void ExpectCases(const std::vector<NamedCase>& cases) {
  AnsiConverter converter;
  ASSERT_TRUE(converter.Ready());
  for (const NamedCase& c : cases) {
    EXPECT_EQ(Hex(Convert(converter, c.bytes)), Hex(c.utf8)) << c.name;
  }
}

// Text any code page 936 converter gives alike, Windows' included.
TEST(AnsiConverterTest, ConvertsCodePage936) {
  ExpectCases({
      {"empty", "", ""},
      {"ascii with tab and 00 kept", "ab\tc\x00z"s, "ab\tc\x00z"s},
      {"你好", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"中国 between letters", "zhong\xD6\xD0guo\xB9\xFA!", "zhong\xE4\xB8\xADguo\xE5\x9B\xBD!"},
      {"ideographic space", "\xA1\xA1", "\xE3\x80\x80"},
      {"lowest pair, trail 40", "\x81\x40", "\xE4\xB8\x82"},
      {"trail 80", "\x81\x80", "\xE4\xBA\x90"},
      {"a lead pairs with the lead after it", "\xC4\xC4\xBA\xC3", "\xE5\x93\xAA\xE5\xA5\xBD"},
  });
}

#if defined(_WIN32)

// The reference: the ANSI code page to UTF-16 and that to UTF-8, each by one call over the whole
// line, flags 0.
class Reference {
 public:
  bool Ready() const { return true; }

  std::string Convert(const std::string& bytes) {
    if (bytes.empty()) return "";
    const int length = static_cast<int>(bytes.size());
    const int units = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    std::vector<wchar_t> wide(static_cast<size_t>(units) + 1);
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, wide.data(), units);
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(), size, nullptr, nullptr);
    return out;
  }
};

#else

// The reference: iconv over the whole input, replacing the first byte of a bad sequence.
class Reference {
 public:
  Reference() : descriptor_(::iconv_open("UTF-8", "CP936")) {}
  ~Reference() {
    if (Ready()) ::iconv_close(descriptor_);
  }
  bool Ready() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

  std::string Convert(const std::string& bytes) {
    std::string out(bytes.size() * 3, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* o = out.data();
    size_t outLeft = out.size();
    ::iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0 &&
           ::iconv(descriptor_, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
      EXPECT_TRUE(errno == EILSEQ || errno == EINVAL) << std::strerror(errno);
      std::memcpy(o, "\xEF\xBF\xBD", 3);
      o += 3;
      outLeft -= 3;
      ++in;
      --inLeft;
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
  }

 private:
  iconv_t descriptor_;
};

#endif

#if !defined(_WIN32)

// What glibc's iconv does not convert: U+FFFD for the first byte, then on at the next one.
TEST(AnsiConverterTest, ReplacesTheFirstByteOfWhatDoesNotConvert) {
  const std::string fffd = "\xEF\xBF\xBD";
  ExpectCases({
      {"lone lead at the end", "a\xC4", "a" + fffd},
      {"lead alone", "\xC4", fffd},
      {"lead before LF", "\xC4\n", fffd + "\n"},
      {"lead before 00", "\xC4\x00z"s, fffd + "\x00z"s},
      {"lead before a digit (GB18030 only)", "\x81\x30\x81\x30", fffd + "0" + fffd + "0"},
      {"lead before 7F", "\x81\x7F", fffd + "\x7F"},
      {"lead before FF", "\x81\xFF", fffd + fffd},
      {"FF before a pair", "\xFF\xC4\xE3", fffd + "\xE4\xBD\xA0"},
      {"unmapped pair: its second byte leads the next pair", "\xA1\x81\x40", fffd + "\xE4\xB8\x82"},
  });
}

#endif

class AnsiMatchesReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reference_.Ready());
    ASSERT_TRUE(converter_.Ready());
  }

  // Converts each input with one converter and one `out`, as an import does, and collects the
  // inputs whose result differs from the reference's; the same into a caller's buffer of exactly
  // the promised size (so that the sanitizers see a write past it).
  void ExpectAllMatch(const std::vector<std::string>& inputs) {
    std::string out;
    std::vector<std::string> differing;
    for (const std::string& bytes : inputs) {
      ASSERT_TRUE(converter_.Convert(bytes.data(), bytes.size(), out));
      const std::string expected = reference_.Convert(bytes);
      std::vector<char> buffer(kUtf8BytesPerUnit * bytes.size());
      size_t written = buffer.size() + 1;
      ASSERT_TRUE(converter_.Convert(bytes.data(), bytes.size(), buffer.data(), written));
      ASSERT_LE(written, buffer.size());
      const std::string intoBuffer(buffer.data(), written);
      if ((out != expected || intoBuffer != expected) && differing.size() < 10) {
        differing.push_back(Hex(bytes) + "-> " + Hex(out) + "and " + Hex(intoBuffer) +
                            "instead of " + Hex(expected));
      }
    }
    for (const std::string& line : differing) ADD_FAILURE() << line;
  }

  Reference reference_;
  AnsiConverter converter_;
};

TEST_F(AnsiMatchesReferenceTest, EveryByteAndEveryPair) {
  std::vector<std::string> inputs;
  for (unsigned first = 0; first <= 0xFF; ++first) {
    inputs.push_back(std::string(1, static_cast<char>(first)));
    if (first < 0x80) continue;
    for (unsigned second = 0; second <= 0xFF; ++second) {
      inputs.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
  }
  ExpectAllMatch(inputs);
}

// Strings mixing ASCII, pairs (mostly valid), lone leads, 80, FF and 00; short ones like lines of
// a word list, and long ones, up to one of 100 000 bytes.
TEST_F(AnsiMatchesReferenceTest, RandomStrings) {
  std::mt19937 random(936);
  const auto pick = [&](unsigned low, unsigned high) {
    return static_cast<char>(low + random() % (high - low + 1));
  };
  const auto make = [&](size_t length) {
    std::string bytes;
    while (bytes.size() < length) {
      switch (random() % 8) {
        case 0:
        case 1:
          bytes += pick('a', 'z');
          break;
        case 2:
        case 3:
          bytes += pick(0xB0, 0xD7);  // GB2312 level 1: always a character
          bytes += pick(0xA1, 0xFE);
          break;
        case 4:
          bytes += pick(0x81, 0xFE);  // any lead, any byte: valid or not
          bytes += pick(0x00, 0xFF);
          break;
        case 5:
          bytes += pick(0x81, 0xFE);
          break;
        case 6: {
          const char specials[] = {'\x80', '\xFF', '\x00', '\t', '\n', '0'};
          bytes += specials[random() % sizeof specials];
          break;
        }
        default:
          bytes += pick(0x00, 0xFF);
      }
    }
    return bytes;
  };
  std::vector<std::string> inputs;
  for (int i = 0; i < 5000; ++i) inputs.push_back(make(random() % 41));
  for (int i = 0; i < 200; ++i) inputs.push_back(make(1000 + random() % 100));
  inputs.push_back(make(100000));
  inputs.push_back(make(5));  // a short line right after the longest
  ExpectAllMatch(inputs);
}

// Lines of 1 to 40 letters with something else put at every place in turn: the block copy takes 16
// bytes at a time and the end of a line in overlapping loads, so every place of a block, of its
// last one and of lines shorter than a block is met, and a pair across two blocks.
TEST_F(AnsiMatchesReferenceTest, WhereverTheLettersEnd) {
  const std::vector<std::string> inserts = {
      "\xC4\xE3",  // a pair
      "\x81\x40",  // a pair whose second byte is a letter
      "\x81\x7E",
      "\xC4",  // a lead, before a letter or at the end
      "\x80",
      "\xFF",
      std::string(1, '\0'),
      "\x81\x30",  // a lead before a digit
      "\xC4\xE3\xBA\xC3",
      "\xA1\x81\x40",  // an unmapped pair whose second byte leads the next
  };
  std::vector<std::string> inputs;
  for (const std::string& insert : inserts) {
    for (size_t length = 1; length <= 40; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::string bytes;
        for (size_t i = 0; i < length; ++i) bytes += static_cast<char>('a' + i % 26);
        bytes.replace(at, std::min(insert.size(), length - at), insert);
        inputs.push_back(bytes);
      }
    }
  }
  for (size_t length = 0; length <= 40; ++length) inputs.push_back(std::string(length, 'x'));
  ExpectAllMatch(inputs);
}

}  // namespace
}  // namespace lexiport::platform
