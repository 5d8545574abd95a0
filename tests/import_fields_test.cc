// Tests for splitting lines into fields and for the flat binder.
#include "import/fields.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import_binder_fixture.h"

namespace lexiport {
namespace {

using testing::BinderHarness;
using testing::Integer;
using testing::kNull;
using testing::Records;
using testing::Text;
using namespace std::string_literals;

// Splits sample lines with SplitFields, then runs lines through BindColumns into real tables and
// compares what SQLite stored. The binder tests build a BinderHarness from a create statement and
// an insert, set its flags before the first run, feed it lines with Run or RunAll, and read the
// rows back with Read. Rows are compared as strings made by Text or Integer style helpers, so
// empty text and NULL stay distinct. Counts of executed and refused records come from the
// harness's context.tally, which adds up over all lines of one harness.
struct SplitCase {
  std::string name;
  std::string line;
  char separator;
  std::vector<std::string> fields;
};

// A separator ends the field before it, so nothing after the last separator makes no further
// field. "a==" is cut at offsets 1 and 2 into "a" and "", with no third field, while "=" gives one
// empty field and an empty line gives none.
TEST(SplitFieldsTest, CutsAtEverySeparator) {
  const std::vector<SplitCase> cases = {
      {"three fields", "a=b=c", '=', {"a", "b", "c"}},
      {"doubled separator", "a==c", '=', {"a", "", "c"}},
      {"leading separator", "=a", '=', {"", "a"}},
      {"one trailing separator", "a=", '=', {"a"}},
      {"two trailing separators", "a==", '=', {"a", ""}},
      {"separator alone", "=", '=', {""}},
      {"two separators alone", "==", '=', {"", ""}},
      {"no separator", "abc", '=', {"abc"}},
      {"empty line", "", '=', {}},
      {"other separators are data", "a b\tc=d", '=', {"a b\tc", "d"}},
      {"tab", "ni\t\xE4\xBD\xA0\t1", '\t', {"ni", "\xE4\xBD\xA0", "1"}},
      {"space, no trimming", " a  b ", ' ', {"", "a", "", "b"}},
      {"a NUL byte is data", "a\0b=c"s, '=', {"a\0b"s, "c"}},
      {"NUL as separator", "a\0b\0"s, '\0', {"a", "b"}},
      {"high byte as separator",
       "a\xFF\xFF"
       "b",
       '\xFF',
       {"a", "", "b"}},
  };
  for (const SplitCase& test : cases) {
    // A fresh list for each case, because SplitFields appends and would otherwise carry over the
    // fields of the case before.
    std::vector<std::string_view> fields;
    SplitFields(test.line, test.separator, fields);
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), test.fields) << test.name;
    // The fields view the line itself, in order.
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_GE(fields[i].data(), test.line.data()) << test.name;
      // An empty field may start at the very end of the line, so the end is compared with "less or
      // equal".
      EXPECT_LE(fields[i].data() + fields[i].size(), test.line.data() + test.line.size())
          << test.name;
      if (i > 0) {
        // Neighbours lie exactly one separator byte apart, even when empty: in "a==c" the fields
        // start at offsets 0, 2 and 3. An empty field therefore needs a real position in the line,
        // not a null pointer.
        EXPECT_EQ(fields[i].data(), fields[i - 1].data() + fields[i - 1].size() + 1) << test.name;
      }
    }
  }
}

// The list is not cleared by the split, so a caller that reuses one has to clear it between lines.
TEST(SplitFieldsTest, AppendsToWhatTheListHolds) {
  std::vector<std::string_view> fields = {"kept"};
  SplitFields("x=y", '=', fields);
  EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()),
            (std::vector<std::string>{"kept", "x", "y"}));
}

// SQLite keeps bound values when a statement is reset. If "a=b" bound only its two fields,
// parameters 3 and 4 would still hold "c" and "d" from the line before it, instead of empty text.
TEST(BindColumnsTest, BindsFieldsInOrderAndEmptyTextForTheRest) {
  struct Case {
    std::string name;
    std::string line;
    std::vector<std::string> row;
  };
  // Run through one statement in this order: every line must bind all four parameters afresh.
  const std::vector<Case> cases = {
      {"five fields, the fifth unused", "a=b=c=d=e", {Text("a"), Text("b"), Text("c"), Text("d")}},
      {"two fields", "a=b", {Text("a"), Text("b"), Text(""), Text("")}},
      {"empty field and trailing separator", "a==c=", {Text("a"), Text(""), Text("c"), Text("")}},
      {"empty line", "", {Text(""), Text(""), Text(""), Text("")}},
      {"no separator", "abc", {Text("abc"), Text(""), Text(""), Text("")}},
      {"two trailing separators", "a==", {Text("a"), Text(""), Text(""), Text("")}},
      {"weight stays text",
       "ni=\xE4\xBD\xA0=1200",
       {Text("ni"), Text("\xE4\xBD\xA0"), Text("1200"), Text("")}},
      {"a NUL byte ends its field", "ab\0cd=x\0=y"s, {Text("ab"), Text("x"), Text("y"), Text("")}},
  };
  // Separators found by the binder, and given as the cursor's mask.
  for (const bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "searched");
    // The columns have no declared type, so SQLite converts nothing on storing and "1200" comes
    // back as text.
    BinderHarness harness("create table t(a, b, c, d)", "insert into t values (?1, ?2, ?3, ?4)");
    harness.masked = masked;
    Records expected;
    for (const Case& test : cases) {
      EXPECT_EQ(harness.Run(BindColumns, test.line), BindOutcome::Continue) << test.name;
      expected.push_back(test.row);
    }
    const Records rows = harness.Read();
    // Stops the test on a wrong count, since the loop below uses one index for rows, expected and
    // cases.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << cases[i].name;
    // The empty line counts as well: each line executes the statement once, whatever its number of
    // fields.
    EXPECT_EQ(harness.context.tally.executed, cases.size());
    EXPECT_EQ(harness.context.tally.refused, 0u);
  }
}

TEST(BindColumnsTest, ThreeParametersTakeTheFieldsOfEveryShapeOfLine) {
  // Three parameters and lines without a 00 byte are the driver's common case, which binds them
  // without a loop; every shape of line must come out as the searched fields do.
  const std::vector<std::string> lines = {
      "a=b=c",    "a=b=c=", "a==c",    "=b=c", "==", "a=b=", "a=b=c=d",  "a=b",
      "a",        "",       "a=b=c==", "==c",  "=",  "a===", "a=b\0=c"s, "abc=\xE4\xBD\xA0=12000",
      "x=y=z=\0"s};
  // Filled by the first pass and compared in the second, so the loop must run the unmasked pass
  // first.
  Records searched;
  for (const bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "searched");
    BinderHarness harness("create table t(a, b, c)", "insert into t values (?1, ?2, ?3)");
    harness.masked = masked;
    harness.nulsKnown = masked;
    harness.RunAll(BindColumns, lines);
    const Records rows = harness.Read({"a", "b", "c"});
    ASSERT_EQ(rows.size(), lines.size());
    // These rows are pinned by value: surplus fields are dropped, a missing one is empty text, and
    // in row 14 the field "b" ends at its 00 byte. The other rows are checked only by comparing
    // the two passes.
    EXPECT_EQ(rows[0], (std::vector<std::string>{Text("a"), Text("b"), Text("c")}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{Text("a"), Text("b"), Text("c")}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{Text("a"), Text(""), Text("c")}));
    EXPECT_EQ(rows[5], (std::vector<std::string>{Text("a"), Text("b"), Text("")}));
    EXPECT_EQ(rows[6], (std::vector<std::string>{Text("a"), Text("b"), Text("c")}));
    EXPECT_EQ(rows[10], (std::vector<std::string>{Text("a"), Text("b"), Text("c")}));
    EXPECT_EQ(rows[14], (std::vector<std::string>{Text("a"), Text("b"), Text("c")}));
    if (masked) {
      EXPECT_EQ(rows, searched);
    } else {
      searched = rows;
    }
  }
}

// A default string_view has a null data pointer, and SQLite binds a null text pointer as NULL.
// Expecting empty text here guards against handing that pointer straight through.
TEST(BindColumnsTest, AnEmptyViewIsAnEmptyLine) {
  BinderHarness harness("create table t(a, b)", "insert into t values (?1, ?2)");
  EXPECT_EQ(harness.Run(BindColumns, std::string_view()), BindOutcome::Continue);
  EXPECT_EQ(harness.Read({"a", "b"}), (Records{{Text(""), Text("")}}));
}

// The insert names only a and b, so c and d stay NULL. That sets a column nobody bound apart from
// b of the second line, whose field is missing and which gets empty text.
TEST(BindColumnsTest, SurplusFieldsHaveNoEffect) {
  BinderHarness harness("create table t(a, b, c, d)", "insert into t(a, b) values (?1, ?2)", '\t');
  harness.RunAll(BindColumns, {"a\tb\tc\td", "x"});
  EXPECT_EQ(harness.Read(),
            (Records{{Text("a"), Text("b"), kNull, kNull}, {Text("x"), Text(""), kNull, kNull}}));
  EXPECT_EQ(harness.context.tally.refused, 0u);
}

TEST(BindColumnsTest, ParametersFollowTheLargestIndex) {
  // ?3 alone makes a count of 3: parameters 1 and 2 are bound although the statement never uses
  // them, and the third field lands in the only column.
  BinderHarness harness("create table t(a)", "insert into t values (?3)", ' ');
  // The second line has two fields, so parameter 3 gets empty text rather than the "z" of the line
  // before.
  harness.RunAll(BindColumns, {"x y z", "x y"});
  EXPECT_EQ(harness.Read({"a"}), (Records{{Text("z")}, {Text("")}}));
}

// With nothing to bind the fields are ignored, but each line still executes once, the empty one
// included: three lines, three rows.
TEST(BindColumnsTest, StatementWithoutParametersRunsOncePerLine) {
  BinderHarness harness("create table t(a, b, c, d)", "insert into t(a) values ('row')");
  harness.RunAll(BindColumns, {"a=b", "", "c"});
  EXPECT_EQ(harness.db().Value("select count(*) from t where a = 'row'"), "3");
  EXPECT_EQ(harness.context.tally.executed, 3u);
}

// Column a is unique, so "x=2" and "x=4" clash with the stored "x=1". The tally keeps the two
// outcomes apart: two executed and two refused make up the four lines, and the message kept is
// that of the first refusal.
TEST(BindColumnsTest, RefusedRecordIsCountedAndTheNextLineImports) {
  BinderHarness harness("create table t(a unique, b)", "insert into t values (?1, ?2)");
  harness.RunAll(BindColumns, {"x=1", "x=2", "y=3", "x=4"});
  EXPECT_EQ(harness.Read({"a", "b"}), (Records{{Text("x"), Text("1")}, {Text("y"), Text("3")}}));
  EXPECT_EQ(harness.context.tally.executed, 2u);
  EXPECT_EQ(harness.context.tally.refused, 2u);
  EXPECT_NE(harness.context.tally.firstRefusalMessage.find("UNIQUE"), std::string::npos)
      << harness.context.tally.firstRefusalMessage;
}

}  // namespace
}  // namespace lexiport
