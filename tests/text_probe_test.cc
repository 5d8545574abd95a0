// Tests of the inspection of a text file: what it reports of each kind of text, and why it fails.
#include "text/text_probe.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/platform.h"
#include "support/captured_output.h"
#include "support/test_support.h"
#include "text/text_cursor.h"

namespace lexiport {
namespace {

using testing::CaptureStdoutBytes;
using testing::HostPath;
using testing::TempDir;
using testing::WriteFile;
using namespace std::string_literals;

// Writes texts of known bytes, runs InspectText on them and compares the LexiportTextInfo it fills
// with what the bytes must give. Every inspection goes through the fixture's Inspect, which also
// requires that nothing is printed and that the record is consistent with the returned error.
// Lines are numbered from 1, so a line number of 0 stands for no such line. The last tests look at
// access instead of content: a file held by an open cursor, and one without write permission.
struct Expected {
  const char* label;
  int32_t kind;
  uint32_t mark;
  char separator;
  uint64_t lines;
  uint64_t longest;
  uint64_t longestNumber;
  uint64_t invalid;
  uint64_t firstInvalid;
};

class TextInspectionTest : public ::testing::Test {
 protected:
  LexiportFileError Inspect(const std::filesystem::path& path, LexiportEncoding encoding,
                            LexiportTextInfo& info) {
    LexiportFileError error = LEXIPORT_FILE_OK;
    const std::string output =
        CaptureStdoutBytes([&] { error = InspectText(HostPath(path).c_str(), encoding, info); });
    EXPECT_EQ(output, "");
    EXPECT_EQ(info.size, sizeof(LexiportTextInfo));
    // The error is given twice, as the result and in the record, and the two must agree on success
    // as well.
    EXPECT_EQ(info.fileError, error);
    return error;
  }
  TempDir dir_;
};

TEST_F(TextInspectionTest, ReportsTheReadingTheLinesAndTheirValidity) {
  struct InspectCase {
    const char* name;
    std::string bytes;
    LexiportEncoding encoding;
    Expected want;
  };
  const std::vector<InspectCase> cases = {
      {"utf8 with a mark",
       "\xEF\xBB\xBF"
       "ni hao\r\nzhong\tguo\r\n",
       LEXIPORT_ENCODING_DETECT,
       {"utf8bom", Utf8, 3, ' ', 2, 9, 2, 0, 0}},
      {"bad utf8 forced",
       "a=b\n\xC3\x28\nccc\n\xFF\n",
       LEXIPORT_ENCODING_UTF8,
       {"utf8", Utf8, 0, '=', 4, 3, 1, 2, 2}},
      // The longest line counts its UTF-8 bytes: two GBK characters are six.
      {"gbk",
       "ab\r\n\xC4\xE3\xBA\xC3\r\n",
       LEXIPORT_ENCODING_DETECT,
       {"ansi", Ansi, 0, '\t', 2, 6, 2, 0, 0}},
      {"utf16le without a mark",
       "a\0=\0b\0\r\0\n\0c\0"s,
       LEXIPORT_ENCODING_DETECT,
       {"utf16le", Utf16, 0, '=', 2, 3, 1, 0, 0}},
      {"utf16be with a mark",
       "\xFE\xFF\x00 \x00x"s,
       LEXIPORT_ENCODING_DETECT,
       {"utf16bebom", Utf16, 2, ' ', 1, 2, 1, 0, 0}},
      {"utf16be forced",
       "\x00q\x00\n\x00r\x00r"s,
       LEXIPORT_ENCODING_UTF16BE,
       {"utf16be", Utf16, 0, '\t', 2, 2, 2, 0, 0}},
      {"only line ends", "\r\n", LEXIPORT_ENCODING_DETECT, {"utf8", Utf8, 0, '\t', 0, 0, 0, 0, 0}},
  };
  for (const InspectCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "case.txt", c.bytes);
    LexiportTextInfo info;
    ASSERT_EQ(Inspect(dir_ / "case.txt", c.encoding, info), LEXIPORT_FILE_OK);
    EXPECT_STREQ(info.encoding, c.want.label);
    EXPECT_EQ(info.kind, c.want.kind);
    EXPECT_EQ(info.byteOrderMark, c.want.mark);
    EXPECT_EQ(info.separator, c.want.separator);
    // The mark is part of this size, unlike in the lengths of lines.
    EXPECT_EQ(info.fileBytes, c.bytes.size());
    EXPECT_EQ(info.lineCount, c.want.lines);
    EXPECT_EQ(info.longestLine, c.want.longest);
    EXPECT_EQ(info.longestLineNumber, c.want.longestNumber);
    EXPECT_EQ(info.invalidUtf8Lines, c.want.invalid);
    EXPECT_EQ(info.firstInvalidUtf8Line, c.want.firstInvalid);
    EXPECT_EQ(info.ansiCodePage, platform::AnsiCodePage());
    EXPECT_EQ(info.osError, 0);
  }
}

TEST_F(TextInspectionTest, FailuresSayWhy) {
  std::filesystem::create_directory(dir_ / "folder");
  WriteFile(dir_ / "empty.txt", "");
  struct FailCase {
    const char* name;
    std::filesystem::path path;
    LexiportFileError error;
  };
  // Files under /proc can be read but report a size of 0, so they need an error of their own,
  // apart from that of an empty file.
  const std::vector<FailCase> cases = {
    {"missing", dir_ / "missing.txt", LEXIPORT_FILE_MISSING},
    {"folder", dir_ / "folder", LEXIPORT_FILE_IS_FOLDER},
    {"empty", dir_ / "empty.txt", LEXIPORT_FILE_EMPTY},
#if !defined(_WIN32)
    {"no size", "/proc/self/status", LEXIPORT_FILE_NO_SIZE},
#endif
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    LexiportTextInfo info;
    EXPECT_EQ(Inspect(c.path, LEXIPORT_ENCODING_DETECT, info), c.error);
    EXPECT_EQ(info.lineCount, 0u);
  }
}

// An import holds its input exclusively; the inspection reads beside it on Linux, where nothing
// can keep a reader out, and is refused on Windows, where the import's share mode 0 does.
TEST_F(TextInspectionTest, FileHeldByAnImport) {
  WriteFile(dir_ / "held.txt", "a\tb\n");
  // Stays open until the end of the test, so the inspection below runs while the file is held.
  TextCursor import;
  TextCloser closer(import);
  std::string output;
  ASSERT_EQ(OpenText(import, HostPath(dir_ / "held.txt").c_str(), platform::FileAccess::Exclusive,
                     LEXIPORT_ENCODING_DETECT, false),
            Utf8);
  LexiportTextInfo info;
  const LexiportFileError error = Inspect(dir_ / "held.txt", LEXIPORT_ENCODING_DETECT, info);
  if (testing::kWindows) {
    EXPECT_EQ(error, LEXIPORT_FILE_HELD);
  } else {
    EXPECT_EQ(error, LEXIPORT_FILE_OK);
    EXPECT_EQ(info.lineCount, 1u);
  }
}

#if !defined(_WIN32)
TEST_F(TextInspectionTest, ReadsAFileThatCannotBeWritten) {
  const std::filesystem::path path = dir_ / "readonly.txt";
  WriteFile(path, "x y\n");
  // Takes away every write permission. The mapped open refuses such a file, whereas the inspection
  // only needs to read.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  LexiportTextInfo info;
  // The checks here and in Inspect do not end the test when they fail, so the mode is put back in
  // any case.
  EXPECT_EQ(Inspect(path, LEXIPORT_ENCODING_DETECT, info), LEXIPORT_FILE_OK);
  EXPECT_EQ(info.separator, ' ');
  ::chmod(path.c_str(), 0644);
}
#endif

}  // namespace
}  // namespace lexiport
