// The library boundary: host text to UTF-8, the exported class and the extended interface.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/wide_to_utf8.h"
#include "lexiport.h"
#include "platform/platform.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

// Exercises the library's exported functions from the host's side: text conversion, import,
// inspection and export, against temporary files and SQLite databases. Most tests walk a table of
// cases, name the current one with SCOPED_TRACE, call the function and compare its result, the
// record it filled and the rows or file it left. Records must have their size set before a call,
// which small helpers do. The fixtures build new tables for each test, but the cases of one test
// share them, so loops that store rows clear them first.
TEST(WideToUtf8Test, ConvertsHostTextUnchanged) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  };
  // D83D DE00 is U+1F600, hence F0 9F 98 80; a surrogate without its partner becomes U+FFFD, EF BF
  // BD. The literals around "b" are split because b is a hex digit and would otherwise be read as
  // part of the escape before it.
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"select 1;", "select 1;"},
      {"white space kept", u"  a \t", "  a \t"},
      {"Chinese, three bytes each", u"\u4F60\u597D", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"two-byte letters", u"\u00E9", "\xC3\xA9"},
      {"surrogate pair, four bytes", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate",
       u"a\xD83D"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"unpaired low surrogate", u"\xDE00", "\xEF\xBF\xBD"},
      {"high surrogate at the end", u"x\xD800", "x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostString host = Host(c.units);
    EXPECT_EQ(WideToUtf8(host.c_str()), c.utf8);
  }
}

TEST(CQuillTest, AssignmentChangesNothingAndYieldsTheTarget) {
  // Checked at compile time: a data member or a virtual function added to the class stops the
  // build.
  static_assert(std::is_empty_v<CQuill>);
  static_assert(!std::is_polymorphic_v<CQuill>);
  CQuill a;
  CQuill b;
  // Comparing addresses shows that the assignment returns the left operand itself, not a copy.
  EXPECT_EQ(&(a = b), &a);
  // The cast turns b into an rvalue, so this line covers assignment from a temporary as well.
  EXPECT_EQ(&(a = static_cast<CQuill&&>(b)), &a);
}

// ---- The extended interface ---------------------------------------------------------------------

constexpr char16_t kPinyinStatement[] = u"insert into 'pinyin' values (?1, ?2, ?3, ?4)";
// Table t has no unique constraint, so repeated codes or words are not refused there, unlike in
// pinyin.
constexpr char16_t kFourColumns[] = u"insert into t values (?1, ?2, ?3, ?4)";

// Everything but the size and layout stays zero, so a test sets only the fields it is about. The
// size has to be set: a record with size 0 is refused.
LexiportImportOptions ImportOptions(ImportLayout layout = LEXIPORT_LAYOUT_FLAT) {
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.layout = layout;
  return options;
}

// Zero-filled so that a count found after the call comes from the library; the size tells it how
// large the record is.
LexiportImportReport EmptyImportReport() {
  LexiportImportReport report{};
  report.size = sizeof report;
  return report;
}

class ExtendedImportTest : public ::testing::Test {
 protected:
  // unique(code, word) lets the duplicate tests provoke refusals. input_ is only a name here: each
  // test writes the file itself.
  void SetUp() override {
    db_.Exec(
        "create table t(a, b, c, d);"
        "create table pinyin(code, word, weight, initials, unique(code, word));");
    input_ = dir_ / "in.txt";
  }
  // Takes pointers so that a test can pass null options or no report. The temporary host strings
  // live until the call has returned.
  ImportResult Import(std::u16string_view statement, const LexiportImportOptions* options,
                      LexiportImportReport* report, const std::filesystem::path& path) {
    return ImportToDBEx(db_, Host(statement).c_str(), HostPath(path).c_str(), options, report);
  }
  // The usual form: both records present and the fixture's own input file.
  ImportResult Import(std::u16string_view statement, const LexiportImportOptions& options,
                      LexiportImportReport& report) {
    return Import(statement, &options, &report, input_);
  }

  TempDir dir_;
  Database db_;
  std::filesystem::path input_;
};

// Each case spoils one thing in an otherwise valid call, and the checks then show that the report,
// the table and the transaction state were left alone.
TEST_F(ExtendedImportTest, OptionsThatTheLibraryCannotReadAreRefusedBeforeAnything) {
  WriteFile(input_, "a\tb\n");
  struct Case {
    const char* name;
    LexiportImportOptions options;
    bool nullOptions;
    uint32_t reportSize;
  };
  const LexiportImportOptions valid = ImportOptions();
  // Changes a copy of `valid`, so one case's mistake does not carry over into the next.
  auto with = [&](auto change) {
    LexiportImportOptions options = valid;
    change(options);
    return options;
  };
  // The sizes stop one byte before the first extended field, and the ranges are tried one step
  // outside each end. Among the field roles, a word field of 1 with the code field left at 0 is a
  // word without a code, and a code field of 3 cannot exist when fieldCount is 2.
  const Case cases[] = {
      {"no options", valid, true, sizeof(LexiportImportReport)},
      {"size 0", with([](auto& o) { o.size = 0; }), false, sizeof(LexiportImportReport)},
      {"one byte short of the first extended record",
       with([](auto& o) { o.size = offsetof(LexiportImportOptions, separator) - 1; }), false,
       sizeof(LexiportImportReport)},
      {"encoding below the range", with([](auto& o) { o.encoding = -1; }), false,
       sizeof(LexiportImportReport)},
      {"encoding above the range",
       with([](auto& o) { o.encoding = LEXIPORT_ENCODING_GB18030 + 1; }), false,
       sizeof(LexiportImportReport)},
      {"unknown UTF-8 check", with([](auto& o) { o.utf8Check = LEXIPORT_UTF8_SKIP + 1; }), false,
       sizeof(LexiportImportReport)},
      {"report one byte short of the first extended record", valid, false,
       offsetof(LexiportImportReport, headerLines) - 1},
      {"separator not tab, space or '='", with([](auto& o) { o.separator = ','; }), false,
       sizeof(LexiportImportReport)},
      {"code and word the same field", with([](auto& o) { o.codeField = o.wordField = 1; }), false,
       sizeof(LexiportImportReport)},
      {"a word without a code", with([](auto& o) { o.wordField = 1; }), false,
       sizeof(LexiportImportReport)},
      {"a negative field",
       with([](auto& o) { o.codeField = 2, o.wordField = 1, o.weightField = -1; }), false,
       sizeof(LexiportImportReport)},
      {"fewer fields than the roles name",
       with([](auto& o) { o.codeField = 3, o.wordField = 1, o.fieldCount = 2; }), false,
       sizeof(LexiportImportReport)},
      {"field roles with grouped lines",
       with([](auto& o) { o.codeField = 2, o.wordField = 1, o.layout = LEXIPORT_LAYOUT_GROUPED; }),
       false, sizeof(LexiportImportReport)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LexiportImportReport report;
    // Fills the report with a recognizable pattern. The size must be set afterwards, or the fill
    // would overwrite it.
    std::memset(&report, 0x5A, sizeof report);
    report.size = c.reportSize;
    EXPECT_EQ(Import(kFourColumns, c.nullOptions ? nullptr : &c.options, &report, input_),
              LEXIPORT_BAD_OPTIONS);
    EXPECT_EQ(report.size, c.reportSize);
    // Eight untouched 5A bytes: a single counter written by the library would show here.
    EXPECT_EQ(report.linesRead, 0x5A5A5A5A5A5A5A5Aull) << "the report was written";
    EXPECT_EQ(db_.Value("select count(*) from t"), "0");
    // SQLite reports autocommit as nonzero when no transaction is open.
    EXPECT_NE(sqlite3_get_autocommit(db_), 0);
  }
}

TEST_F(ExtendedImportTest, LayoutOnlyOptionsImportExactlyAsImportToDB) {
  // Covers codes with an apostrophe, a line with two words, a line with one, an empty line and a
  // code without a word.
  WriteFile(input_, "ni'hao\tA\tB\nxi'an\tC\n\nzhong\n");
  // 7 is none of the named layouts. Both functions must still treat it alike.
  const ImportLayout layouts[] = {LEXIPORT_LAYOUT_FLAT, LEXIPORT_LAYOUT_GROUPED,
                                  LEXIPORT_LAYOUT_BRACKETED, 7};
  for (const ImportLayout layout : layouts) {
    SCOPED_TRACE(layout);
    db_.Exec("delete from pinyin;");
    // The plain function runs first and supplies the expected result and rows, so the test holds
    // no fixed expectation of its own.
    const ImportResult plain =
        ImportToDB(db_, Host(kPinyinStatement).c_str(), HostPath(input_).c_str(), layout);
    const auto expected = db_.Rows("select * from pinyin order by rowid");
    // Without this the second import would meet the rows of the first and be refused by the unique
    // constraint.
    db_.Exec("delete from pinyin;");
    const LexiportImportOptions options = ImportOptions(layout);
    // The null report also shows that an import works without one.
    EXPECT_EQ(Import(kPinyinStatement, &options, nullptr, input_), plain);
    // Ordering by rowid compares the order of insertion as well as the contents.
    EXPECT_EQ(db_.Rows("select * from pinyin order by rowid"), expected);
  }
}

TEST_F(ExtendedImportTest, ReportCountsRowsChangedApartFromExecutions) {
  // Stored before the import, so that the file's first line meets an existing row.
  db_.Exec("insert into pinyin values ('a', 'x', 1, 'a');");
  // Line 1 is already stored, line 2 is new, line 3 repeats line 2, line 4 has no word.
  WriteFile(input_, "a\tx\t1\nb\ty\t2\nb\ty\t3\nlonely\n");
  struct Case {
    const char* name;
    std::u16string_view statement;
    uint64_t executed;
    uint64_t refused;
    int64_t changed;
  };
  // Three of the four lines have a word. "Or ignore" executes all three but adds only b/y. The
  // plain insert executes one and is refused twice. The upsert executes three and changes a row
  // each time, since SQLite counts an update even when the value stays the same. Executed, refused
  // and recordless lines add up to the 4 read: 3+0+1 or 1+2+1.
  const Case cases[] = {
      {"insert or ignore", u"insert or ignore into 'pinyin' values (?1, ?2, ?3, ?4)", 3, 0, 1},
      {"plain insert refuses duplicates", kPinyinStatement, 1, 2, 1},
      {"upsert changes every line",
       u"insert into 'pinyin' values (?1, ?2, ?3, ?4) on conflict(code, word) do update set "
       u"weight = excluded.weight",
       3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from pinyin where code <> 'a';");
    LexiportImportReport report = EmptyImportReport();
    EXPECT_EQ(Import(c.statement, ImportOptions(), report), LEXIPORT_IMPORTED);
    EXPECT_EQ(report.size, sizeof report);
    EXPECT_STREQ(report.encoding, "utf8");
    EXPECT_EQ(report.linesRead, 4u);
    EXPECT_EQ(report.recordsExecuted, c.executed);
    EXPECT_EQ(report.recordsRefused, c.refused);
    EXPECT_EQ(report.linesWithoutRecord, 1u);
    EXPECT_EQ(report.rowsChanged, c.changed);
    EXPECT_EQ(report.failureCode, 0);
    EXPECT_EQ(report.fileError, LEXIPORT_FILE_OK);
  }
}

// Shared between the test and the callback through the options' context pointer; it must outlive
// the import.
struct StopState {
  int calls = 0;
  int stopAt = 1;  // the call that answers "stop"
  uint64_t lastDone = 0;
  uint64_t total = 0;
};

// Counts the call before comparing, so the first call is number 1 and a stopAt of 0 never matches.
int StopAtCall(void* context, uint64_t done, uint64_t total) {
  auto& state = *static_cast<StopState*>(context);
  state.lastDone = done;
  state.total = total;
  return ++state.calls == state.stopAt ? 1 : 0;
}

TEST_F(ExtendedImportTest, StopRequestRollsBackWhereverItComes) {
  std::string text;
  // Each code is different and each line holds one word, so the lines give 20000 rows.
  for (int i = 0; i < 20000; ++i) text += "c" + std::to_string(i) + "\tw\n";
  WriteFile(input_, text);
  // 20000 lines: reports after lines 8192 and 16384, then the last one before the commit.
  for (const int stopAt : {1, 2, 3}) {
    SCOPED_TRACE(stopAt);
    StopState state;
    state.stopAt = stopAt;
    LexiportImportOptions options = ImportOptions();
    options.progress = StopAtCall;
    options.progressContext = &state;
    LexiportImportReport report = EmptyImportReport();
    EXPECT_EQ(Import(kFourColumns, options, report), LEXIPORT_IMPORT_STOPPED);
    // A further call after the one that answered "stop" would raise the count above stopAt.
    EXPECT_EQ(state.calls, stopAt) << "the import went on after the stop";
    EXPECT_EQ(db_.Value("select count(*) from t"), "0");
    EXPECT_NE(sqlite3_get_autocommit(db_), 0);
    // Rows inserted before the stop are rolled back, so they must not appear as changed.
    EXPECT_EQ(report.rowsChanged, 0);
    // Only the last report, before the commit, comes at the end of the text.
    EXPECT_EQ(state.lastDone == state.total, stopAt == 3);
  }
  // The counterpart without a stop: the same three reports come, and this time the rows stay.
  StopState never;
  never.stopAt = 0;
  LexiportImportOptions options = ImportOptions();
  options.progress = StopAtCall;
  options.progressContext = &never;
  LexiportImportReport report = EmptyImportReport();
  EXPECT_EQ(Import(kFourColumns, options, report), LEXIPORT_IMPORTED);
  EXPECT_EQ(never.calls, 3);
  EXPECT_EQ(db_.Value("select count(*) from t"), "20000");
  EXPECT_EQ(report.rowsChanged, 20000);
}

// Each case gives the bytes, the encoding asked for and the label the report must show. The words
// are expected in UTF-8 whatever the file's encoding.
TEST_F(ExtendedImportTest, ChosenEncodingReadsTheFileAsTold) {
  const std::string gbk = "\xC4\xE3\xBA\xC3";  // 你好 in GBK, invalid as UTF-8
  struct Case {
    const char* name;
    std::string bytes;
    LexiportEncoding encoding;
    const char* label;
    std::vector<std::string> words;
  };
  // Where the bytes start with the chosen encoding's own mark, the label ends in "bom"; otherwise
  // it is the plain name. The second argument of Utf16Bytes asks for big-endian units.
  const Case cases[] = {
      {"detected", "ab\tcd\n", LEXIPORT_ENCODING_DETECT, "utf8", {"cd"}},
      {"ASCII start read as ANSI",
       "x\t" + gbk + "\n",
       LEXIPORT_ENCODING_ANSI,
       "ansi",
       {"\xE4\xBD\xA0\xE5\xA5\xBD"}},
      {"UTF-8 with its mark", "\xEF\xBB\xBFk\tv\n", LEXIPORT_ENCODING_UTF8, "utf8bom", {"v"}},
      {"UTF-8 without a mark", "k\tv\n", LEXIPORT_ENCODING_UTF8, "utf8", {"v"}},
      {"UTF-16LE without a mark",
       Utf16Bytes("k\tv\r\n"),
       LEXIPORT_ENCODING_UTF16LE,
       "utf16le",
       {"v"}},
      {"UTF-16LE with its mark",
       "\xFF\xFE" + Utf16Bytes("k\tv"),
       LEXIPORT_ENCODING_UTF16LE,
       "utf16lebom",
       {"v"}},
      {"UTF-16BE without a mark",
       Utf16Bytes("k\t\xE4\xBD\xA0\n", true),
       LEXIPORT_ENCODING_UTF16BE,
       "utf16be",
       {"\xE4\xBD\xA0"}},
      {"UTF-16BE with its mark",
       "\xFE\xFF" + Utf16Bytes("k\tv", true),
       LEXIPORT_ENCODING_UTF16BE,
       "utf16bebom",
       {"v"}},
      // FF FE read big-endian is the character U+FFFE, part of the first line's code.
      {"a foreign mark is text",
       "\xFF\xFE" + Utf16Bytes("k\tv", true),
       LEXIPORT_ENCODING_UTF16BE,
       "utf16be",
       {"v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t;");
    WriteFile(input_, c.bytes);
    LexiportImportOptions options = ImportOptions();
    options.encoding = c.encoding;
    LexiportImportReport report = EmptyImportReport();
    // Binds only ?2, the word, so column b alone is filled. The foreign mark joins the code and
    // leaves the word "v" intact.
    EXPECT_EQ(Import(u"insert into t (b) values (?2)", options, report), LEXIPORT_IMPORTED);
    EXPECT_STREQ(report.encoding, c.label);
    // Collected in insertion order and compared as a whole, so a missing or an extra word fails
    // too.
    std::vector<std::string> words;
    for (const auto& row : db_.Rows("select b from t order by rowid")) words.push_back(row[0]);
    EXPECT_EQ(words, c.words);
  }
}

TEST_F(ExtendedImportTest, Utf8CheckCountsOrStopsAtTheFirstInvalidLine) {
  // Lines 2 and 4 are not UTF-8: GBK bytes, and a lone continuation byte. The detection sees
  // only the first line, ASCII, and labels the file UTF-8.
  WriteFile(input_, std::string(600, 'a') + "\tok\nb\t\xC4\xE3\xBA\xC3\nc\tok\nd\t\x80\n");
  struct Case {
    const char* name;
    LexiportUtf8Check check;
    ImportResult result;
    uint64_t invalid;
    uint64_t firstInvalid;
    const char* rows;
  };
  const Case cases[] = {
      {"unchecked", LEXIPORT_UTF8_UNCHECKED, LEXIPORT_IMPORTED, 0, 0, "4"},
      {"counted", LEXIPORT_UTF8_COUNT, LEXIPORT_IMPORTED, 2, 2, "4"},
      {"required", LEXIPORT_UTF8_REQUIRE, LEXIPORT_INVALID_TEXT, 1, 2, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected row counts are per case, so the previous case's rows must go.
    db_.Exec("delete from t;");
    LexiportImportOptions options = ImportOptions();
    options.utf8Check = c.check;
    LexiportImportReport report = EmptyImportReport();
    EXPECT_EQ(Import(kFourColumns, options, report), c.result);
    EXPECT_EQ(report.invalidUtf8Lines, c.invalid);
    EXPECT_EQ(report.firstInvalidUtf8Line, c.firstInvalid);
    EXPECT_EQ(db_.Value("select count(*) from t"), c.rows);
    EXPECT_NE(sqlite3_get_autocommit(db_), 0);
  }
}

// The import result is the same for each case; only fileError in the report tells them apart.
TEST_F(ExtendedImportTest, FileFailuresSayWhy) {
  WriteFile(dir_ / "empty.txt", "");
  std::filesystem::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::filesystem::path path;
    LexiportFileError why;
  };
  // A folder missing on the way gives the same reason as a missing file.
  const Case cases[] = {
      {"missing", dir_ / "missing.txt", LEXIPORT_FILE_MISSING},
      {"missing folder on the way", dir_ / "no" / "in.txt", LEXIPORT_FILE_MISSING},
      {"a folder", dir_ / "folder", LEXIPORT_FILE_IS_FOLDER},
      {"empty", dir_ / "empty.txt", LEXIPORT_FILE_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LexiportImportOptions options = ImportOptions();
    LexiportImportReport report = EmptyImportReport();
    EXPECT_EQ(Import(kFourColumns, &options, &report, c.path), LEXIPORT_FILE_FAILED);
    EXPECT_EQ(report.fileError, c.why);
    EXPECT_EQ(report.rowsChanged, 0);
  }
}

TEST_F(ExtendedImportTest, DatabaseFailureKeepsSQLitesMessageBeforeTheRollback) {
  // The database must be a file here: two connections have to open the same one to compete for its
  // lock.
  const auto path = dir_ / "words.db";
  Database db(path.string());
  db.Exec("create table t(a, b, c, d);");
  Database other(path.string());
  // "Begin immediate" takes the write lock at once, without waiting for a first write, so the
  // import below finds it held.
  other.Exec("begin immediate;");  // another writer holds the write lock
  WriteFile(input_, "a\tb\n");
  const LexiportImportOptions options = ImportOptions();
  LexiportImportReport report = EmptyImportReport();
  EXPECT_EQ(
      ImportToDBEx(db, Host(kFourColumns).c_str(), HostPath(input_).c_str(), &options, &report),
      LEXIPORT_DATABASE_FAILED);
  // The low byte of an SQLite result is its primary code, so the check also accepts an extended
  // form of SQLITE_BUSY.
  EXPECT_EQ(report.failureCode & 0xFF, SQLITE_BUSY);
  // SQLite keeps one message per connection and later calls on it replace that message, so the
  // text has to be copied before the rollback runs.
  EXPECT_STREQ(report.failureMessage, "database is locked");
  EXPECT_EQ(report.rowsChanged, 0);
  // Ends the competing transaction, after which the count shows that the failed import stored
  // nothing.
  other.Exec("rollback;");
  EXPECT_EQ(db.Value("select count(*) from t"), "0");
}

TEST_F(ExtendedImportTest, ReportCopyKeepsTheHostsSizeAndItsOwnTail) {
  WriteFile(input_, "a\tb\n");
  // A host built against a later header: larger records, with fields the library does not know.
  struct LaterOptions {
    LexiportImportOptions known;
    uint64_t later;
  } options{};
  // `known` comes first in both structs, so its address is also that of the larger record, whose
  // full size is what the library is told.
  options.known = ImportOptions();
  options.known.size = sizeof options;
  // A nonzero value in the unknown field: the import has to succeed without regard to it.
  options.later = ~0ull;
  struct LaterReport {
    LexiportImportReport known;
    uint64_t later;
  } report{};
  report.known.size = sizeof report;
  report.later = 0x1234;
  EXPECT_EQ(Import(kFourColumns, &options.known, &report.known, input_), LEXIPORT_IMPORTED);
  // The library must neither shrink the size to that of its own record nor write behind the fields
  // it knows.
  EXPECT_EQ(report.known.size, sizeof report);
  EXPECT_EQ(report.known.linesRead, 1u);
  EXPECT_EQ(report.later, 0x1234u);
}

// ---- InspectTextFile ----------------------------------------------------------------------------

LexiportTextInfo EmptyTextInfo() {
  LexiportTextInfo info{};
  info.size = sizeof info;
  return info;
}

TEST(InspectTextFileTest, ReportsWhatAnImportWouldRead) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    LexiportEncoding encoding;
    const char* label;
    LexiportTextKind kind;
    uint32_t mark;
    char separator;
    uint64_t lines;
    uint64_t longest;
    uint64_t longestNumber;
    uint64_t invalid;
    uint64_t firstInvalid;
  };
  const std::string gbk = "\xC4\xE3\xBA\xC3";
  const Case cases[] = {
      {"UTF-8 with a mark",
       "\xEF\xBB\xBF"
       "a\tb\nlonger line\n",
       LEXIPORT_ENCODING_DETECT, "utf8bom", LEXIPORT_TEXT_UTF8, 3, '\t', 2, 11, 2, 0, 0},
      {"space separator, CR LF", "a b=c\r\nd\r\n", LEXIPORT_ENCODING_DETECT, "utf8",
       LEXIPORT_TEXT_UTF8, 0, ' ', 2, 5, 1, 0, 0},
      {"= separator", "k=v\n", LEXIPORT_ENCODING_DETECT, "utf8", LEXIPORT_TEXT_UTF8, 0, '=', 1, 3,
       1, 0, 0},
      {"no separator on the first line", "abc\nx\ty\n", LEXIPORT_ENCODING_DETECT, "utf8",
       LEXIPORT_TEXT_UTF8, 0, '\t', 2, 3, 1, 0, 0},
      {"GBK after an ASCII window", std::string(600, 'a') + "\n" + gbk + "\n" + gbk + "\n",
       LEXIPORT_ENCODING_DETECT, "utf8", LEXIPORT_TEXT_UTF8, 0, '\t', 3, 600, 1, 2, 2},
      {"the same read as ANSI", std::string(600, 'a') + "\n" + gbk + "\n", LEXIPORT_ENCODING_ANSI,
       "ansi", LEXIPORT_TEXT_ANSI, 0, '\t', 2, 600, 1, 0, 0},
      {"GBK detected, longest in UTF-8 bytes", gbk + "\n", LEXIPORT_ENCODING_DETECT, "ansi",
       LEXIPORT_TEXT_ANSI, 0, '\t', 1, 6, 1, 0, 0},
      {"UTF-16LE with a mark", "\xFF\xFE" + Utf16Bytes("\xE4\xBD\xA0 x\r\nab\r\n"),
       LEXIPORT_ENCODING_DETECT, "utf16lebom", LEXIPORT_TEXT_UTF16, 2, ' ', 2, 5, 1, 0, 0},
      {"UTF-16BE without a mark, chosen", Utf16Bytes("a=b\n", true), LEXIPORT_ENCODING_UTF16BE,
       "utf16be", LEXIPORT_TEXT_UTF16, 0, '=', 1, 3, 1, 0, 0},
      {"a mark alone", "\xEF\xBB\xBF", LEXIPORT_ENCODING_DETECT, "utf8bom", LEXIPORT_TEXT_UTF8, 3,
       '\t', 0, 0, 0, 0, 0},
      {"only line ends", "\n\n\n", LEXIPORT_ENCODING_DETECT, "utf8", LEXIPORT_TEXT_UTF8, 0, '\t', 1,
       0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "in.txt";
    // Replaces the previous case's file under the same name.
    WriteFile(path, c.bytes);
    LexiportTextInfo info = EmptyTextInfo();
    EXPECT_EQ(InspectTextFile(HostPath(path).c_str(), c.encoding, &info), LEXIPORT_FILE_OK);
    EXPECT_EQ(info.size, sizeof info);
    EXPECT_EQ(info.fileError, LEXIPORT_FILE_OK);
    EXPECT_STREQ(info.encoding, c.label);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.byteOrderMark, c.mark);
    EXPECT_EQ(info.separator, c.separator);
    // The size on disk, so it includes the byte-order mark that the text itself leaves out.
    EXPECT_EQ(info.fileBytes, c.bytes.size());
    EXPECT_EQ(info.lineCount, c.lines);
    EXPECT_EQ(info.longestLine, c.longest);
    EXPECT_EQ(info.longestLineNumber, c.longestNumber);
    EXPECT_EQ(info.invalidUtf8Lines, c.invalid);
    EXPECT_EQ(info.firstInvalidUtf8Line, c.firstInvalid);
    // Outside Windows the code page must be 936. On Windows it depends on the system, so only a
    // nonzero value is required there.
    if (!kWindows) {
      EXPECT_EQ(info.ansiCodePage, 936u);
    }
    EXPECT_NE(info.ansiCodePage, 0u);
  }
}

TEST(InspectTextFileTest, JudgesUtf8ValidityByteForByte) {
  struct Case {
    const char* name;
    std::string line;
    bool valid;
  };
  // Pairs stand on either side of a limit: F4 8F BF BF is U+10FFFF and F4 90 is past it. E0 9F BF
  // would be U+07FF in three bytes, and ED A0 80 the surrogate D800. Cases after eight ASCII
  // letters put the sequence just behind a block that can be skipped in one step. The text with a
  // 00 byte gives its length, since the constructor would otherwise stop there.
  const Case cases[] = {
      {"ASCII", "plain ascii text, longer than eight bytes", true},
      {"00 bytes", std::string("a\0b", 3), true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE4\xBD\xA0", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"the last code point", "\xF4\x8F\xBF\xBF", true},
      {"after eight ASCII bytes", "abcdefgh\xE4\xBD\xA0", true},
      {"lone continuation byte", "ab\x80", false},
      {"C0 overlong", "\xC0\xAF", false},
      {"C1 overlong", "\xC1\xBF", false},
      {"E0 overlong", "\xE0\x9F\xBF", false},
      {"F0 overlong", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5", "\xF5\x80\x80\x80", false},
      {"cut short at the end", "abc\xE4\xBD", false},
      {"cut short by ASCII", "\xE4\xBDx", false},
      {"third byte no continuation", "\xF0\x9F\x28\x80", false},
      {"GBK", "\xC4\xE3\xBA\xC3", false},
      {"invalid after eight ASCII bytes", "abcdefgh\xFF", false},
  };
  TempDir dir;
  const auto path = dir / "in.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines 1 and 3 are valid; the case is line 2.
    WriteFile(path, "first\n" + c.line + "\nlast\n");
    LexiportTextInfo info = EmptyTextInfo();
    // UTF-8 is chosen outright, because detection might label the invalid cases ANSI and convert
    // them. ASSERT ends the test here, as the counts mean nothing after a failure.
    ASSERT_EQ(InspectTextFile(HostPath(path).c_str(), LEXIPORT_ENCODING_UTF8, &info),
              LEXIPORT_FILE_OK);
    EXPECT_EQ(info.lineCount, 3u);
    EXPECT_EQ(info.invalidUtf8Lines, c.valid ? 0u : 1u);
    EXPECT_EQ(info.firstInvalidUtf8Line, c.valid ? 0u : 2u);
  }
}

// Compares the inspection with a real import of the same file, so the two must agree on what a
// line is, whatever the number.
TEST(InspectTextFileTest, CountsLinesAsTheImportHandsThemOn) {
  TempDir dir;
  const auto path = dir / "in.txt";
  // Mixes LF and CR LF, empty lines of both kinds, a code without a word and an invalid byte on
  // the last line.
  WriteFile(path, "a\tb\n\nc\td\r\n\r\ne\n\x80\tx\n");
  Database db;
  db.Exec("create table t(a, b, c, d);");
  LexiportImportOptions options = ImportOptions();
  // Without this option the import leaves its invalid-line fields at 0, and they could not be
  // compared.
  options.utf8Check = LEXIPORT_UTF8_COUNT;
  LexiportImportReport report = EmptyImportReport();
  ASSERT_EQ(ImportToDBEx(db, Host(kFourColumns).c_str(), HostPath(path).c_str(), &options, &report),
            LEXIPORT_IMPORTED);
  LexiportTextInfo info = EmptyTextInfo();
  ASSERT_EQ(InspectTextFile(HostPath(path).c_str(), LEXIPORT_ENCODING_DETECT, &info),
            LEXIPORT_FILE_OK);
  EXPECT_EQ(info.lineCount, report.linesRead);
  EXPECT_EQ(info.invalidUtf8Lines, report.invalidUtf8Lines);
  EXPECT_EQ(info.firstInvalidUtf8Line, report.firstInvalidUtf8Line);
  EXPECT_STREQ(info.encoding, report.encoding);
}

TEST(InspectTextFileTest, FailuresSayWhyAndReadNothing) {
  TempDir dir;
  WriteFile(dir / "empty.txt", "");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    const char* name;
    std::filesystem::path path;
    LexiportFileError why;
  };
  // The same four failures as for the import, this time returned directly by the function.
  const Case cases[] = {
      {"missing", dir / "missing.txt", LEXIPORT_FILE_MISSING},
      {"a missing folder on the way", dir / "nowhere" / "x.txt", LEXIPORT_FILE_MISSING},
      {"a folder", dir / "folder", LEXIPORT_FILE_IS_FOLDER},
      {"empty", dir / "empty.txt", LEXIPORT_FILE_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LexiportTextInfo info = EmptyTextInfo();
    EXPECT_EQ(InspectTextFile(HostPath(c.path).c_str(), LEXIPORT_ENCODING_DETECT, &info), c.why);
    // The reason is both returned and stored, and the two must match.
    EXPECT_EQ(info.fileError, c.why);
    EXPECT_EQ(info.lineCount, 0u);
    // No label is set for a file that could not be opened as text.
    EXPECT_STREQ(info.encoding, "");
  }
}

TEST(InspectTextFileTest, BadArgumentsAreRefused) {
  TempDir dir;
  const auto path = dir / "in.txt";
  WriteFile(path, "a\tb\n");
  const HostString host = HostPath(path);
  LexiportTextInfo info = EmptyTextInfo();
  // Without a record the return value is the only place for the reason.
  EXPECT_EQ(InspectTextFile(host.c_str(), LEXIPORT_ENCODING_DETECT, nullptr),
            LEXIPORT_FILE_BAD_ARGUMENT);
  // A null path is a bad argument at this boundary, while InspectText itself answers
  // LEXIPORT_FILE_MISSING for one. Since a record was given, the reason is stored there too.
  EXPECT_EQ(InspectTextFile(nullptr, LEXIPORT_ENCODING_DETECT, &info), LEXIPORT_FILE_BAD_ARGUMENT);
  EXPECT_EQ(info.fileError, LEXIPORT_FILE_BAD_ARGUMENT);
  // One step outside each end of the encoding range.
  for (const LexiportEncoding encoding : {-1, LEXIPORT_ENCODING_GB18030 + 1}) {
    info = EmptyTextInfo();
    EXPECT_EQ(InspectTextFile(host.c_str(), encoding, &info), LEXIPORT_FILE_BAD_ARGUMENT);
    EXPECT_EQ(info.lineCount, 0u);
  }
  LexiportTextInfo small;
  std::memset(&small, 0x5A, sizeof small);
  // One byte less than the record needs. Set after the fill, which would otherwise overwrite it.
  small.size = sizeof small - 1;
  EXPECT_EQ(InspectTextFile(host.c_str(), LEXIPORT_ENCODING_DETECT, &small),
            LEXIPORT_FILE_BAD_ARGUMENT);
  EXPECT_EQ(small.lineCount, 0x5A5A5A5A5A5A5A5Aull) << "a record too small was written";
}

TEST(InspectTextFileTest, ReadsReadOnlyAndHeldFilesWithoutWritingToStandardOutput) {
  TempDir dir;
  const auto path = dir / "in.txt";
  WriteFile(path, "a\tb\nc\td\n");
  // Replaces the permissions, leaving read access only, so an open that asked for writing would
  // fail for an ordinary user.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  const HostString host = HostPath(path);
  LexiportTextInfo info = EmptyTextInfo();
  // The captured call also fills `info`, which the next two checks read.
  EXPECT_EQ(
      CaptureStdoutBytes([&] { InspectTextFile(host.c_str(), LEXIPORT_ENCODING_DETECT, &info); }),
      "");
  EXPECT_EQ(info.fileError, LEXIPORT_FILE_OK) << "a read-only file";
  EXPECT_EQ(info.lineCount, 2u);

  // An import holds its input exclusively. Windows refuses every other open meanwhile; POSIX
  // locks only stop other exclusive opens, so the inspection reads the file there.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  platform::InputFile held;
  platform::FileFailure failure;
  // ASSERT, because the rest of the test means nothing unless the file is really held.
  ASSERT_EQ(platform::OpenInput(held, host.c_str(), platform::FileAccess::Exclusive, failure),
            platform::OpenStep::Done);
  // Cleared so that the two lines of the first inspection cannot pass for the result of the
  // second.
  info = EmptyTextInfo();
  const std::string printed =
      CaptureStdoutBytes([&] { InspectTextFile(host.c_str(), LEXIPORT_ENCODING_DETECT, &info); });
  // Closed before the checks, since the output and the record are already kept.
  platform::CloseInput(held);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(info.fileError, kWindows ? LEXIPORT_FILE_HELD : LEXIPORT_FILE_OK);
  EXPECT_EQ(info.lineCount, kWindows ? 0u : 2u);
}

// ---- ExportToFileEx -----------------------------------------------------------------------------

class ExtendedExportTest : public ::testing::Test {
 protected:
  // The recursive query makes 25000 rows, r1 to r25000, enough for several progress reports.
  // output_ is only named, so whether an export created it can be tested.
  void SetUp() override {
    db_.Exec(
        "create table t(id integer primary key, v);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 25000) "
        "insert into t select i, 'r' || i from n;");
    output_ = dir_ / "out.txt";
  }
  // Takes pointers so that a test can leave out the options or the report.
  uint64_t Export(std::u16string_view query, const std::filesystem::path& path,
                  const LexiportExportOptions* options, LexiportExportReport* report) {
    return ExportToFileEx(db_, Host(query).c_str(), HostPath(path).c_str(), options, report);
  }
  // Zero apart from the size; a test changes only the field it is about.
  static LexiportExportOptions Options() {
    LexiportExportOptions options{};
    options.size = sizeof options;
    return options;
  }
  // The size must be set, as an export given too small a report does nothing.
  static LexiportExportReport EmptyReport() {
    LexiportExportReport report{};
    report.size = sizeof report;
    return report;
  }

  TempDir dir_;
  Database db_;
  std::filesystem::path output_;
};

TEST_F(ExtendedExportTest, StatusSaysWhyTheExportStoppedShort) {
  std::filesystem::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::u16string_view query;
    std::filesystem::path path;
    LexiportExportStatus status;
    uint64_t rows;
    int sqlitePrimary;    // SQLite's primary result in the report, 0 for none
    bool osError;         // the report names the system's error
    const char* message;  // part of the report's message
  };
  // The failing query returns v for ids up to 12000. At 12001 it takes abs of the smallest 64-bit
  // integer, which has no positive counterpart, and SQLite raises "integer overflow". Ordering by
  // id makes sure that exactly 12000 rows come first.
  const Case cases[] = {
      {"complete", u"select v from t", output_, LEXIPORT_EXPORT_COMPLETE, 25000, 0, false, ""},
      {"query that does not compile", u"select missing from nowhere", output_,
       LEXIPORT_EXPORT_QUERY_INVALID, 0, SQLITE_ERROR, false, "no such table: nowhere"},
      {"output in a missing folder", u"select v from t", dir_ / "no" / "out.txt",
       LEXIPORT_EXPORT_OPEN_FAILED, 0, 0, true, ""},
      {"output is a folder", u"select v from t", dir_ / "folder", LEXIPORT_EXPORT_OPEN_FAILED, 0, 0,
       true, ""},
      {"query failing after 12000 rows",
       u"select case when id <= 12000 then v else abs(-9223372036854775807 - 1) end from t "
       u"order by id",
       output_, LEXIPORT_EXPORT_QUERY_FAILED, 12000, SQLITE_ERROR, false, "integer overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LexiportExportOptions options = Options();
    LexiportExportReport report = EmptyReport();
    const uint64_t result = Export(c.query, c.path, &options, &report);
    // The return value is the row count only for a complete export. After the failure at row 12001
    // it is 0, while the report still says 12000.
    EXPECT_EQ(result, c.status == LEXIPORT_EXPORT_COMPLETE ? c.rows : 0u);
    EXPECT_EQ(report.size, sizeof report);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.rows, c.rows);
    // Compares the primary code only, so an extended result code passes too.
    EXPECT_EQ(report.sqliteCode & 0xFF, c.sqlitePrimary);
    EXPECT_EQ(report.osError != 0, c.osError);
    // An empty expected part is found in any text, so this check alone says nothing for those
    // cases.
    EXPECT_NE(std::string(report.message).find(c.message), std::string::npos) << report.message;
    // Closes that gap: the message is empty exactly when the export is complete.
    EXPECT_EQ(report.message[0] == '\0', c.status == LEXIPORT_EXPORT_COMPLETE) << report.message;
    // Only these two outcomes leave a file written by this export. A failed query keeps its
    // partial file, and the byte count has to match it.
    if (c.status == LEXIPORT_EXPORT_COMPLETE || c.status == LEXIPORT_EXPORT_QUERY_FAILED) {
      EXPECT_EQ(report.bytesWritten, std::filesystem::file_size(c.path));
      // The byte-order mark and one CR LF line per row.
      EXPECT_EQ(ReadFile(c.path).substr(0, 9), "\xEF\xBB\xBFr1\r\nr2");
    }
  }
}

#if !defined(_WIN32)
TEST_F(ExtendedExportTest, FullDiskIsAWriteFailureWithTheSystemsReason) {
  // /dev/full accepts an open and fails writes with ENOSPC, which gives a full disk without
  // filling one.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const LexiportExportOptions options = Options();
  LexiportExportReport report = EmptyReport();
  EXPECT_EQ(Export(u"select v from t", "/dev/full", &options, &report), 0u);
  EXPECT_EQ(report.status, LEXIPORT_EXPORT_WRITE_FAILED);
  EXPECT_EQ(report.osError, ENOSPC);
  EXPECT_NE(report.message[0], '\0');
  // The export has to stop at the failed write and not read the query to its end.
  EXPECT_LT(report.rows, 25000u) << "rows were read after the file failed";
}
#endif

// Records the arguments of each call, so the test can compare the whole sequence and not just the
// last values.
struct ExportProgressSeen {
  std::vector<uint64_t> rows;
  std::vector<uint64_t> totals;
  size_t stopAt = 0;  // the call that answers "stop", 1-based; 0 for never
};

// The call is recorded before the comparison, so the size is the number of this call, starting at
// 1, and a stopAt of 0 never matches.
int RecordExportProgress(void* context, uint64_t rows, uint64_t total) {
  auto& seen = *static_cast<ExportProgressSeen*>(context);
  seen.rows.push_back(rows);
  seen.totals.push_back(total);
  return seen.rows.size() == seen.stopAt ? 1 : 0;
}

TEST_F(ExtendedExportTest, ProgressCanStopTheExport) {
  struct Case {
    const char* name;
    size_t stopAt;
    LexiportExportStatus status;
    std::vector<uint64_t> calls;
    uint64_t linesInFile;
  };
  // Reports come after each 10000 rows and once more at the end, at 25000. A stop in that last
  // call still counts as stopped, though all 25000 lines are in the file.
  const Case cases[] = {
      {"never stopped", 0, LEXIPORT_EXPORT_COMPLETE, {10000, 20000, 25000}, 25000},
      {"stopped after the first batch", 1, LEXIPORT_EXPORT_STOPPED, {10000}, 10000},
      {"stopped at the end", 3, LEXIPORT_EXPORT_STOPPED, {10000, 20000, 25000}, 25000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportProgressSeen seen;
    seen.stopAt = c.stopAt;
    LexiportExportOptions options = Options();
    options.progress = RecordExportProgress;
    options.progressContext = &seen;
    LexiportExportReport report = EmptyReport();
    const uint64_t result = Export(u"select v from t order by id", output_, &options, &report);
    // A stopped export returns 0 even when every row was written.
    EXPECT_EQ(result, c.status == LEXIPORT_EXPORT_COMPLETE ? 25000u : 0u);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(seen.rows, c.calls);
    // The total is 0 in each call, whatever the number of rows.
    EXPECT_EQ(seen.totals, std::vector<uint64_t>(c.calls.size(), 0));
    const std::string text = ReadFile(output_);
    // Each row ends in one line feed and the values contain none, so counting them counts the rows
    // in the file.
    EXPECT_EQ(static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')), c.linesInFile);
    // Holds for stopped exports too: the rows reported so far have reached the file.
    EXPECT_EQ(report.bytesWritten, text.size());
  }
}

TEST_F(ExtendedExportTest, OptionsAndReportsThatCannotBeReadAreRefused) {
  LexiportExportOptions small = Options();
  // One byte short of the first extended field, the smallest size error there is.
  small.size = offsetof(LexiportExportOptions, encoding) - 1;
  LexiportExportOptions unknownEncoding = Options();
  unknownEncoding.encoding = LEXIPORT_OUTPUT_GBK + 1;
  LexiportExportOptions unknownLineEnd = Options();
  unknownLineEnd.lineEnd = LEXIPORT_LINE_END_LF + 1;
  // The casts give the list one element type; a bare nullptr next to the addresses would not allow
  // it to be deduced.
  for (const LexiportExportOptions* options :
       {static_cast<const LexiportExportOptions*>(nullptr),
        static_cast<const LexiportExportOptions*>(&small),
        static_cast<const LexiportExportOptions*>(&unknownEncoding),
        static_cast<const LexiportExportOptions*>(&unknownLineEnd)}) {
    LexiportExportReport report = EmptyReport();
    EXPECT_EQ(Export(u"select v from t", output_, options, &report), 0u);
    EXPECT_EQ(report.status, LEXIPORT_EXPORT_BAD_OPTIONS);
    // The options are checked before the output is opened, so a refused call creates no file.
    EXPECT_FALSE(std::filesystem::exists(output_));
  }
  // A report smaller than the first extended one is not written, and nothing is done.
  const LexiportExportOptions options = Options();
  LexiportExportReport smallReport;
  // The pattern shows any write to the report; the size is set after the fill so that it survives.
  std::memset(&smallReport, 0x5A, sizeof smallReport);
  smallReport.size = offsetof(LexiportExportReport, unencodableRows) - 1;
  EXPECT_EQ(Export(u"select v from t", output_, &options, &smallReport), 0u);
  EXPECT_EQ(smallReport.rows, 0x5A5A5A5A5A5A5A5Aull);
  EXPECT_FALSE(std::filesystem::exists(output_));
  // Without a report the row count is the whole answer.
  EXPECT_EQ(Export(u"select v from t", output_, &options, nullptr), 25000u);
}

}  // namespace
}  // namespace lexiport::testing
