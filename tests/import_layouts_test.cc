// Word lists as their maintainers keep them: field roles, comments, a header, a given separator,
// a default weight, rejected lines, and hosts built against the first extended record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lexiport.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Runs whole imports through ImportToDBEx, from a text file in a temporary folder into a database,
// and checks the stored rows, the rejected lines and the report. A test starts from zeroed
// Options, sets the fields it is about and calls the fixture's Import, which writes the file, runs
// the import and leaves its findings in rejects_ and report_. Each Import overwrites both, so they
// must be checked before the next call; the tables keep their rows until a test deletes them. The
// last test calls ImportToDBEx itself, because it needs records of a smaller size.
constexpr char16_t kPinyin[] = u"insert into 'pinyin' values (?1, ?2, ?3, ?4)";
constexpr char16_t kThreeColumns[] = u"insert into t values (?1, ?2, ?3)";

// Holds its own copies of message and text, so the entries can be compared after the import has
// returned, whatever became of the callback's pointers.
struct Reject {
  uint64_t line;
  LexiportRejectReason reason;
  std::string message;
  std::string text;
  bool operator==(const Reject&) const = default;
};

// The context is the vector that Import passes as rejectContext. The text is copied by its byte
// count, so nothing here relies on a terminating NUL.
void CollectReject(void* context, uint64_t line, LexiportRejectReason reason, const char* message,
                   const char* text, uint64_t textBytes) {
  static_cast<std::vector<Reject>*>(context)->push_back(
      {line, reason, message, std::string(text, static_cast<size_t>(textBytes))});
}

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Reject.
void PrintTo(const Reject& r, std::ostream* os) {
  *os << "{" << r.line << ", " << r.reason << ", \"" << r.message << "\", \"" << r.text << "\"}";
}

// Zero means "not given" for the fields left alone: the separator is detected, no roles are
// assigned and the default weight is 5000. The size tells the library how much of the record it
// may read, so it must be set.
LexiportImportOptions Options() {
  LexiportImportOptions options{};
  options.size = sizeof options;
  return options;
}

class ImportLayoutsTest : public ::testing::Test {
 protected:
  // The weight column has INTEGER affinity, which decides the types the tests expect: "12" is
  // stored as an integer, "0.5" as a real, and "10%" stays text because it is no number. The
  // unique pair of code and word is what makes a repeated entry fail.
  void SetUp() override {
    db_.Exec(
        "create table pinyin(code TEXT, word TEXT, weight INTEGER, initials TEXT,"
        " unique(code, word));"
        "create table t(a, b, c);");
  }
  // The options come by value, so the collecting callback can be filled in without changing the
  // caller's record. A test that brings its own callback keeps it, and rejects_ then stays empty.
  ImportResult Import(std::u16string_view statement, const std::string& bytes,
                      LexiportImportOptions options) {
    WriteFile(input_, bytes);
    rejects_.clear();
    if (options.reject == nullptr) {
      options.reject = CollectReject;
      options.rejectContext = &rejects_;
    }
    report_ = LexiportImportReport{};
    // Set after the clearing, which would wipe it; the library fills the report only up to this
    // size.
    report_.size = sizeof report_;
    ImportResult result = 0;
    CaptureStdoutBytes([&] {
      // The strings made by Host and HostPath are temporaries that live until the whole call has
      // ended, so their c_str pointers hold for the import but must not be kept.
      result =
          ImportToDBEx(db_, Host(statement).c_str(), HostPath(input_).c_str(), &options, &report_);
    });
    return result;
  }
  // Rowid order is the order of insertion here, so rows can be compared with the lines of the
  // text. typeof shows the stored type, which the value read as a string would hide.
  Rows Pinyin() {
    return db_.Rows(
        "select code, word, weight, typeof(weight), initials from pinyin order by rowid");
  }

  TempDir dir_;
  Database db_;
  // Built from dir_, which therefore has to be declared before it.
  std::filesystem::path input_ = dir_ / "list.txt";
  LexiportImportReport report_{};
  std::vector<Reject> rejects_;
};

// Field roles put the code, word and weight where the statement wants them, and the initials
// always come from the code.
TEST_F(ImportLayoutsTest, FieldRolesBindCodeWordAndWeightWhereverTheyStand) {
  struct Case {
    const char* name;
    // Roles count fields from 1, and 0 means the line has no such field. With code 1, word 3 and
    // count 3, the second of three fields is bound nowhere.
    int32_t code, word, weight, count;
    std::string text;
    Rows rows;
  };
  const Case cases[] = {
      {"word first, then code and weight",
       2,
       1,
       3,
       0,
       "你好\tni'hao\t12\n中国\tzhong'guo\n",
       {{"ni'hao", "你好", "12", "integer", "n'h"},
        {"zhong'guo", "中国", "5000", "integer", "z'g"}}},
      {"weight first",
       3,
       2,
       1,
       0,
       "7\t你好\tni'hao\n",
       {{"ni'hao", "你好", "7", "integer", "n'h"}}},
      {"a skipped field between",
       1,
       3,
       0,
       3,
       "xi'an\tignored\t西安\n",
       {{"xi'an", "西安", "5000", "integer", "x'a"}}},
      {"no weight field: every line the default",
       2,
       1,
       0,
       0,
       "你好\tni'hao\n",
       {{"ni'hao", "你好", "5000", "integer", "n'h"}}},
      {"decimal and percent weights as text",
       2,
       1,
       3,
       0,
       "你\tni\t0.5\n好\thao\t10%\n",
       {{"ni", "你", "0.5", "real", "n"}, {"hao", "好", "10%", "text", "h"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases both store ni'hao with 你好, so without this the second would break the
    // unique constraint.
    db_.Exec("delete from pinyin");
    LexiportImportOptions options = Options();
    options.codeField = c.code;
    options.wordField = c.word;
    options.weightField = c.weight;
    options.fieldCount = c.count;
    options.separator = '\t';
    ASSERT_EQ(Import(kPinyin, c.text, options), LEXIPORT_IMPORTED);
    EXPECT_EQ(Pinyin(), c.rows);
    EXPECT_TRUE(rejects_.empty());
  }
}

// Without 'pinyin' the roles still order ?1 to ?3; no initials are bound.
TEST_F(ImportLayoutsTest, FieldRolesOfAStatementWithoutInitials) {
  // For the line W, c, 9 the code is field 2 and the word field 1, so ?1 to ?3 get c, W and 9. The
  // second line lacks the weight field that the roles name, which is no error: it takes 5000.
  LexiportImportOptions options = Options();
  options.codeField = 2;
  options.wordField = 1;
  options.weightField = 3;
  ASSERT_EQ(Import(kThreeColumns, "W\tc\t9\nV\td\n", options), LEXIPORT_IMPORTED);
  EXPECT_EQ(db_.Rows("select a, b, c from t order by rowid"),
            (Rows{{"c", "W", "9"}, {"d", "V", "5000"}}));
}

// A rime list: a YAML header up to "...", '#' comments, word first, tab separated. The header's
// first line holds a space, which must not become the separator.
TEST_F(ImportLayoutsTest, HeaderCommentsAndSeparatorOfTheFirstDataLine) {
  const std::string rime =
      "# Rime dictionary\n"
      "# encoding: utf-8\n"
      "---\n"
      "name: luna_pinyin\n"
      "version: \"2024.01\"\n"
      "...\n"
      "\n"
      "# words\n"
      "你好\tni hao\t100\n"
      "中国\tzhong guo\n";
  LexiportImportOptions options = Options();
  options.commentPrefix = "#";
  options.headerEnd = "...";
  options.codeField = 2;
  options.wordField = 1;
  options.weightField = 3;
  ASSERT_EQ(Import(kPinyin, rime, options), LEXIPORT_IMPORTED);
  // The codes separate their syllables with a space, yet the initials are joined with an
  // apostrophe: "ni hao" gives "n'h".
  EXPECT_EQ(Pinyin(), (Rows{{"ni hao", "你好", "100", "integer", "n'h"},
                            {"zhong guo", "中国", "5000", "integer", "z'g"}}));
  // The header runs through the "..." line itself, and the two '#' lines in it count as header,
  // which leaves one comment line, "# words".
  EXPECT_EQ(report_.headerLines, 6u);
  EXPECT_EQ(report_.commentLines, 1u);
  EXPECT_EQ(report_.linesWithoutRecord, 0u) << "two line feeds in a row end one line";
  EXPECT_EQ(report_.rejectedLines, 0u);
  EXPECT_TRUE(rejects_.empty());
}

TEST_F(ImportLayoutsTest, SeparatorDetectedOrGiven) {
  struct Case {
    const char* name;
    const char* comment;
    const char* headerEnd;
    char separator;
    std::string text;
    Rows rows;
  };
  // Detection must pass over comments: taking the space from "// a list of words" would leave
  // "ni=你" without a separator. A given separator makes the others plain data, so with a space the
  // tab stays inside the word. A text that is all header still counts as imported, with no rows.
  const Case cases[] = {
      {"comment with a space skipped for detection",
       "//",
       nullptr,
       0,
       "// a list of words\nni=你\n",
       {{"ni", "你", "5000", "integer", "n"}}},
      {"no header end in the text: no header",
       "#",
       "...",
       0,
       "ni'hao\t你好\n",
       {{"ni'hao", "你好", "5000", "integer", "n'h"}}},
      {"given space over a first line with a tab",
       nullptr,
       nullptr,
       ' ',
       "ni 你\thao\nhao 好\n",
       {{"ni", "你\thao", "5000", "integer", "n"}, {"hao", "好", "5000", "integer", "h"}}},
      {"given '=' with comments",
       ";",
       nullptr,
       '=',
       "; x y\nni=你=3\n",
       {{"ni", "你", "3", "integer", "n"}}},
      {"a header that is the whole text, then nothing", nullptr, "end", 0, "a b\nend\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from pinyin");
    LexiportImportOptions options = Options();
    options.commentPrefix = c.comment;
    options.headerEnd = c.headerEnd;
    options.separator = c.separator;
    ASSERT_EQ(Import(kPinyin, c.text, options), LEXIPORT_IMPORTED);
    EXPECT_EQ(Pinyin(), c.rows);
  }
}

TEST_F(ImportLayoutsTest, DefaultWeightForLinesWithoutOne) {
  struct Case {
    // A flag of its own, so that 0 can be a real default weight; while it is 0 the value beside it
    // is ignored.
    const char* name;
    int32_t set;
    int64_t weight;
    const char* expected;
  };
  const Case cases[] = {
      {"not set: 5000", 0, 77, "5000"},
      {"set", 1, 77, "77"},
      {"zero", 1, 0, "0"},
      {"past 32 bits", 1, 5000000000LL, "5000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from pinyin");
    LexiportImportOptions options = Options();
    options.setDefaultWeight = c.set;
    options.defaultWeight = c.weight;
    // The second line brings its own weight, 3, which no default may replace.
    ASSERT_EQ(Import(kPinyin, "ni\t你\nhao\t好\t3\n", options), LEXIPORT_IMPORTED);
    EXPECT_EQ(Pinyin(),
              (Rows{{"ni", "你", c.expected, "integer", "n"}, {"hao", "好", "3", "integer", "h"}}));
  }
}

TEST_F(ImportLayoutsTest, EveryLineWithoutARecordIsRejectedWithItsReason) {
  db_.Exec("insert into pinyin values ('dup', '重', 1, 'd')");
  const std::string text =
      "ni\t你\n"       // 1 stored
      "lonely\n"       // 2 no separator
      "\n\n"           // 3 blank (two line feeds in a row end one line): no reject
      "a\tb\tc\td\n"   // 4 too many
      "dup\t重\n"      // 5 refused by the unique constraint
      "bad\t\xFF\n"    // 6 not valid UTF-8
      "# kept out\n";  // 7 comment: no reject
  LexiportImportOptions options = Options();
  options.commentPrefix = "#";
  // The line that is not valid UTF-8 is left out and reported, and the import goes on.
  options.utf8Check = LEXIPORT_UTF8_SKIP;
  options.encoding = LEXIPORT_ENCODING_UTF8;  // detection would read the text as GBK
  ASSERT_EQ(Import(kPinyin, text, options), LEXIPORT_IMPORTED);
  const std::vector<Reject> expected = {
      {2, LEXIPORT_REJECT_NO_SEPARATOR, "no separator", "lonely"},
      {4, LEXIPORT_REJECT_FIELD_COUNT, "too many fields", "a\tb\tc\td"},
      {5, LEXIPORT_REJECT_REFUSED, "UNIQUE constraint failed: pinyin.code, pinyin.word", "dup\t重"},
      {6, LEXIPORT_REJECT_INVALID_UTF8, "not valid UTF-8", "bad\t\xFF"},
  };
  EXPECT_EQ(rejects_, expected);
  EXPECT_EQ(report_.rejectedLines, 4u);
  EXPECT_EQ(report_.invalidUtf8Lines, 1u);
  EXPECT_EQ(db_.Rows("select code from pinyin order by rowid"), (Rows{{"dup"}, {"ni"}}))
      << "the invalid line skipped";
}

// The code stands in field 3, so a line needs at least three fields. The first line has them and
// its unused "-" is skipped; the second has two and is rejected, though a missing weight would be
// fine.
TEST_F(ImportLayoutsTest, TooFewFieldsForTheRoles) {
  LexiportImportOptions options = Options();
  options.codeField = 3;
  options.wordField = 1;
  ASSERT_EQ(Import(kPinyin, "w\t-\tc\nw\tc\n", options), LEXIPORT_IMPORTED);
  EXPECT_EQ(rejects_,
            (std::vector<Reject>{{2, LEXIPORT_REJECT_FIELD_COUNT, "too few fields", "w\tc"}}));
  EXPECT_EQ(Pinyin(), (Rows{{"c", "w", "5000", "integer", "c"}}));
}

TEST_F(ImportLayoutsTest, GroupedAndBracketedLinesAreRejectedToo) {
  LexiportImportOptions options = Options();
  options.layout = LEXIPORT_LAYOUT_GROUPED;
  // A grouped line is a code followed by its words. "alone" has no separator at all, while "code"
  // with a trailing tab has one but no word after it, hence the two different reasons.
  ASSERT_EQ(Import(kPinyin, "ni\t你\t尼\nalone\ncode\t\n", options), LEXIPORT_IMPORTED);
  EXPECT_EQ(rejects_,
            (std::vector<Reject>{{2, LEXIPORT_REJECT_NO_SEPARATOR, "no separator", "alone"},
                                 {3, LEXIPORT_REJECT_FIELD_COUNT, "too few fields", "code\t"}}));
  options.layout = LEXIPORT_LAYOUT_BRACKETED;
  ASSERT_EQ(Import(kThreeColumns, "[\"a\",\"b\",\"c\"]\nnot one\n", options), LEXIPORT_IMPORTED);
  // Only this import's reject is listed, because Import cleared those of the grouped run.
  EXPECT_EQ(rejects_, (std::vector<Reject>{{2, LEXIPORT_REJECT_FIELD_COUNT,
                                            "not three quoted strings in brackets", "not one"}}));
}

// A host built against the first extended record, which ends before the word-list fields, reads
// as it did, and its smaller report is filled up to its size.
TEST_F(ImportLayoutsTest, HostsOfTheFirstExtendedRecordKeepTheirReading) {
  WriteFile(input_, "#a\tb\nni\t你\n");
  LexiportImportOptions options;
  std::memset(&options, 0x7F, sizeof options);  // bytes past the host's record are not read
  // Ends the record just before separator. Were the bytes behind it read, the 0x7F fill would
  // serve as separator and as string pointers.
  options.size = offsetof(LexiportImportOptions, separator);
  // The fields inside the record have to be set one by one, since the fill left 0x7F in them too.
  options.layout = LEXIPORT_LAYOUT_FLAT;
  options.encoding = LEXIPORT_ENCODING_DETECT;
  options.utf8Check = LEXIPORT_UTF8_UNCHECKED;
  options.progress = nullptr;
  options.progressContext = nullptr;
  LexiportImportReport report;
  std::memset(&report, 0x5A, sizeof report);
  report.size = offsetof(LexiportImportReport, headerLines);
  ImportResult result = 0;
  CaptureStdoutBytes([&] {
    result = ImportToDBEx(db_, Host(kPinyin).c_str(), HostPath(input_).c_str(), &options, &report);
  });
  ASSERT_EQ(result, LEXIPORT_IMPORTED);
  // "#a" is stored as a code because this host cannot give a comment prefix; its initial skips the
  // '#'.
  EXPECT_EQ(Pinyin(),
            (Rows{{"#a", "b", "5000", "integer", "a"}, {"ni", "你", "5000", "integer", "n"}}));
  EXPECT_EQ(report.linesRead, 2u);
  // The fill pattern must survive here, for in such a host these bytes belong to something else.
  EXPECT_EQ(report.headerLines, 0x5A5A5A5A5A5A5A5Aull) << "written past the host's record";
}

}  // namespace
}  // namespace lexiport::testing
