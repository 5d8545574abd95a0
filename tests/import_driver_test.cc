// ImportToDB end to end: encodings, layouts, binder choice, separators, results and what they
// leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lexiport.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The mark is put in front of a file's text; the import has to drop it, or the first code would
// begin with these three bytes.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
// SQLite accepts the quoted name as a table name. Written with apostrophes it is also what makes
// the import fill in initials and a default weight, see BinderFollowsLayoutAndPinyinMarker.
constexpr char16_t kPinyinInsert[] =
    u"insert or ignore into 'pinyin' (code, word, weight, initials) values (?1, ?2, ?3, ?4)";
// Lacks the marker, so layout 0 binds the fields as they are and fills the missing ones with empty
// text.
constexpr char16_t kFourColumns[] = u"insert into t values (?1, ?2, ?3, ?4)";

// Each test gets its own directory and database file. A file rather than a memory database lets
// tests open a second connection to the same data.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `pinyin` has constraints that can refuse a record and a weight column that turns digits into
    // integers. The columns of `t` have no type, so they show values just as they were bound.
    db_.Exec(
        "create table pinyin(code text not null, word text not null, weight integer, initials text,"
        " unique(code, word));"
        "create table t(a, b, c, d);");
  }

  // Writes `bytes` as the input file and imports it.
  ImportResult Import(std::u16string_view statement, std::string_view bytes,
                      ImportLayout layout = 0) {
    // Replaces the content of the one input file, so a test can import several texts in a row.
    WriteFile(input_, bytes);
    return ImportPath(statement, input_, layout);
  }
  ImportResult ImportPath(std::u16string_view statement, const std::filesystem::path& path,
                          ImportLayout layout = 0) {
    // The converted strings are temporaries that live until the call has returned, which keeps
    // both pointers valid during the import.
    return ImportToDB(db_, Host(statement).c_str(), HostPath(path).c_str(), layout);
  }
  Rows Pinyin() {
    // typeof is read along because the rows come back as text, where the integer 1200 and the text
    // "1200" look alike.
    return db_.Rows(
        "select code, word, weight, typeof(weight), initials from pinyin order by rowid");
  }
  Rows T() {
    // quote() keeps apart what plain text would blur: NULL from '' and 5000 from '5000'.
    // Apostrophes inside a text come back doubled.
    return db_.Rows("select quote(a), quote(b), quote(c), quote(d) from t order by rowid");
  }
  // True when no transaction is open on the connection.
  bool InAutocommit() { return sqlite3_get_autocommit(db_) != 0; }

  TempDir dir_;
  // Built from dir_, so it has to stay declared after it; the reverse order of destruction also
  // ends the connection before the directory object.
  Database db_{(dir_ / "words.db").string()};
  std::filesystem::path input_ = dir_ / "input.txt";
};

// The sample of the typical import: code, tab, word, tab, weight.
const std::string kWordList =
    "ni'hao\t\xE4\xBD\xA0\xE5\xA5\xBD\t1200\r\n"
    "zhong'guo\t\xE4\xB8\xAD\xE5\x9B\xBD\r\n"
    "a\t\xE5\x95\x8A\t7";

// The line without a weight gets 5000. The column's integer affinity converts the weights that
// were bound as text.
const Rows kWordListRows = {
    {"ni'hao", "\xE4\xBD\xA0\xE5\xA5\xBD", "1200", "integer", "n'h"},
    {"zhong'guo", "\xE4\xB8\xAD\xE5\x9B\xBD", "5000", "integer", "z'g"},
    {"a", "\xE5\x95\x8A", "7", "integer", "a"},
};

// The file mixes the usual cases: a byte-order mark, CR LF line ends, a missing weight and a last
// line without a line end.
TEST_F(ImportTest, TypicalWordListImport) {
  EXPECT_EQ(Import(kPinyinInsert, kUtf8Bom + kWordList), 0);
  EXPECT_EQ(Pinyin(), kWordListRows);
  EXPECT_TRUE(InAutocommit());
}

TEST_F(ImportTest, EveryEncodingImportsTheSameRecords) {
  // The same list in code page 936: 你好 C4E3 BAC3, 中国 D6D0 B9FA, 啊 B0A1.
  const std::string gbk =
      "ni'hao\t\xC4\xE3\xBA\xC3\t1200\r\nzhong'guo\t\xD6\xD0\xB9\xFA\r\na\t\xB0\xA1\t7";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The two files without a mark that are not UTF-8 have to be recognised from their bytes alone.
  const Case cases[] = {
      {"utf8", kWordList},
      {"utf8bom", kUtf8Bom + kWordList},
      {"utf16lebom", "\xFF\xFE" + Utf16Bytes(kWordList)},
      {"utf16bebom", "\xFE\xFF" + Utf16Bytes(kWordList, true)},
      {"utf16le without a mark", Utf16Bytes(kWordList)},
      {"ansi (code page 936)", gbk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for the check to mean anything: with the rows of the previous case still there, an
    // import that stored nothing would pass.
    db_.Exec("delete from pinyin;");
    EXPECT_EQ(Import(kPinyinInsert, c.bytes), 0);
    EXPECT_EQ(Pinyin(), kWordListRows);
  }
}

// Layout 1 is grouped and 2 is bracketed; the other numbers tried, negative ones included, act
// like 0. The marker then chooses between the plain binder and the one with initials, except for
// layout 2.
TEST_F(ImportTest, BinderFollowsLayoutAndPinyinMarker) {
  // The marker stands in an SQL comment, which shows that the statement's text is searched and not
  // the name of its table.
  constexpr char16_t kMarked[] = u"insert into t values (?1, ?2, ?3, ?4) -- 'pinyin'";
  struct Case {
    const char* name;
    std::u16string_view statement;
    ImportLayout layout;
    Rows rows;
  };
  // The same two-field line gives four different rows: empty texts when flat, 5000 and initials as
  // an entry, weight 1 when grouped, and NULL where the grouped binder leaves the initials
  // unbound.
  const Rows flat = {{"'ni''hao'", "'你好'", "''", "''"}};
  const Rows entry = {{"'ni''hao'", "'你好'", "5000", "'n''h'"}};
  const Rows grouped = {{"'ni''hao'", "'你好'", "1", "NULL"}};
  const Rows groupedWithInitials = {{"'ni''hao'", "'你好'", "1", "'n''h'"}};
  // The bracketed case expects no rows because the line has no bracket to start from; the marker
  // does not bring the entry binder back.
  const Case cases[] = {
      {"flat", kFourColumns, 0, flat},
      {"layout 3 is flat", kFourColumns, 3, flat},
      {"layout 7 is flat", kFourColumns, 7, flat},
      {"layout 100 is flat", kFourColumns, 100, flat},
      {"layout -1 is flat", kFourColumns, -1, flat},
      {"entry with initials", kMarked, 0, entry},
      {"entry with initials, layout -1", kMarked, -1, entry},
      {"grouped", kFourColumns, 1, grouped},
      {"grouped with initials", kMarked, 1, groupedWithInitials},
      {"bracketed whatever the text says", kMarked, 2, {}},
      {"capitals do not match", u"insert into t values (?1, ?2, ?3, ?4) -- 'PINYIN'", 0, flat},
      {"no apostrophes, no match", u"insert into t values (?1, ?2, ?3, ?4) -- pinyin", 1, grouped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t;");
    EXPECT_EQ(Import(c.statement, "ni'hao\t\xE4\xBD\xA0\xE5\xA5\xBD\n", c.layout), 0);
    EXPECT_EQ(T(), c.rows);
  }
}

TEST_F(ImportTest, InitialsOfEveryCodeInEveryEncoding) {
  // Codes of every length up to past the short lines, with up to a dozen letter runs, digits,
  // apostrophes and a Chinese character between them; enough lines to cross windows. (A space
  // would make the first line's separator.)
  // The initials are checked against the runs taken one by one.
  const std::vector<std::string> pieces = {"a", "zh", "ong", "Q",           "xyz",
                                           "'", "'",  "3",   "\xE4\xB8\xAD"};
  // A fixed seed makes the same 30,000 lines on each run, so a failure can be repeated.
  std::mt19937 random(5);
  std::string utf8;
  std::string gbk;
  std::vector<std::string> codes;
  for (int i = 0; i < 30000; ++i) {
    std::string code;
    // Aims at 0 to 71 bytes. Pieces are added whole, so a code can end up to two bytes longer, and
    // a 0 gives an empty code.
    const size_t length = random() % 72;
    while (code.size() < length) code += pieces[random() % pieces.size()];
    codes.push_back(code);
    // The tab on the first line becomes the separator of the whole file, since no piece contains a
    // tab, space or equals sign.
    const std::string line = code + "\t\xE4\xBD\xA0\t" + std::to_string(i) + "\r\n";
    utf8 += line;
    std::string gbkLine;
    // Translates the line to code page 936 by hand: the two Chinese characters are replaced and
    // the other bytes are ASCII, the same in both encodings.
    for (size_t at = 0; at < line.size(); ++at) {
      if (line.compare(at, 3, "\xE4\xB8\xAD") == 0) {
        gbkLine += "\xD6\xD0";
        // With the loop's own step this skips the three UTF-8 bytes of the character.
        at += 2;
      } else if (line.compare(at, 3, "\xE4\xBD\xA0") == 0) {
        gbkLine += "\xC4\xE3";
        at += 2;
      } else {
        gbkLine += line[at];
      }
    }
    gbk += gbkLine;
  }
  Rows expected;
  // The expected initials come from the UTF-8 codes and serve all encodings, as the rows are read
  // back as UTF-8.
  for (const std::string& code : codes) expected.push_back({code, InitialsRunByRun(code)});
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"utf8", utf8},
      {"utf16le", "\xFF\xFE" + Utf16Bytes(utf8)},
      {"utf16be", "\xFE\xFF" + Utf16Bytes(utf8, true)},
      {"ansi (code page 936)", gbk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t;");
    // Ends the test on a failed import instead of comparing 30,000 rows that are not there.
    ASSERT_EQ(Import(u"insert into t values (?1, ?2, ?3, ?4) -- 'pinyin'", c.bytes), 0);
    EXPECT_EQ(db_.Rows("select a, d from t order by rowid"), expected);
  }
}

TEST_F(ImportTest, BracketedLayoutReadsTriples) {
  // The lines holding a lone bracket yield no record, and the comma after the first triple is
  // ignored. Column d is not named in the statement, hence its NULL.
  EXPECT_EQ(Import(u"insert into t (a, b, c) values (?1, ?2, ?3)",
                   "[\n[\"a\",\"say \\\"hi\\\"\",\"c\"],\n[\"d\",\"e\",\"f\"]\n]\n", 2),
            0);
  EXPECT_EQ(T(), (Rows{{"'a'", "'say \"hi\"'", "'c'", "NULL"}, {"'d'", "'e'", "'f'", "NULL"}}));
}

// The separator is whichever of tab, space and = comes first in the first line, or a tab if there
// is none. It then holds for the whole file, whatever later lines contain.
TEST_F(ImportTest, SeparatorComesFromTheFirstLineOnly) {
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
  };
  // In "a b=c" the space comes before the =, so the line is cut into "a" and "b=c". In "code=word"
  // the = wins, and the tab two lines of text later stays inside "x\ty" as data.
  const Case cases[] = {
      {"a space before the =",
       "a b=c\nd e\n",
       {{"'a'", "'b=c'", "''", "''"}, {"'d'", "'e'", "''", "''"}}},
      {"= first, later tabs are no separator",
       "code=word\nx\ty\n",
       {{"'code'", "'word'", "''", "''"}, {"'x\ty'", "''", "''", "''"}}},
      {"none on the first line: tab",
       "plain\nx\ty\n",
       {{"'plain'", "''", "''", "''"}, {"'x'", "'y'", "''", "''"}}},
      {"an empty first line: tab",
       "\nx\ty z\n",
       {{"''", "''", "''", "''"}, {"'x'", "'y z'", "''", "''"}}},
      {"none on the first line: a later space is data",
       "plain\nx y\n",
       {{"'plain'", "''", "''", "''"}, {"'x y'", "''", "''", "''"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t;");
    EXPECT_EQ(Import(kFourColumns, c.text), 0);
    EXPECT_EQ(T(), c.rows);
  }
}

TEST_F(ImportTest, SeparatorOfUtf16TextInEitherByteOrder) {
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
  };
  // Each first line holds two candidates, and the later one must end up in field 2: "a\tb c" gives
  // "a" and "b c". The second line then uses the losing candidate as data.
  const Case texts[] = {
      {"space",
       "a b=c\r\nd e\tf\r\n",
       {{"'a'", "'b=c'", "''", "''"}, {"'d'", "'e\tf'", "''", "''"}}},
      {"=",
       "code=word x\r\ny=z\r\n",
       {{"'code'", "'word x'", "''", "''"}, {"'y'", "'z'", "''", "''"}}},
      {"tab", "a\tb c\r\nd=e\r\n", {{"'a'", "'b c'", "''", "''"}, {"'d=e'", "''", "''", "''"}}},
  };
  for (const Case& c : texts) {
    // Reading the units in the wrong byte order would miss the separator, so each text is tried in
    // both.
    for (const bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", utf16bebom" : ", utf16lebom"));
      db_.Exec("delete from t;");
      // FF FE marks little-endian text and FE FF big-endian text; it must agree with the flag
      // given to Utf16Bytes.
      const std::string mark = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
      EXPECT_EQ(Import(kFourColumns, mark + Utf16Bytes(c.text, bigEndian)), 0);
      EXPECT_EQ(T(), c.rows);
    }
  }
}

TEST_F(ImportTest, SeparatorOfUtf16TextStopsAtTheFirstZeroUnit) {
  // The first line's UTF-8 copy ends at its 0000 unit, so the later "=" is not seen: tab.
  const std::string text = std::string("a\0b=c\tx\r\n", 9);
  // The explicit length of 9 keeps the 00 byte and what follows. Were the = taken as separator,
  // the test could not tell by this line alone from its first field, but the empty rest shows that
  // the line itself was cut there too.
  EXPECT_EQ(Import(kFourColumns, "\xFF\xFE" + Utf16Bytes(text)), 0);
  EXPECT_EQ(T(), (Rows{{"'a'", "''", "''", "''"}}));
}

TEST_F(ImportTest, EveryLineReachesTheBinderOnce) {
  // Four lines, the last without a line end; the first is read twice but imported once, and the
  // empty line (LF LF is one line end, the third LF another) is a record of empty texts.
  EXPECT_EQ(Import(kFourColumns, "one\n\n\nthree\r\nfour"), 0);
  // No line has a separator, so each is a single field and the other three parameters are bound as
  // empty text, not NULL.
  EXPECT_EQ(T(), (Rows{{"'one'", "''", "''", "''"},
                       {"''", "''", "''", "''"},
                       {"'three'", "''", "''", "''"},
                       {"'four'", "''", "''", "''"}}));
}

// The lengths differ on purpose: 6000 bytes in code page 936 become 9000 in UTF-8, so a target
// sized by the input's byte count would cut the text.
TEST_F(ImportTest, LongLinesAreConvertedWhole) {
  // 3000 characters 啊: two bytes each in code page 936, three in UTF-8.
  std::string gbk;
  std::string utf8;
  for (int i = 0; i < 3000; ++i) {
    gbk += "\xB0\xA1";
    utf8 += "\xE5\x95\x8A";
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"ansi", "x\t" + gbk + "\r\n"},
      {"utf16", "\xFF\xFE" + Utf16Bytes("x\t" + utf8 + "\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t;");
    EXPECT_EQ(Import(kFourColumns, c.bytes), 0);
    // The whole value is compared, so a character split or lost at a buffer's edge would show.
    EXPECT_EQ(db_.Value("select b from t"), utf8);
  }
}

// UTF-8 lines reach the binder as they are and a 00 byte ends one field. Lines that are converted
// first end at the zero, so the fields after it are gone.
TEST_F(ImportTest, ZeroUnitsEndConvertedLinesOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
  };
  // The lengths are given because the texts contain 00 bytes. In the UTF-16 case "a\tb\0\tc"
  // leaves "a" and "b", and the third field is empty where "c" would have been.
  const Case cases[] = {
      // The 00 byte reaches the binder: "a" is bound up to it, "c" is the next field.
      {"utf8 keeps the rest of the line",
       kUtf8Bom + std::string("a\0b\tc\n", 6),
       {{"'a'", "'c'", "''", "''"}}},
      {"utf16 ends the line at 0000",
       "\xFF\xFE" + Utf16Bytes(std::string("a\tb\0\tc\n", 7)),
       {{"'a'", "'b'", "''", "''"}}},
      {"ansi ends the line at 00",
       std::string("\xB0\xA1\tb\0\tc\n", 8),
       {{"'\xE5\x95\x8A'", "'b'", "''", "''"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t;");
    EXPECT_EQ(Import(kFourColumns, c.bytes), 0);
    EXPECT_EQ(T(), c.rows);
  }
}

TEST_F(ImportTest, StoredValueStopsAtAZeroByte) {
  // quote() stops at a 00 byte itself: the stored bytes are compared in hex. (Without a mark, 00
  // bytes make UTF-8 text look like UTF-16.)
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;  // hex(a), hex(b), length(cast(a as blob))
  };
  // In the first text both fields lose what follows their 00 byte: 6162 is "ab" and 6566 is "ef".
  // In the last the zero comes before the tab, so the line is the single character 啊, three bytes
  // in UTF-8, and b is empty.
  const Case cases[] = {
      {"utf8bom", kUtf8Bom + std::string("ab\0cd\tef\0\n", 10), {{"6162", "6566", "2"}}},
      {"utf16", "\xFF\xFE" + Utf16Bytes(std::string("ab\tc\0d\te\n", 9)), {{"6162", "63", "2"}}},
      {"ansi", std::string("\xB0\xA1\0x\ty\n", 7), {{"E5958A", "", "3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t;");
    EXPECT_EQ(Import(kFourColumns, c.bytes), 0);
    // The cast to blob makes length count bytes up to the real end; on text it would stop at a 00
    // byte and hide any that follow.
    EXPECT_EQ(db_.Rows("select hex(a), hex(b), length(cast(a as blob)) from t"), c.rows);
  }
}

// SQLite prepares one statement and leaves the rest of the text. If the second ran as well, rows
// with 'second' would appear.
TEST_F(ImportTest, OnlyTheFirstOfTwoStatementsRuns) {
  EXPECT_EQ(Import(u"insert into t (a) values (?1); insert into t (a) values ('second')", "x\ny\n"),
            0);
  EXPECT_EQ(T(), (Rows{{"'x'", "NULL", "NULL", "NULL"}, {"'y'", "NULL", "NULL", "NULL"}}));
}

// Without "or ignore" the repeated pair a, b is an error from SQLite. The import still returns 0
// and keeps the first weight, 1.
TEST_F(ImportTest, RefusedRecordsAreSkipped) {
  EXPECT_EQ(Import(u"insert into 'pinyin' (code, word, weight, initials) values (?1, ?2, ?3, ?4)",
                   "a\tb\t1\na\tb\t2\nc\td\t3\n"),
            0);
  EXPECT_EQ(db_.Rows("select code, weight from pinyin order by rowid"),
            (Rows{{"a", "1"}, {"c", "3"}}));
}

TEST_F(ImportTest, EachRefusalRefusesItsRecordOnly) {
  struct Case {
    const char* name;
    std::string schema;
    std::u16string_view statement;
    std::string refusedLine;
    std::string message;  // part of SQLite's message for the refusal
  };
  // Each refused line stands between two good ones. The "not null" case relies on the trailing
  // separator: the second field is empty text, which nullif turns into NULL. The zeroblob length
  // of 2,000,000,000 lies above SQLite's default limit of 1,000,000,000 bytes.
  const Case cases[] = {
      {"text for an integer primary key", "create table r(id integer primary key, w)",
       u"insert into r values (?1, ?2)", "x\tb", "datatype mismatch"},
      {"a value too big", "create table r(id, w)", u"insert into r values (?1, zeroblob(?2))",
       "2\t2000000000", "too big"},
      {"a function error", "create table r(id, w)", u"insert into r values (?1, json(?2))", "2\t{",
       "malformed JSON"},
      {"not null", "create table r(id, w not null)", u"insert into r values (?1, nullif(?2, ''))",
       "2\t", "NOT NULL constraint failed: r.w"},
      {"check", "create table r(id, w check (length(w) < 5))", u"insert into r values (?1, ?2)",
       "2\ttoo long", "CHECK constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case brings its own definition of r, so the old table has to go first.
    db_.Exec("drop table if exists r;" + c.schema + ";");
    WriteFile(input_, "1\t1\n" + c.refusedLine + "\n3\t3\n");
    LexiportImportOptions options{};
    // The braces zero the other members; size is then set on its own, for the options here and for
    // the report below.
    options.size = sizeof options;
    LexiportImportReport report{};
    report.size = sizeof report;
    EXPECT_EQ(
        ImportToDBEx(db_, Host(c.statement).c_str(), HostPath(input_).c_str(), &options, &report),
        LEXIPORT_IMPORTED);
    // The row after the refused one proves that the statement was usable again.
    EXPECT_EQ(db_.Rows("select id from r order by rowid"), (Rows{{"1"}, {"3"}}));
    EXPECT_EQ(report.linesRead, 3u);
    EXPECT_EQ(report.recordsExecuted, 2u);
    EXPECT_EQ(report.recordsRefused, 1u);
    EXPECT_EQ(report.firstRefusalLine, 2u);
    EXPECT_NE(std::string(report.firstRefusalMessage).find(c.message), std::string::npos)
        << report.firstRefusalMessage;
    EXPECT_TRUE(InAutocommit());
  }
}

// After a failure the host's connection is as it was: no transaction, and the next import works.
void ExpectConnectionUsable(Database& db, const std::filesystem::path& dir) {
  // The caller needs a table t without an 'after' row, because the count below must be exactly 1.
  // The check leaves its row behind.
  EXPECT_NE(sqlite3_get_autocommit(db), 0);
  const auto good = dir / "good.txt";
  WriteFile(good, "after\n");
  EXPECT_EQ(
      ImportToDB(db, Host(u"insert into t (a) values (?1)").c_str(), HostPath(good).c_str(), 0), 0);
  EXPECT_EQ(db.Value("select count(*) from t where a = 'after'"), "1");
}

// The result tells the stage that failed: -1 for SQL, -2 for a file that cannot be opened or is
// empty, -3 for a file without a line of text.
TEST_F(ImportTest, FailureResultsLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::u16string_view statement;
    std::string bytes;  // the input file's content
    // Tells a missing file from an empty one: both give -2, but with different output.
    bool createFile;
    ImportResult result;
    std::string stdoutBytes;
  };
  // The output is compared byte for byte, so the encoding of the messages is part of what is
  // tested. A file with just CR LF holds no line and fails, whereas an empty line before others is
  // imported as a record.
  const Case cases[] = {
      {"SQL error", u"insert into nowhere values (?1)", "a\n", true, -1, ""},
      {"missing file", kFourColumns, "", false, -2,
       "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC\xA3\xA1\n"},
      {"empty file", kFourColumns, "", true, -2,
       "\xC4\xDA\xB4\xE6\xD3\xB3\xC9\xE4\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA3\xA1\n"},
      {"only a byte-order mark", kFourColumns, kUtf8Bom, true, -3, ""},
      {"only CR LF", kFourColumns, "\r\n", true, -3, ""},
      {"only a UTF-16 mark", kFourColumns, "\xFF\xFE", true, -3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t;");
    const auto path = dir_ / "case.txt";
    // The previous case may have left the file, which would spoil the case that needs it missing.
    std::filesystem::remove(path);
    if (c.createFile) WriteFile(path, c.bytes);
    ImportResult result = 0;
    // The capture returns what was printed, so the import's result is carried out through the
    // captured variable.
    EXPECT_EQ(CaptureStdoutBytes([&] { result = ImportPath(c.statement, path); }), c.stdoutBytes);
    EXPECT_EQ(result, c.result);
    // Checked before the two imports below, which do add rows.
    EXPECT_EQ(db_.Value("select count(*) from t"), "0");
    ExpectConnectionUsable(db_, dir_.path());
    if (c.createFile) {
      // The file is no longer held: it can be opened (and written) at once.
      WriteFile(path, "again\n");
      EXPECT_EQ(ImportPath(kFourColumns, path), 0);
    }
  }
}

// SQLite does not nest transactions, so the import's own begin is refused. The import must then
// leave the rollback to the host, as the open transaction is not its own.
TEST_F(ImportTest, HostTransactionMakesBeginFail) {
  db_.Exec("begin;");
  EXPECT_EQ(Import(kFourColumns, "a\n"), -1);
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0) << "the host's own transaction stays open";
  db_.Exec("rollback;");
  EXPECT_EQ(db_.Value("select count(*) from t"), "0");
}

TEST_F(ImportTest, NullArgumentsTouchNothing) {
  WriteFile(input_, "a\n");
  // Kept in variables because several calls below share the pointers.
  const HostString statement = Host(kFourColumns);
  const HostString path = HostPath(input_);
  // A missing connection or statement counts as an SQL failure, -1; a missing path counts as a
  // file failure, -2.
  EXPECT_EQ(ImportToDB(nullptr, statement.c_str(), path.c_str(), 0), -1);
  EXPECT_EQ(ImportToDB(db_, nullptr, path.c_str(), 0), -1);
  EXPECT_EQ(ImportToDB(db_, statement.c_str(), nullptr, 0), -2);
  EXPECT_TRUE(InAutocommit());
  EXPECT_EQ(db_.Value("select count(*) from t"), "0");
}

// The foreign key is deferred, so both inserts succeed and the missing parents are noticed at
// commit. SQLite keeps the transaction open after such a failed commit, so the import has to roll
// it back for the checks on autocommit and on the empty table to hold.
TEST_F(ImportTest, FailingCommitIsAFailure) {
  // Foreign keys are enforced per connection and the setting has no effect inside a transaction,
  // so it is made here, before the import begins.
  db_.Exec(
      "pragma foreign_keys = on;"
      "create table parent(id integer primary key);"
      "create table child(parent_id references parent(id) deferrable initially deferred);");
  EXPECT_EQ(Import(u"insert into child values (?1)", "1\n2\n"), -1);
  EXPECT_TRUE(InAutocommit());
  EXPECT_EQ(db_.Value("select count(*) from child"), "0");
  ExpectConnectionUsable(db_, dir_.path());
}

// Unlike a refused record, these failures would hit the following lines too, so the import gives
// up with -1 and keeps nothing.
TEST_F(ImportTest, DatabaseThatCannotTakeWritesStopsTheImport) {
  WriteFile(input_, "a\nb\nc\n");
  {
    SCOPED_TRACE("another connection holds the write lock");
    Database other((dir_ / "words.db").string());
    // The second statement leaves an uncommitted row, and the lock stays until the rollback below.
    other.Exec("begin immediate; insert into t (a) values ('other');");
    EXPECT_EQ(ImportPath(kFourColumns, input_), -1);
    EXPECT_TRUE(InAutocommit());
    other.Exec("rollback;");
  }
  {
    SCOPED_TRACE("a read-only connection");
    sqlite3* readOnly = nullptr;
    // An ASSERT, as the import and the close below need an open handle.
    ASSERT_EQ(sqlite3_open_v2((dir_ / "words.db").string().c_str(), &readOnly, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    EXPECT_EQ(ImportToDB(readOnly, Host(kFourColumns).c_str(), HostPath(input_).c_str(), 0), -1);
    EXPECT_NE(sqlite3_get_autocommit(readOnly), 0);
    // A raw handle without an owner, so it is closed by hand.
    sqlite3_close(readOnly);
  }
  {
    SCOPED_TRACE("a trigger that rolls the transaction back");
    // raise(rollback) ends the whole transaction: "a", stored before, is lost with it. If the
    // import went on, "c" would be stored on its own outside any transaction, and the count below
    // would not be 0.
    db_.Exec(
        "create trigger stop before insert on t when new.a = 'b' begin select raise(rollback, 'no "
        "b'); end;");
    EXPECT_EQ(ImportPath(kFourColumns, input_), -1);
    EXPECT_TRUE(InAutocommit());
    db_.Exec("drop trigger stop;");
  }
  // Covers the three blocks together, including the other connection's row that was rolled back.
  EXPECT_EQ(db_.Value("select count(*) from t"), "0");
  ExpectConnectionUsable(db_, dir_.path());
}

TEST_F(ImportTest, ReportCountsWhatHappened) {
  // Line 1 and 4 are stored, line 2 is refused as a duplicate, line 3 has one field and no record.
  WriteFile(input_, "a\tb\t1\na\tb\t2\nlonely\nc\td\n");
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  LexiportImportOptions options{};
  options.size = sizeof options;
  // The lambda captures nothing, so that it converts to a plain function pointer; the vector
  // reaches it through the context.
  options.progress = [](void* context, uint64_t done, uint64_t total) {
    static_cast<std::vector<std::pair<uint64_t, uint64_t>>*>(context)->emplace_back(done, total);
    return 0;
  };
  options.progressContext = &progress;
  LexiportImportReport report{};
  report.size = sizeof report;
  // The quoted table name selects the binder with initials, which needs two fields. Bound flat,
  // "lonely" would have been tried as a record.
  const ImportResult result =
      ImportToDBEx(db_, Host(u"insert into 'pinyin' values (?1, ?2, ?3, ?4)").c_str(),
                   HostPath(input_).c_str(), &options, &report);
  EXPECT_EQ(result, 0);
  // Each line makes at most one record here, so the counts add up: 2 executed, 1 refused and 1
  // without a record are the 4 lines read.
  EXPECT_EQ(report.linesRead, 4u);
  EXPECT_EQ(report.recordsExecuted, 2u);
  EXPECT_EQ(report.recordsRefused, 1u);
  EXPECT_EQ(report.linesWithoutRecord, 1u);
  // Lines are numbered from 1.
  EXPECT_EQ(report.firstRefusalLine, 2u);
  EXPECT_NE(std::string(report.firstRefusalMessage).find("UNIQUE"), std::string::npos)
      << report.firstRefusalMessage;
  // An ASSERT, since back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  const uint64_t size = std::filesystem::file_size(input_);
  // The last call reports the whole file as done, so a progress bar ends full. The unit is bytes
  // of the file, not lines.
  EXPECT_EQ(progress.back(), std::make_pair(size, size));
}

TEST_F(ImportTest, ExportedFileImportsBack) {
  EXPECT_EQ(Import(kPinyinInsert, kWordList), 0);
  const auto exported = dir_ / "exported.txt";
  // The query joins the columns with tabs, which gives the import's own line format. Initials are
  // left out because the import works them out again, and the default 5000 is now written as a
  // given weight. The result is the number of rows exported.
  EXPECT_EQ(ExportToFile(db_,
                         Host(u"select code || char(9) || word || char(9) || weight from pinyin "
                              u"order by rowid")
                             .c_str(),
                         HostPath(exported).c_str()),
            3u);
  // The insert ignores duplicates, so without this the old rows would hide an import that stored
  // nothing.
  db_.Exec("delete from pinyin;");
  EXPECT_EQ(ImportPath(kPinyinInsert, exported), 0);
  EXPECT_EQ(Pinyin(), kWordListRows);
}

}  // namespace
}  // namespace lexiport::testing
