// Tests of the text cursor: labels and marks, open failures and their reasons, lines across
// window boundaries, separators found in the line's own pass, long and skipped lines.
#include "text/text_cursor.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "import/fields.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace lexiport {
namespace {

using platform::FileAccess;
using testing::CaptureStdoutBytes;
using testing::HostPath;
using testing::TempDir;
using testing::WriteFile;
using namespace std::string_literals;

class TextCursorTest : public ::testing::Test {
 protected:
  testing::HostString File(const std::string& bytes, const std::string& name = "case.txt") {
    WriteFile(dir_ / name, bytes);
    return HostPath(dir_ / name);
  }

  // Opens with standard output captured into `output`.
  int32_t Open(TextCursor& cursor, const testing::HostString& path, std::string& output,
               LexiportEncoding encoding = LEXIPORT_ENCODING_DETECT,
               FileAccess access = FileAccess::Exclusive) {
    int32_t result = 0;
    output = CaptureStdoutBytes(
        [&] { result = OpenText(cursor, path.c_str(), access, encoding, true); });
    return result;
  }

  // Every line of `bytes` as the cursor gives it, read in windows of `window` bytes.
  std::vector<std::string> Lines(const std::string& bytes, LexiportEncoding encoding,
                                 size_t window) {
    TextCursor cursor;
    cursor.windowBytes = window;
    TextCloser closer(cursor);
    std::string output;
    EXPECT_GE(Open(cursor, File(bytes), output, encoding), 0);
    std::vector<std::string> lines;
    TextLine line;
    LineStatus status;
    while ((status = NextLineAnyKind(cursor, line)) == LineStatus::Line) {
      lines.emplace_back(line.text);
      if (lines.size() > bytes.size() + 1) break;
    }
    EXPECT_EQ(status, LineStatus::End);
    // At the end, the end is given again.
    EXPECT_EQ(NextLineAnyKind(cursor, line), LineStatus::End);
    return lines;
  }

  // Reads converted text in windows of `window` bytes: every line must be its `want` (a converted
  // line holds no 00 byte), with the fields the binders' own search finds in it.
  void ExpectConvertedLines(const std::string& bytes, LexiportEncoding encoding, size_t window,
                            char separator, const std::vector<std::string>& want) {
    TextCursor cursor;
    cursor.windowBytes = window;
    TextCloser closer(cursor);
    std::string output;
    ASSERT_GE(Open(cursor, File(bytes), output, encoding), 0);
    cursor.separator = separator;
    TextLine line;
    size_t index = 0;
    while (NextLineAnyKind(cursor, line) == LineStatus::Line) {
      ASSERT_LT(index, want.size());
      ASSERT_EQ(line.text, want[index]) << "line " << index;
      EXPECT_FALSE(line.holdsNul);
      std::vector<std::string_view> fields;
      SplitFields(line.text, separator, fields);
      BinderContext context;
      TakeLineSeparators(context, line);
      const LineFields got(context, line.text);
      ASSERT_EQ(got.size(), fields.size()) << "line " << index;
      for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(got[i], fields[i]) << "line " << index;
      ++index;
    }
    EXPECT_EQ(index, want.size());
  }

  TempDir dir_;
};

TEST_F(TextCursorTest, LabelsSkipsTheMarkAndChoosesTheKind) {
  struct OpenCase {
    const char* name;
    std::string bytes;
    LexiportEncoding encoding;
    const char* label;
    uint32_t mark;
    uint64_t textEnd;
    int32_t kind;
    bool bigEndian;
  };
  const std::string ascii512(512, 'a');
  const std::vector<OpenCase> cases = {
      {"utf8 mark alone", "\xEF\xBB\xBF", LEXIPORT_ENCODING_DETECT, "utf8bom", 3, 3, Utf8, false},
      {"utf16le mark, odd size", "\xFF\xFE\x41\x00\x42"s, LEXIPORT_ENCODING_DETECT, "utf16lebom", 2,
       4, Utf16, false},
      {"utf16be mark", "\xFE\xFF\x00\x41\x00\x42"s, LEXIPORT_ENCODING_DETECT, "utf16bebom", 2, 6,
       Utf16, true},
      {"utf16le without mark", "\x41\x00\x42\x00\x43"s, LEXIPORT_ENCODING_DETECT, "utf16le", 0, 4,
       Utf16, false},
      {"plain ascii", "abc", LEXIPORT_ENCODING_DETECT, "utf8", 0, 3, Utf8, false},
      {"cp936", "\xC4\xE3\xBA\xC3", LEXIPORT_ENCODING_DETECT, "ansi", 0, 4, Ansi, false},
      {"lone FF is no mark", "\xFF", LEXIPORT_ENCODING_DETECT, "utf8", 0, 1, Utf8, false},
      {"ascii window, cp936 after it", ascii512 + "\xC4\xE3", LEXIPORT_ENCODING_DETECT, "utf8", 0,
       514, Utf8, false},
      {"a continuation inside the window", std::string(511, 'a') + "\x80", LEXIPORT_ENCODING_DETECT,
       "ansi", 0, 512, Ansi, false},
      // Forced readings: the kind and byte order follow the caller, a mark of its own is skipped.
      {"forced utf8 over cp936", "\xC4\xE3", LEXIPORT_ENCODING_UTF8, "utf8", 0, 2, Utf8, false},
      {"forced utf8 with its mark",
       "\xEF\xBB\xBF"
       "a",
       LEXIPORT_ENCODING_UTF8, "utf8bom", 3, 4, Utf8, false},
      {"forced utf16le over ascii", "ab", LEXIPORT_ENCODING_UTF16LE, "utf16le", 0, 2, Utf16, false},
      {"forced utf16le keeps a foreign mark", "\xFE\xFF\x00\x41"s, LEXIPORT_ENCODING_UTF16LE,
       "utf16le", 0, 4, Utf16, false},
      {"forced utf16be", "\x00\x41\x00"s, LEXIPORT_ENCODING_UTF16BE, "utf16be", 0, 2, Utf16, true},
      {"forced utf16be with its mark", "\xFE\xFF\x00\x41"s, LEXIPORT_ENCODING_UTF16BE, "utf16bebom",
       2, 4, Utf16, true},
      {"forced ansi over a utf8 mark", "\xEF\xBB\xBF", LEXIPORT_ENCODING_ANSI, "ansi", 0, 3, Ansi,
       false},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextCursor cursor;
    TextCloser closer(cursor);
    std::string output;
    ASSERT_EQ(Open(cursor, File(c.bytes), output, c.encoding), c.kind);
    EXPECT_EQ(output, "");
    EXPECT_EQ(cursor.encoding, c.label);
    EXPECT_EQ(cursor.byteOrderMark, c.mark);
    EXPECT_EQ(cursor.fileSize, c.bytes.size());
    EXPECT_EQ(cursor.textEnd, c.textEnd);
    EXPECT_EQ(cursor.bigEndian, c.bigEndian);
    EXPECT_EQ(TextBytesTotal(cursor), c.bytes.size() - c.mark);
    EXPECT_EQ(cursor.failure.error, LEXIPORT_FILE_OK);
  }
}

TEST_F(TextCursorTest, OpenFailuresSayWhyAndWriteTheirMessage) {
  std::filesystem::create_directory(dir_ / "folder");
  WriteFile(dir_ / "empty.txt", "");
  struct FailureCase {
    const char* name;
    testing::HostString path;
    int32_t result;
    LexiportFileError error;
    const char* message;
  };
  const std::vector<FailureCase> cases = {
    {"missing", HostPath(dir_ / "missing.txt"), -1, LEXIPORT_FILE_MISSING, kOpenFailedMessage},
    {"missing folder", HostPath(dir_ / "nowhere" / "a.txt"), -1, LEXIPORT_FILE_MISSING,
     kOpenFailedMessage},
    {"folder", HostPath(dir_ / "folder"), -1, LEXIPORT_FILE_IS_FOLDER, kOpenFailedMessage},
    {"empty", HostPath(dir_ / "empty.txt"), -2, LEXIPORT_FILE_EMPTY, kMappingFailedMessage},
#if !defined(_WIN32)
    // Files of /proc report 0 bytes and hold text; a device has no size either.
    {"size 0 with text", testing::HostFromUtf8("/proc/self/status"), -2, LEXIPORT_FILE_NO_SIZE,
     kMappingFailedMessage},
    {"device", testing::HostFromUtf8("/dev/null"), -2, LEXIPORT_FILE_NO_SIZE,
     kMappingFailedMessage},
#endif
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const FileAccess access : {FileAccess::Exclusive, FileAccess::Shared}) {
      TextCursor cursor;
      std::string output;
      int32_t result = 0;
      output = CaptureStdoutBytes([&] {
        result = OpenText(cursor, c.path.c_str(), access, LEXIPORT_ENCODING_DETECT,
                          access == FileAccess::Exclusive);
      });
      // The shared open of /proc files is allowed where the exclusive one is refused.
      if (access == FileAccess::Exclusive && c.error == LEXIPORT_FILE_NO_SIZE &&
          cursor.failure.error == LEXIPORT_FILE_PERMISSION_DENIED) {
        continue;
      }
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(cursor.failure.error, c.error);
      EXPECT_EQ(output, access == FileAccess::Exclusive ? c.message : "");
      EXPECT_EQ(cursor.input.handle, nullptr);
      EXPECT_EQ(cursor.encoding, "");
    }
  }
}

TEST_F(TextCursorTest, HeldFileIsRefusedToASecondExclusiveOpenOnly) {
  const testing::HostString path = File("line\r\n");
  TextCursor first;
  TextCloser closer(first);
  std::string output;
  ASSERT_EQ(Open(first, path, output), Utf8);
  TextCursor second;
  EXPECT_EQ(Open(second, path, output), -1);
  EXPECT_EQ(output, kOpenFailedMessage);
  EXPECT_EQ(second.failure.error, LEXIPORT_FILE_HELD);
  EXPECT_NE(second.failure.osError, 0);
  if (!testing::kWindows) {
    // An inspection reads beside an import on Linux (Windows' share mode 0 keeps it out).
    TextCursor reader;
    TextCloser readerCloser(reader);
    EXPECT_EQ(Open(reader, path, output, LEXIPORT_ENCODING_DETECT, FileAccess::Shared), Utf8);
  }
  // The holder is untouched by the refused open.
  TextLine line;
  ASSERT_EQ(NextLineAnyKind(first, line), LineStatus::Line);
  EXPECT_EQ(line.text, "line");
  // Closed, the file opens again at once.
  CloseText(first);
  EXPECT_EQ(Open(second, path, output), Utf8);
  CloseText(second);
}

#if !defined(_WIN32)
TEST_F(TextCursorTest, SharedOpenReadsAFileThatCannotBeWritten) {
  const std::filesystem::path name = dir_ / "readonly.txt";
  const testing::HostString path = File("abc\n", "readonly.txt");
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  TextCursor cursor;
  TextCloser closer(cursor);
  std::string output;
  EXPECT_EQ(Open(cursor, path, output, LEXIPORT_ENCODING_DETECT, FileAccess::Shared), Utf8);
  EXPECT_EQ(output, "");
  ::chmod(name.c_str(), 0644);
}
#endif

// Every OS call of the open chain fails once, in turn: each step's failure has its reason, its
// message and its result, and leaves nothing open.
TEST_F(TextCursorTest, EveryStepOfTheOpenChainCanFail) {
  if (!platform::FailOsCallAfter(0, 0)) GTEST_SKIP() << "built without the failure countdown";
  const testing::HostString path = File("a\tb\n");
  struct StepCase {
    int call;
    int32_t osError;
    int32_t result;
    LexiportFileError error;
    const char* message;
  };
#if defined(_WIN32)
  // CreateFileW, GetFileInformationByHandle, CreateFileMappingW, MapViewOfFile.
  const std::vector<StepCase> cases = {
      {1, ERROR_FILE_NOT_FOUND, -1, LEXIPORT_FILE_MISSING, kOpenFailedMessage},
      {1, ERROR_SHARING_VIOLATION, -1, LEXIPORT_FILE_HELD, kOpenFailedMessage},
      {1, ERROR_ACCESS_DENIED, -1, LEXIPORT_FILE_PERMISSION_DENIED, kOpenFailedMessage},
      {2, ERROR_INVALID_HANDLE, -2, LEXIPORT_FILE_READ_FAILED, kMappingFailedMessage},
      {3, ERROR_NOT_ENOUGH_MEMORY, -2, LEXIPORT_FILE_READ_FAILED, kMappingFailedMessage},
      {4, ERROR_NOT_ENOUGH_MEMORY, -3, LEXIPORT_FILE_READ_FAILED, kViewFailedMessage},
  };
  constexpr int kCalls = 4;
#else
  // open, fstat, fcntl (the lock), pread (the head).
  const std::vector<StepCase> cases = {
      {1, ENOENT, -1, LEXIPORT_FILE_MISSING, kOpenFailedMessage},
      {1, EACCES, -1, LEXIPORT_FILE_PERMISSION_DENIED, kOpenFailedMessage},
      {1, EISDIR, -1, LEXIPORT_FILE_IS_FOLDER, kOpenFailedMessage},
      {1, EMFILE, -1, LEXIPORT_FILE_READ_FAILED, kOpenFailedMessage},
      {2, EIO, -2, LEXIPORT_FILE_READ_FAILED, kMappingFailedMessage},
      {3, EAGAIN, -1, LEXIPORT_FILE_HELD, kOpenFailedMessage},
      {3, ENOLCK, -1, LEXIPORT_FILE_READ_FAILED, kOpenFailedMessage},
      {4, EIO, -3, LEXIPORT_FILE_READ_FAILED, kViewFailedMessage},
  };
  constexpr int kCalls = 4;
#endif
  for (const StepCase& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.call) + ", error " + std::to_string(c.osError));
    TextCursor cursor;
    std::string output;
    platform::FailOsCallAfter(c.call, c.osError);
    EXPECT_EQ(Open(cursor, path, output), c.result);
    platform::FailOsCallAfter(0, 0);
    EXPECT_EQ(output, c.message);
    EXPECT_EQ(cursor.failure.error, c.error);
    EXPECT_EQ(cursor.failure.osError, c.osError);
    EXPECT_EQ(cursor.input.handle, nullptr);
    // Nothing stays held: the next open succeeds.
    EXPECT_EQ(Open(cursor, path, output), Utf8);
    CloseText(cursor);
  }
  // A countdown past the chain leaves the open alone.
  TextCursor cursor;
  std::string output;
  platform::FailOsCallAfter(kCalls + 1, 5);
  EXPECT_EQ(Open(cursor, path, output), Utf8);
  platform::FailOsCallAfter(0, 0);
  CloseText(cursor);
}

// One read as the line-end rule gives it: one CR or LF, or any two of them in a row, end a line;
// an empty line that reaches the end of the text is the end.
std::vector<std::string> ModelLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t position = 0;
  for (;;) {
    const size_t start = position;
    while (position < text.size() && text[position] != '\n' && text[position] != '\r') ++position;
    std::string line = text.substr(start, position - start);
    if (position < text.size()) {
      ++position;
      if (position < text.size() && (text[position] == '\n' || text[position] == '\r')) {
        ++position;
      }
    }
    if (line.empty() && position == text.size()) return lines;
    lines.push_back(line);
  }
}

// ASCII text as UTF-16 bytes (every byte a unit).
std::string Wide(const std::string& ascii, bool bigEndian) {
  std::string out;
  for (const char c : ascii) {
    out += bigEndian ? "\0"s + c : std::string(1, c) + '\0';
  }
  return out;
}

TEST_F(TextCursorTest, LinesAreTheSameInWindowsOfEverySize) {
  const std::vector<std::string> texts = {
      "a\n\nb",
      "a\n\n\nb",
      "a\r\n\r\nb",
      "a\r\nb",
      "a\n\rb",
      "a\r\rb",
      "a\nb\n",
      "ab",
      "\na",
      "\r\nab",
      "\n\n\na",
      "a\n\r\n",
      "a\r\n\r\n\r\n",
      "\n",
      "x",
      "abcdefghijklmnop\r\nqrstuvwxyz0123456789\rABCDEFGHIJKLMNOPQRSTUVWXYZ\n\n\n.",
      std::string(100, 'q') + "\r\n" + std::string(37, 'r') + "\r" + std::string(15, 's') + "\n",
  };
  for (const std::string& text : texts) {
    const std::vector<std::string> want = ModelLines(text);
    for (const size_t window :
         {size_t{4}, size_t{5}, size_t{7}, size_t{16}, size_t{17}, size_t{33}, kWindowBytes}) {
      SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes, window " +
                   std::to_string(window));
      EXPECT_EQ(Lines(text, LEXIPORT_ENCODING_UTF8, window), want);
      // The same text in 16-bit units, both byte orders, with and without a mark: odd windows cut
      // units in two.
      EXPECT_EQ(Lines(Wide(text, false), LEXIPORT_ENCODING_UTF16LE, window), want);
      EXPECT_EQ(Lines(Wide(text, true), LEXIPORT_ENCODING_UTF16BE, window), want);
      EXPECT_EQ(Lines("\xFF\xFE" + Wide(text, false), LEXIPORT_ENCODING_DETECT, window), want);
      EXPECT_EQ(Lines("\xEF\xBB\xBF" + text, LEXIPORT_ENCODING_DETECT, window), want);
    }
  }
}

TEST_F(TextCursorTest, CrAtTheEndOfAWindowAndLfAtTheStartOfTheNextAreOneLineEnd) {
  // With windows of 8 bytes the CR is the 8th byte and the LF the 9th.
  const std::string text = "abcdefg\r\nhij\r\n";
  EXPECT_EQ(Lines(text, LEXIPORT_ENCODING_UTF8, 8), (std::vector<std::string>{"abcdefg", "hij"}));
  // In 16-bit units: CR 000D ends the first 16 bytes.
  EXPECT_EQ(Lines(Wide(text, false), LEXIPORT_ENCODING_UTF16LE, 16),
            (std::vector<std::string>{"abcdefg", "hij"}));
}

TEST_F(TextCursorTest, SeparatorsOfTheLinesOwnPassMatchTheBindersOwnSearch) {
  std::mt19937 random(7);
  const std::string alphabet = "ab\t =\r\n\0x"s;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const size_t length = random() % 200;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    for (const char separator : {'\t', ' ', '='}) {
      for (const size_t window : {size_t{5}, size_t{16}, kWindowBytes}) {
        TextCursor cursor;
        cursor.windowBytes = window;
        TextCloser closer(cursor);
        std::string output;
        if (text.empty()) continue;
        ASSERT_GE(Open(cursor, File(text), output, LEXIPORT_ENCODING_UTF8), 0);
        cursor.separator = separator;
        TextLine line;
        while (NextLine<Utf8>(cursor, line) == LineStatus::Line) {
          std::vector<std::string_view> want;
          SplitFields(line.text, separator, want);
          BinderContext context;
          context.separator = separator;
          TakeLineSeparators(context, line);
          const LineFields got(context, line.text);
          ASSERT_EQ(got.size(), want.size()) << "line " << ::testing::PrintToString(line.text);
          for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
          EXPECT_EQ(line.holdsNul, line.text.find('\0') != std::string_view::npos);
        }
      }
    }
  }
}

TEST_F(TextCursorTest, ConvertedLinesEndAtTheirFirstZeroAndKeepTheirSeparators) {
  struct ConvertedCase {
    const char* name;
    std::string bytes;
    LexiportEncoding encoding;
    std::vector<std::string> lines;
  };
  const std::vector<ConvertedCase> cases = {
      {"gbk",
       "\xC4\xE3=\xBA\xC3\r\na=b\0=c"s,
       LEXIPORT_ENCODING_ANSI,
       {"\xE4\xBD\xA0=\xE5\xA5\xBD", "a=b"}},
      {"utf16le", Wide("a=b\r\nc\0=d", false), LEXIPORT_ENCODING_UTF16LE, {"a=b", "c"}},
      {"utf16be", Wide("a==b", true), LEXIPORT_ENCODING_UTF16BE, {"a==b"}},
  };
  for (const ConvertedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextCursor cursor;
    cursor.windowBytes = 5;
    TextCloser closer(cursor);
    std::string output;
    ASSERT_GE(Open(cursor, File(c.bytes), output, c.encoding), 0);
    cursor.separator = '=';
    TextLine line;
    std::vector<std::string> lines;
    while (NextLineAnyKind(cursor, line) == LineStatus::Line) {
      lines.emplace_back(line.text);
      EXPECT_FALSE(line.holdsNul);
      std::vector<std::string_view> want;
      SplitFields(line.text, '=', want);
      BinderContext context;
      TakeLineSeparators(context, line);
      const LineFields got(context, line.text);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(TextCursorTest, ConvertedLinesOfEveryLengthKeepTheirTextAndSeparators) {
  // Pieces of a line in GBK, in UTF-16LE and in UTF-8; a 00 ends a converted line.
  struct Piece {
    std::string gbk, utf16, utf8;
  };
  const std::vector<Piece> pieces = {
      {"a", "a\0"s, "a"},
      {"=", "=\0"s, "="},
      {"\xC4\xE3", "\x60\x4F", "\xE4\xBD\xA0"},
      {"\xBA\xC3", "\x7D\x59", "\xE5\xA5\xBD"},
      {"\0"s, "\0\0"s, "\0"s},
  };
  std::mt19937 random(3);
  std::string gbk, utf16;
  std::vector<std::string> want;
  // Lines of 0 to 80 pieces: their UTF-8 forms reach past one block of masks and past the window.
  for (int round = 0; round < 400; ++round) {
    const size_t count = random() % 81;
    std::string utf8;
    for (size_t i = 0; i < count; ++i) {
      const Piece& piece = pieces[random() % (round % 3 == 0 ? pieces.size() : 4)];
      gbk += piece.gbk;
      utf16 += piece.utf16;
      utf8 += piece.utf8;
    }
    gbk += "\r\n";
    utf16 += "\r\0\n\0"s;
    want.push_back(utf8.substr(0, utf8.find('\0')));
  }
  std::string utf16be = utf16;
  for (size_t i = 0; i + 1 < utf16be.size(); i += 2) std::swap(utf16be[i], utf16be[i + 1]);
  for (const size_t window : {size_t{64}, size_t{100}, kWindowBytes}) {
    for (const auto& [bytes, encoding] :
         {std::pair{gbk, LEXIPORT_ENCODING_ANSI}, std::pair{utf16, LEXIPORT_ENCODING_UTF16LE},
          std::pair{utf16be, LEXIPORT_ENCODING_UTF16BE}}) {
      SCOPED_TRACE("encoding " + std::to_string(encoding) + ", window " + std::to_string(window));
      ExpectConvertedLines(bytes, encoding, window, '=', want);
    }
  }
}

TEST_F(TextCursorTest, CodePageLinesAreWhatTheConverterMakesOfThem) {
  // Lines of code page 936 pieces around the block size: ASCII, separators, two-byte characters
  // (GB2312's, and GBK's whose second byte is ASCII), runs of more than four, bytes that are no
  // character or only the start of one, and a rare 00. Each must read as the converter makes
  // the line's bytes, cut at a 00, with its separators where that form has them.
  const std::vector<std::string> pieces = {
      "a",        "zh",       "'",        "\t",
      "7",        "\xC4\xE3", "\xBA\xC3", "\xB0\xA1",
      "\xF7\xFE", "\x81\x40", "\xB0\x7E", "\x80",
      "\xFF",     "\xA1",     "\xFE",     "\xC4\xE3\xBA\xC3\xB0\xA1\xF7\xFE\xC4\xE3",
  };
  std::mt19937 random(11);
  platform::AnsiConverter converter;
  ASSERT_TRUE(converter.Ready());
  std::string text;
  std::vector<std::string> want;
  for (int round = 0; round < 3000; ++round) {
    // No line is empty: two line ends in a row are one.
    std::string bytes;
    const size_t count = 1 + random() % 24;
    for (size_t i = 0; i < count; ++i) {
      // Mostly the shape of a word list's line: a code, a word of a few characters, a weight.
      const size_t pick = random() % 100;
      bytes += pick < 60   ? pieces[random() % 9]
               : pick < 99 ? pieces[random() % pieces.size()]
                           : "\0"s;
    }
    text += bytes + (round % 2 == 0 ? "\r\n" : "\n");
    std::string utf8;
    ASSERT_TRUE(converter.Convert(bytes.data(), bytes.size(), utf8));
    want.push_back(utf8.substr(0, utf8.find('\0')));
  }
  for (const size_t window : {size_t{64}, size_t{100}, size_t{4096}, kWindowBytes}) {
    SCOPED_TRACE("window " + std::to_string(window));
    ExpectConvertedLines(text, LEXIPORT_ENCODING_ANSI, window, '\t', want);
  }
}

TEST_F(TextCursorTest, UnitLinesAreWhatTheConversionMakesOfThem) {
  // Lines of 16-bit units around 32 of them: ASCII, separators, units of two and of three UTF-8
  // bytes at the edges of their ranges and on both sides of 8000, runs of more than four, a
  // surrogate pair, surrogates alone, and a rare 0000. Each must read as the conversion makes the
  // line's units, in both byte orders, with its separators where the UTF-8 form has them.
  const std::vector<std::vector<uint16_t>> pieces = {
      {'a'},
      {'z', 'h'},
      {'\''},
      {'\t'},
      {'7'},
      {0x4F60},
      {0x597D},
      {0x9F99},
      {0x8000},
      {0x0800},
      {0xD7FF},
      {0xE000},
      {0xFFFD},
      {0xFFFF},
      {0x00E9},
      {0x00FF},
      {0x0100},
      {0x07FF},
      {0x7FFF},
      {0xD83D, 0xDE00},
      {0xD800},
      {0xDC00},
      {0x4F60, 0x597D, 0x9F99, 0x8000, 0xE000},
  };
  std::mt19937 random(5);
  std::vector<uint16_t> units;
  std::vector<std::string> want;
  for (int round = 0; round < 3000; ++round) {
    // No line is empty: two line ends in a row are one.
    std::vector<uint16_t> line;
    const size_t count = 1 + random() % 20;
    for (size_t i = 0; i < count; ++i) {
      // Mostly the shape of a word list's line: a code, a word of a few characters, a weight.
      const size_t pick = random() % 100;
      const std::vector<uint16_t> zero = {0};
      const auto& piece = pick < 70   ? pieces[random() % 8]
                          : pick < 99 ? pieces[random() % pieces.size()]
                                      : zero;
      line.insert(line.end(), piece.begin(), piece.end());
    }
    std::string utf8(platform::kUtf8BytesPerUnit * line.size(), '\0');
    utf8.resize(platform::Utf16ToUtf8(line.data(), line.size(), false, utf8.data()));
    want.push_back(utf8);
    units.insert(units.end(), line.begin(), line.end());
    // Every line end: any two line-end units in a row are one.
    const std::vector<std::vector<uint16_t>> ends = {{'\r', '\n'}, {'\n'}, {'\r'}, {'\n', '\r'}};
    const auto& end = ends[round % ends.size()];
    units.insert(units.end(), end.begin(), end.end());
  }
  for (const bool bigEndian : {false, true}) {
    std::string bytes;
    for (const uint16_t unit : units) {
      const char first = static_cast<char>(bigEndian ? unit >> 8 : unit & 0xFF);
      const char second = static_cast<char>(bigEndian ? unit & 0xFF : unit >> 8);
      bytes += first;
      bytes += second;
    }
    for (const size_t window : {size_t{64}, size_t{100}, size_t{4096}, kWindowBytes}) {
      SCOPED_TRACE(std::string(bigEndian ? "big-endian" : "little-endian") + ", window " +
                   std::to_string(window));
      ExpectConvertedLines(bytes, bigEndian ? LEXIPORT_ENCODING_UTF16BE : LEXIPORT_ENCODING_UTF16LE,
                           window, '\t', want);
    }
  }
}

TEST_F(TextCursorTest, LineLongerThanTheWindowGrowsIt) {
  const std::string longLine(100000, 'x');
  EXPECT_EQ(Lines("a\n" + longLine + "\r\nb", LEXIPORT_ENCODING_UTF8, 64),
            (std::vector<std::string>{"a", longLine, "b"}));
  EXPECT_EQ(Lines(Wide("a\n" + longLine + "\r\nb", false), LEXIPORT_ENCODING_UTF16LE, 64),
            (std::vector<std::string>{"a", longLine, "b"}));
}

TEST_F(TextCursorTest, LinePastTheLimitIsSkippedWithoutBeingHeld) {
  for (const LexiportEncoding encoding :
       {LEXIPORT_ENCODING_UTF8, LEXIPORT_ENCODING_ANSI, LEXIPORT_ENCODING_UTF16LE}) {
    SCOPED_TRACE(encoding);
    const std::string text = "ab\n" + std::string(5000, 'y') + "\ncd\n" + std::string(101, 'z');
    TextCursor cursor;
    cursor.windowBytes = 64;
    cursor.longestLine = 100;
    TextCloser closer(cursor);
    std::string output;
    const bool wide = encoding == LEXIPORT_ENCODING_UTF16LE;
    ASSERT_GE(Open(cursor, File(wide ? Wide(text, false) : text), output, encoding), 0);
    std::vector<std::string> lines;
    std::vector<bool> skipped;
    TextLine line;
    while (NextLineAnyKind(cursor, line) == LineStatus::Line) {
      lines.emplace_back(line.text);
      skipped.push_back(line.skipped);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "", "cd", ""}));
    EXPECT_EQ(skipped, (std::vector<bool>{false, true, false, true}));
    if (!platform::kInputIsViewed) {
      EXPECT_LE(cursor.storageBytes, 512u);
    }
  }
}

TEST_F(TextCursorTest, RewindReadsTheFirstLineAgainAfterTheWindowMovedOn) {
  const std::string text =
      "\xEF\xBB\xBF"
      "first\tline\n" +
      std::string(300, 'm') + "\nlast";
  TextCursor cursor;
  cursor.windowBytes = 16;
  TextCloser closer(cursor);
  std::string output;
  ASSERT_EQ(Open(cursor, File(text), output), Utf8);
  char separator = 0;
  ASSERT_EQ(FirstLineSeparator(cursor, separator), LineStatus::Line);
  EXPECT_EQ(separator, '\t');
  TextLine line;
  std::vector<std::string> lines;
  while (NextLine<Utf8>(cursor, line) == LineStatus::Line) lines.emplace_back(line.text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(TextBytesRead(cursor), text.size() - 3);
  RewindText(cursor);
  EXPECT_EQ(TextBytesRead(cursor), 0u);
  ASSERT_EQ(NextLine<Utf8>(cursor, line), LineStatus::Line);
  EXPECT_EQ(line.text, "first\tline");
  EXPECT_TRUE(TextUnchanged(cursor));
}

TEST_F(TextCursorTest, FirstLineSeparatorFollowsTheKind) {
  struct SeparatorCase {
    const char* name;
    std::string bytes;
    LexiportEncoding encoding;
    char separator;
  };
  const std::vector<SeparatorCase> cases = {
      {"space first", "a b=c\nx\ty", LEXIPORT_ENCODING_DETECT, ' '},
      {"equals", "code=word\na\tb", LEXIPORT_ENCODING_DETECT, '='},
      {"none on the first line", "abc\na b", LEXIPORT_ENCODING_DETECT, '\t'},
      {"utf8 past a 00", "a\0b c"s, LEXIPORT_ENCODING_UTF8, ' '},
      {"utf16 stops at 0000", Wide("a\0b c"s, false), LEXIPORT_ENCODING_UTF16LE, '\t'},
      {"utf16be space", Wide("a b", true), LEXIPORT_ENCODING_UTF16BE, ' '},
      {"utf16be equals", "\xFE\xFF" + Wide("a=b", true), LEXIPORT_ENCODING_DETECT, '='},
  };
  for (const SeparatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextCursor cursor;
    TextCloser closer(cursor);
    std::string output;
    ASSERT_GE(Open(cursor, File(c.bytes), output, c.encoding), 0);
    char separator = 0;
    ASSERT_EQ(FirstLineSeparator(cursor, separator), LineStatus::Line);
    EXPECT_EQ(separator, c.separator);
  }
}

}  // namespace
}  // namespace lexiport

namespace lexiport {
namespace {

TEST(LetterBlockTest, EveryByteValueAtEveryPlace) {
  // Only A-Z and a-z are letters, wherever in the block they stand; the bytes around the two
  // ranges and those past 7F are not.
  for (int value = 0; value < 256; ++value) {
    const bool letter = (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z');
    for (unsigned at = 0; at < 64; ++at) {
      uint8_t block[64];
      std::memset(block, '0', sizeof block);
      block[at] = static_cast<uint8_t>(value);
      EXPECT_EQ(LetterBlock64(block), letter ? uint64_t{1} << at : 0) << value << " at " << at;
    }
  }
}

}  // namespace
}  // namespace lexiport
