// Tests of the line readers over 8-bit, UTF-16LE and UTF-16BE text: line ends, the end of the
// text, rewinding, and the block scan against lines built with known ends.
#include "text/line_reader.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "text/mapped_text_file.h"

namespace lexiport {
namespace {

using namespace std::string_literals;

enum class Form { Bytes, Utf16Le, Utf16Be };

std::string FormName(const ::testing::TestParamInfo<Form>& info) {
  switch (info.param) {
    case Form::Bytes:
      return "Bytes";
    case Form::Utf16Le:
      return "Utf16Le";
    case Form::Utf16Be:
      return "Utf16Be";
  }
  return "Unknown";
}

// The whole file for a text of units in the given form, with the form's byte-order mark, so that
// even an empty text makes a file that maps.
std::string FileBytes(Form form, const std::u16string& units) {
  std::string bytes;
  switch (form) {
    case Form::Bytes:
      bytes = "\xEF\xBB\xBF";
      for (char16_t unit : units) bytes.push_back(static_cast<char>(unit));
      return bytes;
    case Form::Utf16Le:
      bytes = "\xFF\xFE";
      for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
      return bytes;
    case Form::Utf16Be:
      bytes = "\xFE\xFF";
      for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
      }
      return bytes;
  }
  return bytes;
}

std::u16string Widen(const std::string& ascii) {
  std::u16string units;
  for (char c : ascii) units.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return units;
}

class LineReaderTest : public ::testing::TestWithParam<Form> {
 protected:
  void TearDown() override { CloseMappedText(file_); }

  // Opens a file holding `units` in the test's form; the record stays open until the test ends.
  void Open(const std::u16string& units) {
    CloseMappedText(file_);
    const auto path = dir_ / "text.txt";
    testing::WriteFile(path, FileBytes(GetParam(), units));
    const testing::HostString host = testing::HostPath(path);
    const int32_t expectedKind = GetParam() == Form::Bytes ? Utf8 : Utf16;
    ASSERT_EQ(OpenMappedText(file_, host.c_str()), expectedKind);
  }

  const uint8_t* TextEnd() const {
    return GetParam() == Form::Bytes ? file_.textStart + file_.byteSize
                                     : file_.textStart + 2 * file_.unitCount;
  }

  // One appending read in the form's reader; the line comes back widened to units.
  int64_t Read(std::u16string& line) {
    if (GetParam() == Form::Bytes) {
      std::string bytes;
      for (char16_t unit : line) bytes.push_back(static_cast<char>(unit));
      const int64_t result = ReadLine8(file_, bytes);
      line.clear();
      for (char c : bytes) line.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      return result;
    }
    return ReadLine16(file_, line);
  }

  // Every line up to the end, through the appending readers. Each result must equal the units
  // appended; the end must come within as many calls as the text has units, plus one.
  std::vector<std::u16string> ReadAll() {
    std::vector<std::u16string> lines;
    std::u16string line;
    const size_t limit = static_cast<size_t>(TextEnd() - file_.textStart) + 2;
    for (size_t call = 0; call < limit; ++call) {
      line.clear();
      const int64_t result = Read(line);
      if (result == kEndOfText) {
        EXPECT_TRUE(line.empty());
        EXPECT_EQ(file_.cursor, TextEnd());
        return lines;
      }
      EXPECT_EQ(result, static_cast<int64_t>(line.size()));
      lines.push_back(line);
    }
    ADD_FAILURE() << "the reader never reported the end";
    return lines;
  }

  // The same through the in-place readers; every view must lie inside the text.
  std::vector<std::u16string> ViewAll() {
    std::vector<std::u16string> lines;
    const size_t limit = static_cast<size_t>(TextEnd() - file_.textStart) + 2;
    for (size_t call = 0; call < limit; ++call) {
      std::u16string line;
      int64_t result = 0;
      const uint8_t* first = nullptr;
      const uint8_t* last = nullptr;
      if (GetParam() == Form::Bytes) {
        std::string_view view;
        result = NextLine8(file_, view);
        first = reinterpret_cast<const uint8_t*>(view.data());
        last = first + view.size();
        for (char c : view) line.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      } else {
        Line16View view;
        result = NextLine16(file_, view);
        first = view.bytes;
        last = first + 2 * view.units;
        const bool big = GetParam() == Form::Utf16Be;
        for (uint64_t i = 0; i < view.units; ++i) {
          const uint8_t* p = view.bytes + 2 * i;
          line.push_back(static_cast<char16_t>(big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]));
        }
      }
      if (result == kEndOfText) {
        EXPECT_TRUE(line.empty());
        return lines;
      }
      EXPECT_EQ(result, static_cast<int64_t>(line.size()));
      EXPECT_GE(first, file_.textStart);
      EXPECT_LE(last, TextEnd());
      lines.push_back(line);
    }
    ADD_FAILURE() << "the reader never reported the end";
    return lines;
  }

  testing::TempDir dir_;
  MappedTextFile file_;
};

struct LineCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

// a and b are ordinary units; "" is an empty line (result 0).
const std::vector<LineCase>& LineCases() {
  static const std::vector<LineCase> cases = {
      {"LF LF is one line end", "a\n\nb", {"a", "b"}},
      {"a third LF begins the next line end", "a\n\n\nb", {"a", "", "b"}},
      {"CR LF CR LF", "a\r\n\r\nb", {"a", "", "b"}},
      {"CR LF", "a\r\nb", {"a", "b"}},
      {"LF CR", "a\n\rb", {"a", "b"}},
      {"CR CR", "a\r\rb", {"a", "b"}},
      {"lone CR", "a\rb", {"a", "b"}},
      {"trailing LF", "a\nb\n", {"a", "b"}},
      {"no line end", "ab", {"ab"}},
      {"leading LF", "\na", {"", "a"}},
      {"leading CR LF", "\r\nab", {"", "ab"}},
      {"three leading LFs", "\n\n\na", {"", "", "a"}},
      {"LF CR LF at the end", "a\n\r\n", {"a"}},
      {"three CR LFs at the end", "a\r\n\r\n\r\n", {"a", ""}},
      {"LF alone", "\n", {}},
      {"CR alone", "\r", {}},
      {"empty text", "", {}},
      {"zero unit inside a line", "a\0b\nc"s, {"a\0b"s, "c"}},
      {"zero unit alone", "\0"s, {"\0"s}},
      {"line end after 16 units", std::string(16, 'a') + "\r\nb", {std::string(16, 'a'), "b"}},
      {"CR at the end of a block", std::string(15, 'a') + "\rb", {std::string(15, 'a'), "b"}},
      {"pair across a block",
       std::string(15, 'a') + "\r\n" + std::string(20, 'b'),
       {std::string(15, 'a'), std::string(20, 'b')}},
      // Twenty CR CR pairs: nineteen empty lines, the last pair reaching the end.
      {"only CRs", std::string(40, '\r'), std::vector<std::string>(19, "")},
      {"long line then CR", std::string(100, 'a') + "\r", {std::string(100, 'a')}},
  };
  return cases;
}

TEST_P(LineReaderTest, ReadsTheTableOfTexts) {
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    Open(Widen(c.text));
    std::vector<std::u16string> expected;
    for (const std::string& line : c.lines) expected.push_back(Widen(line));
    EXPECT_EQ(ReadAll(), expected);
    file_.cursor = file_.textStart;
    EXPECT_EQ(ViewAll(), expected);
  }
}

TEST_P(LineReaderTest, StaysAtTheEndOnceReached) {
  Open(u"ab\r\n");
  EXPECT_EQ(ReadAll(), std::vector<std::u16string>{u"ab"});
  const uint8_t* const end = file_.cursor;
  for (int i = 0; i < 3; ++i) {
    std::u16string line;
    EXPECT_EQ(Read(line), kEndOfText);
    EXPECT_EQ(line, u"");
    EXPECT_EQ(file_.cursor, end);
  }
}

TEST_P(LineReaderTest, RewindReadsTheSameLinesAgain) {
  Open(u"one\r\ntwo\n\n\nthree");
  const std::vector<std::u16string> expected = {u"one", u"two", u"", u"three"};
  std::u16string first;
  EXPECT_EQ(Read(first), 3);
  file_.cursor = file_.textStart;
  EXPECT_EQ(ReadAll(), expected);
  file_.cursor = file_.textStart;
  EXPECT_EQ(ReadAll(), expected);
}

TEST_P(LineReaderTest, AppendsToWhatTheLineHolds) {
  Open(u"ab\ncd");
  std::u16string line = u"x";
  EXPECT_EQ(Read(line), 2);
  EXPECT_EQ(line, u"xab");
  EXPECT_EQ(Read(line), 2);
  EXPECT_EQ(line, u"xabcd");
}

// Ordinary units whose bytes look like line ends at other alignments or in the other byte order.
std::vector<char16_t> OrdinaryUnits(Form form) {
  if (form == Form::Bytes) return {u'a', 0x00, 0x09, 0x0B, 0x0C, 0x0E, 0x8A, 0x8D, 0xFF, 0x20};
  return {u'a',   0x0000, 0x0A00, 0x0D00, 0x0A0D, 0x0D0A, 0x0A0A, 0x4E00,
          0x0A4E, 0x0D4E, 0x4E0A, 0x4E0D, 0x000B, 0x000C, 0xFFFF, 0x0D0D};
}

// Lines built with known ends: the expected lines are the ones the text was made from. Empty
// lines come only where they stay apart from the line end before them.
TEST_P(LineReaderTest, FindsEveryLineEndAtEveryOffset) {
  const std::vector<char16_t> ordinary = OrdinaryUnits(GetParam());
  const std::vector<std::u16string> ends = {u"\n", u"\r", u"\r\n", u"\n\r", u"\n\n", u"\r\r"};
  std::mt19937 random(20240611);
  auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };

  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::u16string text;
    std::vector<std::u16string> expected;
    const size_t lineCount = round < 40 ? 1 + round % 3 : 300;
    bool emptyAllowed = true;
    for (size_t i = 0; i < lineCount; ++i) {
      const size_t length = round < 40 ? static_cast<size_t>(round) : pick(70);
      std::u16string line;
      for (size_t k = 0; k < length; ++k) line.push_back(ordinary[pick(ordinary.size())]);
      if (line.empty() && !emptyAllowed) line.push_back(u'a');
      const bool last = i + 1 == lineCount;
      const std::u16string& end = ends[pick(ends.size())];
      if (last && line.empty()) line.push_back(u'a');  // an empty last line reads as the end
      text += line;
      expected.push_back(line);
      if (!last || pick(2) == 0) text += end;
      emptyAllowed = end.size() == 2;
    }
    Open(text);
    EXPECT_EQ(ReadAll(), expected);
    file_.cursor = file_.textStart;
    EXPECT_EQ(ViewAll(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LineReaderTest,
                         ::testing::Values(Form::Bytes, Form::Utf16Le, Form::Utf16Be), FormName);

class SixteenBitTextTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseMappedText(file_); }

  int32_t Open(const std::string& bytes) {
    CloseMappedText(file_);  // the file is held exclusively while open
    const auto path = dir_ / "text.txt";
    testing::WriteFile(path, bytes);
    const testing::HostString host = testing::HostPath(path);
    return OpenMappedText(file_, host.c_str());
  }

  testing::TempDir dir_;
  MappedTextFile file_;
};

TEST_F(SixteenBitTextTest, BigEndianUnitsComeOutInTheMachinesOrder) {
  ASSERT_EQ(Open("\xFE\xFF" + testing::Utf16Bytes("\xE4\xBD\xA0\xE5\xA5\xBD\r\nab", true)), Utf16);
  EXPECT_TRUE(file_.bigEndian);
  std::u16string line;
  EXPECT_EQ(ReadLine16(file_, line), 2);
  EXPECT_EQ(line, u"\u4F60\u597D");
  line.clear();
  EXPECT_EQ(ReadLine16(file_, line), 2);
  EXPECT_EQ(line, u"ab");
  EXPECT_EQ(ReadLine16(file_, line), kEndOfText);
}

TEST_F(SixteenBitTextTest, LittleEndianWithoutAMarkIsReadFromTheFirstByte) {
  ASSERT_EQ(Open(testing::Utf16Bytes("x\r\n\xE4\xBD\xA0")), Utf16);
  EXPECT_FALSE(file_.bigEndian);
  std::u16string line;
  EXPECT_EQ(ReadLine16(file_, line), 1);
  EXPECT_EQ(line, u"x");
  line.clear();
  EXPECT_EQ(ReadLine16(file_, line), 1);
  EXPECT_EQ(line, u"\u4F60");
}

// The last byte of an odd-sized text is half a unit and is never read, whatever it holds.
TEST_F(SixteenBitTextTest, OddLastByteIsNotRead) {
  struct OddCase {
    const char* name;
    std::string bytes;
    std::u16string line;
  };
  const std::vector<OddCase> cases = {
      {"short",
       "\xFF\xFE"
       "a\0b\0\n"s,
       u"ab"},
      {"zero unit then half a unit",
       "\xFF\xFE"
       "a\0\0\0\x0D"s,
       u"a\0"s},
      {"beyond a block", "\xFF\xFE" + testing::Utf16Bytes(std::string(20, 'c')) + "\x0A",
       std::u16string(20, u'c')},
  };
  for (const OddCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(c.bytes), Utf16);
    EXPECT_EQ(file_.byteSize % 2, 1u);
    std::u16string line;
    EXPECT_EQ(ReadLine16(file_, line), static_cast<int64_t>(c.line.size()));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(ReadLine16(file_, line), kEndOfText);
    EXPECT_EQ(file_.cursor, file_.textStart + 2 * file_.unitCount);
  }
}

TEST_F(SixteenBitTextTest, ClosedRecordReadsAsTheEnd) {
  std::string line8;
  std::u16string line16;
  EXPECT_EQ(ReadLine8(file_, line8), kEndOfText);
  EXPECT_EQ(ReadLine16(file_, line16), kEndOfText);
}

}  // namespace
}  // namespace lexiport
