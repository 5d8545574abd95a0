// GB18030 input: its one-, two- and four-byte sequences to UTF-8, and an import read in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lexiport.h"
#include "platform/platform.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

// Wine 8 has no table for code page 54936; Windows itself and iconv have.
bool Gb18030Missing() {
  // An unset variable gives a null pointer, so it is tested before a string is built from it. The
  // converter is probed only when the value is exactly "wine"; on any other platform a missing
  // table fails the tests instead of skipping them.
  const char* platform = std::getenv("LEXIPORT_TEST_PLATFORM");
  return platform != nullptr && std::string(platform) == "wine" &&
         !platform::AnsiConverter(platform::kGb18030CodePage).Ready();
}

TEST(Gb18030ConverterTest, ConvertsEverySequenceLength) {
  struct Case {
    const char* name;
    std::string gb18030;
    std::string utf8;
  };
  // A hex escape takes in every hex digit after it, so the literals are split before the "2":
  // "\x36" "2" is two bytes, while "\x362" would be a single escape.
  const Case cases[] = {
      {"ASCII", "ni'hao", "ni'hao"},
      {"two bytes, also GBK", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"two bytes that GBK reads otherwise: the euro sign", "\xA2\xE3", "\xE2\x82\xAC"},
      {"four bytes in the first plane", "\x82\x35\x87\x38", "\xE4\xB6\xB5"},
      {"four bytes past the first plane", "\x95\x32\x82\x36", "\xF0\xA0\x80\x80"},
      {"four bytes between ASCII digits",
       "1\x95\x32\x82\x36"
       "2",
       "1\xF0\xA0\x80\x80"
       "2"},
      {"a long line of four-byte sequences", std::string(4000, 'x') + "\x95\x32\x82\x36",
       std::string(4000, 'x') + "\xF0\xA0\x80\x80"},
  };
  // This comes before the Ready() assertion, which would otherwise turn the missing table into a
  // failure.
  if (Gb18030Missing()) GTEST_SKIP() << "no GB18030 under this emulator";
  platform::AnsiConverter converter(platform::kGb18030CodePage);
  ASSERT_TRUE(converter.Ready());
  EXPECT_EQ(converter.CodePage(), platform::kGb18030CodePage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_TRUE(converter.Convert(c.gb18030.data(), c.gb18030.size(), out));
    EXPECT_EQ(out, c.utf8);
    // The second overload writes into the caller's memory, so the buffer is sized up front for the
    // largest output, and only the first `written` bytes are compared.
    std::string buffer(c.gb18030.size() * platform::kUtf8BytesPerUnit, '\0');
    size_t written = 0;
    ASSERT_TRUE(converter.Convert(c.gb18030.data(), c.gb18030.size(), buffer.data(), written));
    EXPECT_EQ(buffer.substr(0, written), c.utf8);
  }
}

// A list in GB18030 keeps the characters GBK cannot hold; read as GBK it would not.
TEST(Gb18030ImportTest, WordsPastGbkArriveWhole) {
  TempDir dir;
  const auto input = dir / "list.txt";
  // The second word is one character, U+20000, whose second and fourth bytes, 32 and 36, are also
  // the ASCII digits 2 and 6.
  WriteFile(input, "ni\t\xC4\xE3\nzhan\t\x95\x32\x82\x36\n");
  Database db;
  db.Exec("create table pinyin(code, word, weight, initials)");
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.encoding = LEXIPORT_ENCODING_GB18030;
  LexiportImportReport report{};
  report.size = sizeof report;
  ImportResult result = 0;
  CaptureStdoutBytes([&] {
    result = ImportToDBEx(db, Host(u"insert into 'pinyin' values (?1, ?2, ?3, ?4)").c_str(),
                          HostPath(input).c_str(), &options, &report);
  });
  // The check follows the import, unlike in the converter test, so that the refusal itself is
  // tested before the skip.
  if (Gb18030Missing()) {
    // Refused as an encoding this system cannot read, never a success that stored nothing.
    EXPECT_EQ(result, LEXIPORT_BAD_OPTIONS);
    EXPECT_EQ(db.Value("select count(*) from pinyin"), "0");
    GTEST_SKIP() << "no GB18030 under this emulator";
  }
  ASSERT_EQ(result, LEXIPORT_IMPORTED);
  EXPECT_STREQ(report.encoding, "gb18030");
  // hex() shows the stored UTF-8 bytes: C4 E3 became E4BDA0 and 95 32 82 36 became F0A08080.
  // Ordering by rowid keeps the rows in insertion order.
  EXPECT_EQ(db.Rows("select code, hex(word) from pinyin order by rowid"),
            (std::vector<std::vector<std::string>>{{"ni", "E4BDA0"}, {"zhan", "F0A08080"}}));

  LexiportTextInfo info{};
  info.size = sizeof info;
  ASSERT_EQ(InspectTextFile(HostPath(input).c_str(), LEXIPORT_ENCODING_GB18030, &info),
            LEXIPORT_FILE_OK);
  EXPECT_STREQ(info.encoding, "gb18030");
  EXPECT_EQ(info.ansiCodePage, platform::kGb18030CodePage);
  // C4 E3 is not valid UTF-8, yet the count stays 0 when the file is inspected as GB18030.
  EXPECT_EQ(info.invalidUtf8Lines, 0u);
}

}  // namespace
}  // namespace lexiport::testing
