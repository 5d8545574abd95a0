// Tests for the initials of a romanised code.
#include "import/pinyin_initials.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lexiport {
namespace {

using namespace std::string_literals;

TEST(PinyinInitialsTest, FirstLetterOfEveryRun) {
  struct Case {
    std::string name;
    std::string code;
    std::string initials;
  };
  const std::vector<Case> cases = {
      {"apostrophe", "ni'hao", "n'h"},
      {"one run", "nihao", "n"},
      {"spaces", "zhong guo ren", "z'g'r"},
      {"trailing separator", "ni'hao'", "n'h'"},
      {"doubled separator", "ni''hao", "n'h"},
      {"leading separator", "'ni'hao", "n'h"},
      {"case kept", "Zhong'Guo", "Z'G"},
      {"capital inside a run", "ZhongGuo", "Z"},
      {"digits separate", "ni3hao3", "n'h'"},
      {"multi-byte character separates",
       "a\xE4\xB8\xAD"
       "b",
       "a'b"},
      {"no letters", "\xE4\xB8\xAD\xE6\x96\x87", ""},
      {"only separators", "'''", ""},
      {"empty", "", ""},
      {"a NUL byte separates", "ab\0cd"s, "a'c"},
      {"bytes next to the letter ranges", "a@b[c`d{e", "a'b'c'd'e"},
      {"single letter", "x", "x"},
      {"single letter, then separator", "x-", "x'"},
  };
  std::string reused = "previous content, longer than any result here";
  for (const Case& test : cases) {
    EXPECT_EQ(PinyinInitials(test.code), test.initials) << test.name;
    PinyinInitials(test.code, reused);
    EXPECT_EQ(reused, test.initials) << test.name << " (into a used string)";
  }
}

TEST(PinyinInitialsTest, CodesOfEveryLengthMatchTheRunsTakenOneByOne) {
  const std::string alphabet = "azAZ@[`{'0 \x80\xE4\xFF\0"s;
  std::mt19937 random(11);
  std::string reused;
  for (size_t length = 0; length <= 40; ++length) {
    for (int round = 0; round < 50; ++round) {
      std::string code;
      for (size_t i = 0; i < length; ++i) code += alphabet[random() % alphabet.size()];
      PinyinInitials(code, reused);
      ASSERT_EQ(reused, testing::InitialsRunByRun(code)) << ::testing::PrintToString(code);
    }
  }
}

TEST(PinyinInitialsTest, LettersGivenAsAMaskGiveTheSameInitials) {
  // The form the pinyin binder uses for short lines: the letters come as bits, the byte after the
  // code is readable, and codes of more than four runs take the loop.
  const std::string alphabet = "azAZ@[`{'0\x80\xE4\xFF\0"s;
  std::mt19937_64 random(7);
  for (size_t length = 0; length < 64; ++length) {
    for (int round = 0; round < 200; ++round) {
      std::string line;
      for (size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
      uint64_t letters = 0;
      for (size_t i = 0; i < length; ++i) {
        const char c = line[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters |= uint64_t{1} << i;
      }
      // Bits past the code stand for the rest of the line and are ignored.
      letters |= ~uint64_t{0} << length & random();
      line += '\t';
      const std::string_view code(line.data(), length);
      char out[72];
      const size_t written = PinyinInitialsOfLetters(code, letters, out);
      ASSERT_EQ(std::string(out, written), PinyinInitials(code)) << ::testing::PrintToString(line);
    }
  }
}

TEST(PinyinInitialsTest, OnlyAsciiLettersAreLetters) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const bool letter = (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z');
    // Between two letters, a letter joins the run and anything else ends it.
    EXPECT_EQ(PinyinInitials(std::string{'x', byte, 'y'}), letter ? "x" : "x'y") << value;
    // In front, a letter starts the run and anything else is skipped.
    EXPECT_EQ(PinyinInitials(std::string{byte, 'y'}), letter ? std::string{byte} : "y") << value;
  }
}

}  // namespace
}  // namespace lexiport
