// Tests of lines read through the text cursor in 8-bit, UTF-16LE and UTF-16BE text (line ends,
// the end, rewinding, every offset, the odd last byte) and of the input file's open and close.
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "support/captured_output.h"
#include "support/test_support.h"
#include "text/text_cursor.h"

namespace lexiport {
namespace {

using platform::FileAccess;
using testing::CaptureStdoutBytes;
using testing::HostPath;
using testing::TempDir;
using testing::WriteFile;
using namespace std::string_literals;

// A line as the cursor gives it: its UTF-8 text and the units it took in the file.
struct Read {
  std::string text;
  uint64_t units = 0;
  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Read& read) {
  return out << ::testing::PrintToString(read.text) << " (" << read.units << " units)";
}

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
// even an empty text makes a file that opens.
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

// UTF-8 of units outside the surrogates, up to the first 0000, where a converted line ends.
std::string Utf8UpToZero(const std::u16string& units) {
  std::string out;
  for (const char16_t unit : units) {
    if (unit == 0) break;
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      out.push_back(static_cast<char>(0xC0 | unit >> 6));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | unit >> 12));
      out.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return out;
}

// Every line of an open cursor up to the end. The bytes read only grow, never pass the text, and
// stand at the end of its last whole unit when the end comes, within as many reads as it has
// units, plus one. 8-bit lines say whether they hold a 00 byte.
std::vector<Read> ReadAll(TextCursor& cursor) {
  std::vector<Read> reads;
  const uint64_t textBytes = cursor.textEnd - cursor.byteOrderMark;
  for (uint64_t call = 0; call < textBytes + 2; ++call) {
    const uint64_t before = TextBytesRead(cursor);
    TextLine line;
    const LineStatus status = NextLineAnyKind(cursor, line);
    EXPECT_GE(TextBytesRead(cursor), before) << "the cursor moved backwards";
    EXPECT_LE(TextBytesRead(cursor), textBytes) << "the cursor passed the end of the text";
    if (status == LineStatus::End) {
      EXPECT_EQ(TextBytesRead(cursor), textBytes);
      return reads;
    }
    if (status != LineStatus::Line) {
      ADD_FAILURE() << "the read failed, error " << cursor.failure.error;
      return reads;
    }
    if (cursor.kind == Utf8) {
      EXPECT_EQ(line.holdsNul, line.text.find('\0') != std::string_view::npos);
    }
    reads.push_back({std::string(line.text), line.units});
  }
  ADD_FAILURE() << "the cursor never reported the end";
  return reads;
}

// Windows of every file's own size and of a few bytes, so that lines, line ends and units are
// also cut by a window's end.
constexpr size_t kWindows[] = {kWindowBytes, 5};

class LinesTest : public ::testing::TestWithParam<Form> {
 protected:
  void TearDown() override { CloseText(cursor_); }

  // Opens a file holding `units` in the test's form; the cursor stays open until the next open.
  void Open(const std::u16string& units, size_t window = kWindowBytes) {
    CloseText(cursor_);  // the file is held exclusively while open
    const auto path = dir_ / "text.txt";
    WriteFile(path, FileBytes(GetParam(), units));
    const testing::HostString host = HostPath(path);
    cursor_.windowBytes = window;
    const int32_t expectedKind = GetParam() == Form::Bytes ? Utf8 : Utf16;
    ASSERT_EQ(
        OpenText(cursor_, host.c_str(), FileAccess::Exclusive, LEXIPORT_ENCODING_DETECT, false),
        expectedKind);
  }

  // What the cursor gives for these lines of units: 8-bit lines as they stand, 16-bit lines in
  // UTF-8 up to their first 0000; the units counted in full either way.
  std::vector<Read> Expected(const std::vector<std::u16string>& lines) const {
    std::vector<Read> reads;
    for (const std::u16string& line : lines) {
      std::string text;
      if (GetParam() == Form::Bytes) {
        for (char16_t unit : line) text.push_back(static_cast<char>(unit));
      } else {
        text = Utf8UpToZero(line);
      }
      reads.push_back({text, line.size()});
    }
    return reads;
  }

  TempDir dir_;
  TextCursor cursor_;
};

struct LineCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

// a and b are ordinary units; "" is an empty line.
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
      // The empty line's pair of line ends reaches the end of a 64-byte block and of the text.
      {"empty line ending the text at a block's end",
       std::string(60, 'a') + "\r\n\n\n",
       {std::string(60, 'a')}},
      {"only CRs past a block", std::string(130, '\r'), std::vector<std::string>(64, "")},
  };
  return cases;
}

TEST_P(LinesTest, ReadsTheTableOfTexts) {
  for (const LineCase& c : LineCases()) {
    for (const size_t window : kWindows) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      Open(Widen(c.text), window);
      std::vector<std::u16string> lines;
      for (const std::string& line : c.lines) lines.push_back(Widen(line));
      const std::vector<Read> expected = Expected(lines);
      EXPECT_EQ(ReadAll(cursor_), expected);
      RewindText(cursor_);
      EXPECT_EQ(ReadAll(cursor_), expected);
    }
  }
}

TEST_P(LinesTest, StaysAtTheEndOnceReached) {
  Open(u"ab\r\n");
  EXPECT_EQ(ReadAll(cursor_), Expected({u"ab"}));
  const uint64_t end = TextBytesRead(cursor_);
  for (int i = 0; i < 3; ++i) {
    TextLine line;
    EXPECT_EQ(NextLineAnyKind(cursor_, line), LineStatus::End);
    EXPECT_EQ(TextBytesRead(cursor_), end);
  }
}

TEST_P(LinesTest, RewindReadsTheSameLinesAgain) {
  for (const size_t window : kWindows) {
    SCOPED_TRACE(window);
    Open(u"one\r\ntwo\n\n\nthree", window);
    const std::vector<Read> expected = Expected({u"one", u"two", u"", u"three"});
    TextLine first;
    ASSERT_EQ(NextLineAnyKind(cursor_, first), LineStatus::Line);
    EXPECT_EQ(first.text, "one");
    RewindText(cursor_);
    EXPECT_EQ(TextBytesRead(cursor_), 0u);
    EXPECT_EQ(ReadAll(cursor_), expected);
    RewindText(cursor_);
    EXPECT_EQ(ReadAll(cursor_), expected);
  }
}

// Ordinary units whose bytes look like line ends at other alignments or in the other byte order.
std::vector<char16_t> OrdinaryUnits(Form form) {
  if (form == Form::Bytes) return {u'a', 0x00, 0x09, 0x0B, 0x0C, 0x0E, 0x8A, 0x8D, 0xFF, 0x20};
  return {u'a',   0x0000, 0x0A00, 0x0D00, 0x0A0D, 0x0D0A, 0x0A0A, 0x4E00,
          0x0A4E, 0x0D4E, 0x4E0A, 0x4E0D, 0x000B, 0x000C, 0xFFFF, 0x0D0D};
}

// Lines built with known ends: the expected lines are the ones the text was made from. Empty
// lines come only where they stay apart from the line end before them.
TEST_P(LinesTest, FindsEveryLineEndAtEveryOffset) {
  const std::vector<char16_t> ordinary = OrdinaryUnits(GetParam());
  const std::vector<std::u16string> ends = {u"\n", u"\r", u"\r\n", u"\n\r", u"\n\n", u"\r\r"};
  std::mt19937 random(20240611);
  auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };

  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::u16string text;
    std::vector<std::u16string> lines;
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
      lines.push_back(line);
      if (!last || pick(2) == 0) text += end;
      emptyAllowed = end.size() == 2;
    }
    const std::vector<Read> expected = Expected(lines);
    for (const size_t window : {kWindowBytes, size_t{7}}) {
      SCOPED_TRACE(window);
      Open(text, window);
      EXPECT_EQ(ReadAll(cursor_), expected);
      RewindText(cursor_);
      EXPECT_EQ(ReadAll(cursor_), expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LinesTest,
                         ::testing::Values(Form::Bytes, Form::Utf16Le, Form::Utf16Be), FormName);

class SixteenBitTextTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseText(cursor_); }

  int32_t Open(const std::string& bytes, size_t window = kWindowBytes) {
    CloseText(cursor_);
    const auto path = dir_ / "text.txt";
    WriteFile(path, bytes);
    const testing::HostString host = HostPath(path);
    cursor_.windowBytes = window;
    return OpenText(cursor_, host.c_str(), FileAccess::Exclusive, LEXIPORT_ENCODING_DETECT, false);
  }

  TempDir dir_;
  TextCursor cursor_;
};

TEST_F(SixteenBitTextTest, BigEndianUnitsComeOutAsUtf8) {
  ASSERT_EQ(Open("\xFE\xFF" + testing::Utf16Bytes("\xE4\xBD\xA0\xE5\xA5\xBD\r\nab", true)), Utf16);
  EXPECT_TRUE(cursor_.bigEndian);
  EXPECT_EQ(ReadAll(cursor_), (std::vector<Read>{{"\xE4\xBD\xA0\xE5\xA5\xBD", 2}, {"ab", 2}}));
}

TEST_F(SixteenBitTextTest, LittleEndianWithoutAMarkIsReadFromTheFirstByte) {
  ASSERT_EQ(Open(testing::Utf16Bytes("x\r\n\xE4\xBD\xA0")), Utf16);
  EXPECT_FALSE(cursor_.bigEndian);
  EXPECT_EQ(cursor_.encoding, kLabelUtf16Le);
  EXPECT_EQ(cursor_.byteOrderMark, 0u);
  EXPECT_EQ(ReadAll(cursor_), (std::vector<Read>{{"x", 1}, {"\xE4\xBD\xA0", 1}}));
}

// The last byte of an odd-sized text is half a unit and is never read, whatever it holds.
TEST_F(SixteenBitTextTest, OddLastByteIsNotRead) {
  struct OddCase {
    const char* name;
    std::string bytes;
    Read line;
  };
  const std::vector<OddCase> cases = {
      {"short",
       "\xFF\xFE"
       "a\0b\0\n"s,
       {"ab", 2}},
      // The converted line ends at its 0000; the line still counts both units.
      {"zero unit then half a unit",
       "\xFF\xFE"
       "a\0\0\0\x0D"s,
       {"a", 2}},
      {"beyond a block",
       "\xFF\xFE" + testing::Utf16Bytes(std::string(20, 'c')) + "\x0A",
       {std::string(20, 'c'), 20}},
  };
  for (const OddCase& c : cases) {
    for (const size_t window : kWindows) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      ASSERT_EQ(Open(c.bytes, window), Utf16);
      EXPECT_EQ(TextBytesTotal(cursor_) % 2, 1u);
      EXPECT_EQ(cursor_.textEnd, cursor_.fileSize - 1);
      EXPECT_EQ(ReadAll(cursor_), std::vector<Read>{c.line});
      EXPECT_EQ(TextBytesRead(cursor_), TextBytesTotal(cursor_) - 1);
    }
  }
}

TEST_F(SixteenBitTextTest, ClosedCursorReadsAsTheEnd) {
  const auto expectEnd = [](TextCursor& cursor) {
    TextLine line;
    EXPECT_EQ(NextLine<Utf8>(cursor, line), LineStatus::End);
    EXPECT_EQ(NextLine<Utf16>(cursor, line), LineStatus::End);
    EXPECT_EQ(NextLine<Ansi>(cursor, line), LineStatus::End);
    EXPECT_EQ(NextLineAnyKind(cursor, line), LineStatus::End);
  };
  TextCursor never;
  expectEnd(never);
  // Closed after reading: nothing of the released window is looked at again.
  ASSERT_EQ(Open("\xFF\xFE" + testing::Utf16Bytes("ab\ncd"), 5), Utf16);
  TextLine line;
  ASSERT_EQ(NextLine<Utf16>(cursor_, line), LineStatus::Line);
  CloseText(cursor_);
  expectEnd(cursor_);
}

// ---- The input file: open results and messages, closing, exclusivity --------------------------

void ExpectClosed(const TextCursor& cursor) {
  EXPECT_EQ(cursor.input.handle, nullptr);
  EXPECT_EQ(cursor.input.view, nullptr);
  EXPECT_EQ(cursor.window, nullptr);
  EXPECT_EQ(cursor.storage, nullptr);
  EXPECT_EQ(cursor.encoding, "");
  EXPECT_EQ(cursor.fileSize, 0u);
  EXPECT_EQ(cursor.textEnd, 0u);
}

// True when nothing holds the file: an exclusive open of it gets past the open and the lock (a
// later step refuses an empty file) and is released again.
bool IsFree(const std::filesystem::path& path) {
  const testing::HostString host = HostPath(path);
  platform::InputFile file;
  platform::FileFailure failure;
  const platform::OpenStep step =
      platform::OpenInput(file, host.c_str(), FileAccess::Exclusive, failure);
  platform::CloseInput(file);
  return step != platform::OpenStep::Open;
}

// The encodings an import may name: each open fails the same way.
constexpr LexiportEncoding kEncodings[] = {LEXIPORT_ENCODING_DETECT, LEXIPORT_ENCODING_UTF8,
                                           LEXIPORT_ENCODING_ANSI, LEXIPORT_ENCODING_UTF16LE,
                                           LEXIPORT_ENCODING_UTF16BE};

class TextFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a file of the test's folder and returns its path as host text.
  testing::HostString File(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return HostPath(dir_ / name);
  }

  // Opens for the import with standard output captured; the captured bytes land in `output`.
  int32_t Open(TextCursor& cursor, const testing::HostString& path, std::string& output,
               LexiportEncoding encoding = LEXIPORT_ENCODING_DETECT) {
    int32_t result = 0;
    output = CaptureStdoutBytes(
        [&] { result = OpenText(cursor, path.c_str(), FileAccess::Exclusive, encoding, true); });
    return result;
  }

  TempDir dir_;
};

// The text after the mark is what the lines hold, whatever the label.
TEST_F(TextFileTest, LinesStartAfterTheMarkOfTheLabel) {
  struct OpenCase {
    const char* name;
    std::string bytes;
    const char* label;
    int32_t kind;
    std::vector<Read> lines;
  };
  const std::vector<OpenCase> cases = {
      {"utf8 mark and text",
       "\xEF\xBB\xBF"
       "abcde",
       kLabelUtf8Bom,
       Utf8,
       {{"abcde", 5}}},
      {"utf16le mark alone", "\xFF\xFE", kLabelUtf16LeBom, Utf16, {}},
      {"utf16le mark, odd size", "\xFF\xFE\x41\x00\x42"s, kLabelUtf16LeBom, Utf16, {{"A", 1}}},
      {"utf16be mark", "\xFE\xFF\x00\x41\x00\x42"s, kLabelUtf16BeBom, Utf16, {{"AB", 2}}},
      {"utf16le without mark", "\x41\x00\x42\x00\x43"s, kLabelUtf16Le, Utf16, {{"AB", 2}}},
      {"cp936", "\xC4\xE3\xBA\xC3", kLabelAnsi, Ansi, {{"\xE4\xBD\xA0\xE5\xA5\xBD", 4}}},
      {"lone FF is no mark", "\xFF", kLabelUtf8, Utf8, {{"\xFF", 1}}},
      {"ascii, then a pair cut by the window",
       std::string(511, 'a') + "\xC4\xE3",
       kLabelUtf8,
       Utf8,
       {{std::string(511, 'a') + "\xC4\xE3", 513}}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextCursor cursor;
    TextCloser closer(cursor);
    std::string output;
    ASSERT_EQ(Open(cursor, File("case.txt", c.bytes), output), c.kind);
    EXPECT_EQ(output, "");
    EXPECT_NE(cursor.input.handle, nullptr);
    EXPECT_EQ(cursor.encoding, c.label);
    EXPECT_EQ(ReadAll(cursor), c.lines);
  }
}

TEST_F(TextFileTest, MissingFileFailsWithTheOpenMessage) {
  for (const LexiportEncoding encoding : kEncodings) {
    SCOPED_TRACE(encoding);
    TextCursor cursor;
    std::string output;
    EXPECT_EQ(Open(cursor, HostPath(dir_ / "missing.txt"), output, encoding), -1);
    EXPECT_EQ(output, "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC\xA3\xA1\x0A");
    EXPECT_EQ(output.size(), 15u);
    EXPECT_EQ(cursor.failure.error, LEXIPORT_FILE_MISSING);
    ExpectClosed(cursor);
  }
}

TEST_F(TextFileTest, EmptyFileFailsAtTheSizeAndIsReleased) {
  const testing::HostString path = File("empty.txt", "");
  for (const LexiportEncoding encoding : kEncodings) {
    SCOPED_TRACE(encoding);
    TextCursor cursor;
    std::string output;
    EXPECT_EQ(Open(cursor, path, output, encoding), -2);
    EXPECT_EQ(output,
              "\xC4\xDA\xB4\xE6\xD3\xB3\xC9\xE4\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA3\xA1\x0A");
    EXPECT_EQ(output.size(), 19u);
    EXPECT_EQ(cursor.failure.error, LEXIPORT_FILE_EMPTY);
    ExpectClosed(cursor);
    EXPECT_TRUE(IsFree(dir_ / "empty.txt"));
  }
}

TEST_F(TextFileTest, CloseReleasesAndTheSamePathOpensAgain) {
  const testing::HostString path = File("again.txt", "abc");
  TextCursor cursor;
  std::string output;
  ASSERT_EQ(Open(cursor, path, output), Utf8);
  EXPECT_FALSE(IsFree(dir_ / "again.txt"));
  CloseText(cursor);
  ExpectClosed(cursor);
  EXPECT_TRUE(IsFree(dir_ / "again.txt"));
  ASSERT_EQ(Open(cursor, path, output), Utf8);
  EXPECT_EQ(output, "");
  EXPECT_EQ(ReadAll(cursor), (std::vector<Read>{{"abc", 3}}));
  CloseText(cursor);
  CloseText(cursor);  // a closed cursor is left alone
  ExpectClosed(cursor);
  EXPECT_TRUE(IsFree(dir_ / "again.txt"));
}

TEST_F(TextFileTest, OpenOnAnOpenCursorClosesTheFirstFile) {
  const testing::HostString first = File("first.txt", "\xC4\xE3\xBA\xC3");
  const testing::HostString second = File("second.txt", "\xFF\xFE\x41\x00"s);
  TextCursor cursor;
  TextCloser closer(cursor);
  std::string output;
  ASSERT_EQ(Open(cursor, first, output), Ansi);
  // The first file's label is not carried over: the second is labelled afresh.
  ASSERT_EQ(Open(cursor, second, output), Utf16);
  EXPECT_EQ(cursor.encoding, kLabelUtf16LeBom);
  EXPECT_EQ(TextBytesTotal(cursor), 2u);
  EXPECT_TRUE(IsFree(dir_ / "first.txt"));
  EXPECT_FALSE(IsFree(dir_ / "second.txt"));
  EXPECT_EQ(ReadAll(cursor), (std::vector<Read>{{"A", 1}}));
}

TEST_F(TextFileTest, FailedReopenLeavesTheCursorClosedAndTheFirstFileFree) {
  const testing::HostString first = File("first.txt", "abc");
  TextCursor cursor;
  std::string output;
  ASSERT_EQ(Open(cursor, first, output), Utf8);
  EXPECT_EQ(Open(cursor, HostPath(dir_ / "missing.txt"), output), -1);
  EXPECT_EQ(output, kOpenFailedMessage);
  ExpectClosed(cursor);
  EXPECT_TRUE(IsFree(dir_ / "first.txt"));
}

#if !defined(_WIN32)
TEST_F(TextFileTest, AnotherProcessCannotOpenAHeldFile) {
  const testing::HostString path = File("shared.txt", "abc");
  TextCursor cursor;
  TextCloser closer(cursor);
  std::string output;
  ASSERT_EQ(Open(cursor, path, output), Utf8);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TextCursor other;
    const int32_t result =
        OpenText(other, path.c_str(), FileAccess::Exclusive, LEXIPORT_ENCODING_DETECT, false);
    ::_exit(result == -1 && other.failure.error == LEXIPORT_FILE_HELD ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process opened a file this process holds";
  // The holder reads on.
  EXPECT_EQ(ReadAll(cursor), (std::vector<Read>{{"abc", 3}}));
}
#endif

TEST_F(TextFileTest, ReadOnlyFileCannotBeOpened) {
#if !defined(_WIN32)
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to read-only files";
#endif
  namespace fs = std::filesystem;
  const fs::path name = dir_ / "readonly.txt";
  const testing::HostString path = File("readonly.txt", "abc");
  std::error_code error;
  fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, error);
  ASSERT_FALSE(error) << error.message();
  // Removes the mark again at the end, so that the folder can be removed.
  struct Restore {
    const fs::path& name;
    ~Restore() {
      std::error_code ignored;
      fs::permissions(name, fs::perms::owner_write, fs::perm_options::add, ignored);
    }
  } restore{name};
#if defined(_WIN32)
  // Wine run by root lets every open write, read-only mark or not.
  if (std::ofstream(name, std::ios::binary | std::ios::app).is_open()) {
    GTEST_SKIP() << "this system lets the user write to read-only files";
  }
#endif
  TextCursor cursor;
  std::string output;
  EXPECT_EQ(Open(cursor, path, output), -1);
  EXPECT_EQ(output, kOpenFailedMessage);
  EXPECT_EQ(cursor.failure.error, LEXIPORT_FILE_PERMISSION_DENIED);
  ExpectClosed(cursor);
  CloseText(cursor);  // should the open have succeeded, the mark could not be removed
}

// Files of 4 GiB and more are taken whole: sizes and positions are not cut to 32 bits. The file
// is sparse, so it costs no disk space, and only its first and last bytes are read.
TEST_F(TextFileTest, FileOfFourGibibytesIsReadWhole) {
  const std::string tail = "q\nxyz\n";
  const uint64_t size = (uint64_t{1} << 32) + tail.size();
  const std::filesystem::path name = dir_ / "large.txt";
  const testing::HostString path = File("large.txt", std::string(512, 'a'));
  std::error_code error;
  std::filesystem::resize_file(name, size - tail.size(), error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  {
    std::ofstream out(name, std::ios::binary | std::ios::app);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(std::filesystem::file_size(name), size);

  for (const LexiportEncoding encoding : {LEXIPORT_ENCODING_DETECT, LEXIPORT_ENCODING_UTF16LE}) {
    SCOPED_TRACE(encoding);
    TextCursor cursor;
    TextCloser closer(cursor);
    std::string output;
    ASSERT_GE(Open(cursor, path, output, encoding), 0);
    EXPECT_EQ(cursor.fileSize, size);
    EXPECT_EQ(cursor.textEnd, size);
    EXPECT_EQ(TextBytesTotal(cursor), size);
  }

  TextCursor cursor;
  TextCloser closer(cursor);
  std::string output;
  ASSERT_EQ(Open(cursor, path, output), Utf8);
  // Straight to the tail: the next read starts there, past the first 4 GiB.
  cursor.position = static_cast<size_t>(size - tail.size());
  EXPECT_EQ(ReadAll(cursor), (std::vector<Read>{{"q", 1}, {"xyz", 3}}));
  EXPECT_EQ(TextBytesRead(cursor), size);
}

// Many short lines of every kind of unit, in a text long enough that the cursor takes most of
// them in one pass over blocks of units (it needs some 80 bytes of window past a line's start),
// the rest the full way: each line must come out as the platform's conversion makes it of the
// line's units, with the separators of the result.
TEST(ShortUnitLinesTest, EveryLineAsTheConversionMakesIt) {
  const char16_t pieces[] = {u'a',   u'z',   u'1',   u'\t',  u'\t',  u' ',   u'=',
                             0x007F, 0x0080, 0x00E9, 0x07FF, 0x0800, 0x4E2D, 0x9F8D,
                             0xFFFD, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x0000};
  const char16_t* const ends[] = {u"\n", u"\r", u"\r\n", u"\n\r"};
  std::mt19937 random(20261226);
  std::vector<std::u16string> lines;
  std::u16string text;
  for (int n = 0; n < 4000; ++n) {
    // Mostly under 32 units; some longer, which the block pass leaves to the full way.
    const size_t length = 1 + random() % (n % 10 == 0 ? 60 : 30);
    std::u16string line;
    while (line.size() < length) {
      if (random() % 16 == 0) {
        line += u"\U0001F600";  // a surrogate pair
      } else if (random() % 3 == 0) {
        line += pieces[random() % std::size(pieces)];
      } else {
        line += static_cast<char16_t>(u'a' + random() % 26);
      }
    }
    lines.push_back(line);
    text += line;
    text += ends[random() % std::size(ends)];
  }
  for (const Form form : {Form::Utf16Le, Form::Utf16Be}) {
    SCOPED_TRACE(form == Form::Utf16Le ? "UTF-16LE" : "UTF-16BE");
    const bool bigEndian = form == Form::Utf16Be;
    TempDir dir;
    const auto path = dir / "text.txt";
    WriteFile(path, FileBytes(form, text));
    TextCursor cursor;
    ASSERT_EQ(OpenText(cursor, HostPath(path).c_str(), FileAccess::Exclusive,
                       LEXIPORT_ENCODING_DETECT, false),
              Utf16);
    cursor.separator = '\t';
    size_t masked = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
      TextLine line;
      ASSERT_EQ(NextLineAnyKind(cursor, line), LineStatus::Line) << "line " << n;
      std::string units;
      for (const char16_t unit : lines[n]) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        units += bigEndian ? std::string{high, low} : std::string{low, high};
      }
      std::string expected(3 * lines[n].size() + 64, '\0');
      expected.resize(
          platform::Utf16ToUtf8(units.data(), lines[n].size(), bigEndian, expected.data()));
      ASSERT_EQ(std::string(line.text), expected) << "line " << n;
      EXPECT_EQ(line.units, lines[n].size()) << "line " << n;
      std::vector<uint32_t> separators;
      for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == '\t') separators.push_back(static_cast<uint32_t>(i));
      }
      std::vector<uint32_t> given;
      if (line.separatorsInMask) {
        ++masked;
        for (uint64_t bits = line.separatorMask; bits != 0; bits &= bits - 1) {
          given.push_back(static_cast<uint32_t>(std::countr_zero(bits)));
        }
      } else {
        given.assign(line.separators, line.separators + line.separatorCount);
      }
      EXPECT_EQ(given, separators) << "line " << n;
    }
    TextLine line;
    EXPECT_EQ(NextLineAnyKind(cursor, line), LineStatus::End);
    // Most lines are short enough for the mask.
    EXPECT_GT(masked, lines.size() / 2);
    CloseText(cursor);
  }
}

}  // namespace
}  // namespace lexiport
