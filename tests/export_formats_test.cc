// Exports in the format the target accepts: the encoding, the line end, a header, and rows the
// encoding cannot hold, which fail the export unless it is lossy.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "lexiport.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

// Checks the exact bytes and the report that ExportToFileEx gives for each output format. A test
// fills the table with Rows, builds its options with Options and runs Export, then compares
// output_ and report_. Both are replaced by the next Export, so they must be checked before
// another call. The last test bypasses Export and Options because it needs records of a smaller
// size.
class ExportFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Exec("create table t(id integer primary key, v)"); }
  // Emptying the table makes the ids start at 1 again, so ordering by id returns the values in the
  // order they are listed here.
  void Rows(const std::string& values) {
    db_.Exec("delete from t; insert into t(v) values " + values);
  }
  // The report is cleared before each call so that no field of an earlier export can satisfy a
  // check. Its size must be set first, as it tells the library how much of the record it may fill.
  uint64_t Export(const LexiportExportOptions& options) {
    report_ = LexiportExportReport{};
    report_.size = sizeof report_;
    return ExportToFileEx(db_, Host(u"select v from t order by id").c_str(),
                          HostPath(output_).c_str(), &options, &report_);
  }
  // Value initialization leaves the fields not set here, such as the progress callback, at zero or
  // null.
  static LexiportExportOptions Options(LexiportOutputEncoding encoding = LEXIPORT_OUTPUT_UTF8_BOM,
                                       LexiportLineEnd lineEnd = LEXIPORT_LINE_END_CRLF,
                                       const char* header = nullptr, int32_t lossy = 0) {
    LexiportExportOptions options{};
    options.size = sizeof options;
    options.encoding = encoding;
    options.lineEnd = lineEnd;
    options.header = header;
    options.lossy = lossy;
    return options;
  }

  TempDir dir_;
  Database db_;
  std::filesystem::path output_ = dir_ / "out.txt";
  LexiportExportReport report_{};
};

TEST_F(ExportFormatsTest, EncodingLineEndAndHeader) {
  Rows("('ni\t你'), ('a\nb')");
  struct Case {
    const char* name;
    LexiportExportOptions options;
    std::string bytes;
  };
  // The second value holds a line feed, so two rows give three lines, while the returned count
  // stays 2, with a header or without. In the plain UTF-8 case the file has 11 bytes: 3 for "ni"
  // and the tab, 3 for the character, 1 line feed, then 4 for the two short lines.
  const Case cases[] = {
      {"zero options: ExportToFile's format", Options(),
       "\xEF\xBB\xBFni\t\xE4\xBD\xA0\r\na\r\nb\r\n"},
      {"UTF-8 without a mark, LF", Options(LEXIPORT_OUTPUT_UTF8, LEXIPORT_LINE_END_LF),
       "ni\t\xE4\xBD\xA0\na\nb\n"},
      {"a header line first, after the mark",
       Options(LEXIPORT_OUTPUT_UTF8_BOM, LEXIPORT_LINE_END_LF, "# words"),
       "\xEF\xBB\xBF# words\nni\t\xE4\xBD\xA0\na\nb\n"},
      {"UTF-16LE after its mark", Options(LEXIPORT_OUTPUT_UTF16LE, LEXIPORT_LINE_END_CRLF),
       std::string("\xFF\xFE", 2) + Utf16Bytes("ni\t\xE4\xBD\xA0\r\na\r\nb\r\n")},
      {"GBK", Options(LEXIPORT_OUTPUT_GBK, LEXIPORT_LINE_END_CRLF, "h"),
       "h\r\nni\t\xC4\xE3\r\na\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Export(c.options), 2u);
    EXPECT_EQ(report_.status, LEXIPORT_EXPORT_COMPLETE);
    EXPECT_EQ(ReadFile(output_), c.bytes);
    // The mark and the header count as written bytes, though neither counts as a row.
    EXPECT_EQ(report_.bytesWritten, c.bytes.size());
    EXPECT_EQ(report_.unencodableRows, 0u);
  }
}

TEST_F(ExportFormatsTest, FourByteCharactersInUtf16BecomeSurrogatePairs) {
  // 131072 is U+20000. Less 0x10000 it leaves 0x10000, whose upper ten bits are 0x40 and lower ten
  // 0, giving D840 and DC00, stored low byte first.
  Rows("(char(131072))");
  EXPECT_EQ(Export(Options(LEXIPORT_OUTPUT_UTF16LE, LEXIPORT_LINE_END_LF)), 1u);
  EXPECT_EQ(ReadFile(output_), std::string("\xFF\xFE\x40\xD8\x00\xDC\x0A\x00", 8));
}

// GBK holds neither U+20000 nor an emoji: such rows are named, never a silent "?".
TEST_F(ExportFormatsTest, RowsGbkCannotHoldFailTheExportUnlessLossy) {
  Rows("('ni'), ('x' || char(131072)), ('hao'), (char(128512)), ('zai')");
  EXPECT_EQ(Export(Options(LEXIPORT_OUTPUT_GBK, LEXIPORT_LINE_END_LF)), 0u);
  EXPECT_EQ(report_.status, LEXIPORT_EXPORT_UNENCODABLE);
  // Both bad rows, the second and the fourth, are counted although writing stops before the first
  // of them. Row numbers start at 1.
  EXPECT_EQ(report_.unencodableRows, 2u);
  EXPECT_EQ(report_.firstUnencodableRow, 2u);
  EXPECT_STREQ(report_.firstUnencodableText, "x\xF0\xA0\x80\x80");
  EXPECT_EQ(ReadFile(output_), "ni\n") << "only the rows before the first such row";

  // Lossy mode returns all five rows and puts one "?" for each character GBK lacks, but the report
  // still counts and locates the affected rows.
  EXPECT_EQ(Export(Options(LEXIPORT_OUTPUT_GBK, LEXIPORT_LINE_END_LF, nullptr, 1)), 5u);
  EXPECT_EQ(report_.status, LEXIPORT_EXPORT_COMPLETE);
  EXPECT_EQ(report_.unencodableRows, 2u);
  EXPECT_EQ(report_.firstUnencodableRow, 2u);
  EXPECT_EQ(ReadFile(output_), "ni\nx?\nhao\n?\nzai\n");
}

TEST_F(ExportFormatsTest, AHeaderGbkCannotHoldFailsBeforeAnyRow) {
  Rows("('ni')");
  EXPECT_EQ(Export(Options(LEXIPORT_OUTPUT_GBK, LEXIPORT_LINE_END_LF, "\xF0\x9F\x98\x80")), 0u);
  EXPECT_EQ(report_.status, LEXIPORT_EXPORT_UNENCODABLE);
  // Row numbers start at 1, so 0 here points at the header. The file has been created by then but
  // stays empty.
  EXPECT_EQ(report_.firstUnencodableRow, 0u);
  EXPECT_EQ(report_.unencodableRows, 0u);
  EXPECT_STREQ(report_.firstUnencodableText, "\xF0\x9F\x98\x80");
  EXPECT_EQ(ReadFile(output_), "");
}

TEST_F(ExportFormatsTest, TextThatIsNotUtf8) {
  // The byte FF cannot occur in UTF-8, so the value fails even for UTF-16, which could hold any
  // valid character.
  Rows("(cast(x'61ff62' as text))");
  EXPECT_EQ(Export(Options(LEXIPORT_OUTPUT_UTF16LE, LEXIPORT_LINE_END_LF)), 0u);
  EXPECT_EQ(report_.status, LEXIPORT_EXPORT_UNENCODABLE);
  EXPECT_EQ(Export(Options(LEXIPORT_OUTPUT_UTF16LE, LEXIPORT_LINE_END_LF, nullptr, 1)), 1u);
  // The bad byte becomes U+FFFD, stored as FD FF. The literal is split so that "b" is not read as
  // another hex digit of \xFF, and the length of 10 keeps the zero bytes.
  EXPECT_EQ(ReadFile(output_), std::string("\xFF\xFE"
                                           "a\0\xFD\xFF"
                                           "b\0\n\0",
                                           10));
  EXPECT_EQ(Export(Options(LEXIPORT_OUTPUT_GBK, LEXIPORT_LINE_END_LF, nullptr, 1)), 1u);
  EXPECT_EQ(ReadFile(output_), "a?b\n");
}

// A host built against the first extended record gets ExportToFile's format.
TEST_F(ExportFormatsTest, HostsOfTheFirstExtendedRecordKeepTheFormat) {
  Rows("('ni'), ('hao')");
  LexiportExportOptions options;
  // Every field past the declared size holds garbage, so reading the encoding, line end or header
  // from there would change the output. The progress pointers lie inside the declared size and
  // must therefore be set to null.
  std::memset(&options, 0x7F, sizeof options);
  options.size = offsetof(LexiportExportOptions, encoding);
  options.progress = nullptr;
  options.progressContext = nullptr;
  LexiportExportReport report;
  // The fill pattern shows any write beyond the declared size: unencodableRows must still hold
  // eight 5A bytes after the call.
  std::memset(&report, 0x5A, sizeof report);
  report.size = offsetof(LexiportExportReport, unencodableRows);
  EXPECT_EQ(ExportToFileEx(db_, Host(u"select v from t order by id").c_str(),
                           HostPath(output_).c_str(), &options, &report),
            2u);
  EXPECT_EQ(ReadFile(output_), "\xEF\xBB\xBFni\r\nhao\r\n");
  EXPECT_EQ(report.unencodableRows, 0x5A5A5A5A5A5A5A5Aull) << "written past the host's record";
}

}  // namespace
}  // namespace lexiport::testing
