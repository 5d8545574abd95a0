// Tests for the word-list binders: entry lines and grouped lines, with and without initials.
#include "import/dictionary_binders.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/bracketed_triple.h"
#include "import/fields.h"
#include "import_binder_fixture.h"

namespace lexiport {
namespace {

using testing::BinderHarness;
using testing::Integer;
using testing::kNull;
using testing::Records;
using testing::Text;

// Each character is three UTF-8 bytes, written as escapes so that the value does not depend on how
// the compiler reads the source.
const std::string kNi = "\xE4\xBD\xA0";          // 你
const std::string kHao = "\xE5\xA5\xBD";         // 好
const std::string kZhong = "\xE4\xB8\xAD";       // 中
const std::string kGuo = "\xE5\x9B\xBD";         // 国
const std::string kGuoTrad = "\xE5\x9C\x8B";     // 國
const std::string kZhongLoyal = "\xE5\xBF\xA0";  // 忠

// There is one column more than the binders here fill, so a value bound to a parameter too far
// shows up in e instead of passing unseen.
const std::string kFiveColumns = "create table t(a, b, c, d, e)";
const std::string kFiveParameters = "insert into t values (?1, ?2, ?3, ?4, ?5)";
// Read() asks for a to d by default; e has to be named for the check on the fifth parameter to
// happen.
const std::vector<std::string> kColumns = {"a", "b", "c", "d", "e"};

// One trailing separator adds no field: "=" is a single empty field and makes no record, "==" is
// two and gets the default weight, the integer 5000. A given weight stays text, even when empty,
// as after "ni'hao=你好==". The case with 00 bytes shows that the initials come from the whole code,
// "n'h", although the stored code ends at "ni".
TEST(BindEntryWithInitialsTest, OneRecordForTwoOrThreeFields) {
  struct Case {
    std::string name;
    std::string line;
    std::vector<std::string> row;  // empty: the line makes no record
  };
  // One statement for all lines, as in one import; the fifth parameter is never bound.
  const std::vector<Case> cases = {
      {"skipped first", "ni'hao", {}},
      {"weight given",
       "ni'hao=" + kNi + kHao + "=1200",
       {Text("ni'hao"), Text(kNi + kHao), Text("1200"), Text("n'h"), kNull}},
      {"no weight",
       "ni'hao=" + kNi + kHao,
       {Text("ni'hao"), Text(kNi + kHao), Integer(5000), Text("n'h"), kNull}},
      {"one field", "ni'hao", {}},
      {"trailing separator",
       "zhong'guo=" + kZhong + kGuo + "=",
       {Text("zhong'guo"), Text(kZhong + kGuo), Integer(5000), Text("z'g"), kNull}},
      {"four fields", "ni'hao=" + kNi + kHao + "=1200=x", {}},
      {"empty weight",
       "ni'hao=" + kNi + kHao + "==",
       {Text("ni'hao"), Text(kNi + kHao), Text(""), Text("n'h"), kNull}},
      {"empty line", "", {}},
      {"code without letters",
       "520=" + kNi + "=9",
       {Text("520"), Text(kNi), Text("9"), Text(""), kNull}},
      {"empty code and word", "=", {}},
      {"empty code, empty word", "==", {Text(""), Text(""), Integer(5000), Text(""), kNull}},
      {"a 00 byte ends its field",
       std::string("ni\0hao=", 7) + kNi +
           std::string("=12\0"
                       "3",
                       5),
       {Text("ni"), Text(kNi), Text("12"), Text("n'h"), kNull}},
      {"three syllables after it",
       "zhong'guo'ren=" + kZhong + kGuo + "=77",
       {Text("zhong'guo'ren"), Text(kZhong + kGuo), Text("77"), Text("z'g'r"), kNull}},
  };
  // Separators found by the binder, given as the cursor's mask, and given so with the lines that
  // the cursor saw without a 00 byte marked as such.
  for (const int mode : {0, 1, 2}) {
    // The expected rows are the same in the three modes; the trace tells which way of finding the
    // separators broke.
    SCOPED_TRACE(mode == 0 ? "searched" : mode == 1 ? "masked" : "masked, 00 bytes known");
    // A fresh harness for each mode starts with an empty table and a zero tally, which the count
    // at the end relies on.
    BinderHarness harness(kFiveColumns, kFiveParameters);
    harness.masked = mode != 0;
    // In mode 1 the flag keeps saying that a line may hold a 00 byte; in mode 2 it is true just
    // for the line that has some.
    harness.nulsKnown = mode == 2;
    Records expected;
    for (const Case& test : cases) {
      // Taken before the call, since the lines share one statement and still show the bindings of
      // the last record.
      const std::string before = harness.ExpandedSql();
      EXPECT_EQ(harness.Run(BindEntryWithInitials, test.line), BindOutcome::Continue) << test.name;
      if (test.row.empty()) {
        EXPECT_EQ(harness.ExpandedSql(), before) << test.name << ": the statement was touched";
      } else {
        expected.push_back(test.row);
      }
    }
    EXPECT_EQ(harness.Read(kColumns), expected);
    // A line that makes no record must not run the statement either, so the executions equal the
    // expected rows.
    EXPECT_EQ(harness.context.tally.executed, expected.size());
  }
}

// With a tab as separator the = and the space are data. They still part two letter runs, so "a=b"
// and "a b" both give the initials "a'b".
TEST(BindEntryWithInitialsTest, CutsAtTheContextSeparator) {
  BinderHarness harness(kFiveColumns, kFiveParameters, '\t');
  harness.RunAll(BindEntryWithInitials, {"a=b\tc", "a b\tc\t7"});
  EXPECT_EQ(harness.Read(kColumns),
            (Records{{Text("a=b"), Text("c"), Integer(5000), Text("a'b"), kNull},
                     {Text("a b"), Text("c"), Text("7"), Text("a'b"), kNull}}));
}

struct GroupedBinder {
  std::string name;
  RowBinder binder;
  // Decides what column d should hold: the initials, or NULL because the plain binder leaves
  // parameter 4 unbound.
  bool withInitials;
};

const std::vector<GroupedBinder> kGroupedBinders = {
    {"BindGroupedEntries", BindGroupedEntries, false},
    {"BindGroupedEntriesWithInitials", BindGroupedEntriesWithInitials, true},
};

// The first word gets the number of words as its weight and the last gets 1. An empty word between
// separators counts, so "ni==你" gives 2 and 1, while a trailing separator adds none, so "a=x=y="
// gives 2 and 1 as well.
TEST(BindGroupedEntriesTest, OneRecordPerWordWithDescendingWeights) {
  struct Record {
    std::string code, word;
    int weight;
    std::string initials;
  };
  struct Case {
    std::string name;
    std::string line;
    std::vector<Record> records;
  };
  // The order matters, as one statement takes the lines in turn: "ni'hao" with one word follows
  // "ni'hao" with two and must get 1, and "88" must replace the initials left by the line before
  // with an empty text.
  const std::vector<Case> cases = {
      {"three words",
       "zhong'guo=" + kZhong + kGuo + "=" + kZhong + kGuoTrad + "=" + kZhongLoyal + kGuoTrad,
       {{"zhong'guo", kZhong + kGuo, 3, "z'g"},
        {"zhong'guo", kZhong + kGuoTrad, 2, "z'g"},
        {"zhong'guo", kZhongLoyal + kGuoTrad, 1, "z'g"}}},
      {"code only", "ni", {}},
      {"code and trailing separator", "ni=", {}},
      {"empty line", "", {}},
      {"empty word", "ni==" + kNi, {{"ni", "", 2, "n"}, {"ni", kNi, 1, "n"}}},
      {"one word", "hao=" + kHao, {{"hao", kHao, 1, "h"}}},
      {"weights start afresh",
       "ni'hao=" + kNi + "=" + kHao,
       {{"ni'hao", kNi, 2, "n'h"}, {"ni'hao", kHao, 1, "n'h"}}},
      {"same code again", "ni'hao=" + kHao, {{"ni'hao", kHao, 1, "n'h"}}},
      {"code without letters", "88=" + kNi, {{"88", kNi, 1, ""}}},
      {"trailing separator", "a=x=y=", {{"a", "x", 2, "a"}, {"a", "y", 1, "a"}}},
  };
  // Also with the separators and the absence of 00 bytes known from the reader, as the driver
  // gives them for short lines.
  for (const bool masked : {false, true}) {
    for (const GroupedBinder& grouped : kGroupedBinders) {
      SCOPED_TRACE(std::string(grouped.name) + (masked ? ", masked" : ""));
      BinderHarness harness(kFiveColumns, kFiveParameters);
      harness.masked = masked;
      // The two flags go together here; a mask without knowledge of 00 bytes is covered by the
      // test of the entry binder.
      harness.nulsKnown = masked;
      Records expected;
      for (const Case& test : cases) {
        const std::string before = harness.ExpandedSql();
        EXPECT_EQ(harness.Run(grouped.binder, test.line), BindOutcome::Continue) << test.name;
        if (test.records.empty()) {
          EXPECT_EQ(harness.ExpandedSql(), before) << test.name << ": the statement was touched";
        }
        for (const Record& record : test.records) {
          // Column e is NULL for both binders, as neither reaches the fifth parameter.
          expected.push_back({Text(record.code), Text(record.word), Integer(record.weight),
                              grouped.withInitials ? Text(record.initials) : kNull, kNull});
        }
      }
      EXPECT_EQ(harness.Read(kColumns), expected);
    }
  }
}

// The words 你, 好, 你, x carry the weights 4, 3, 2, 1. The third breaks the unique column and is
// dropped, and x keeps its 1: weights follow the place in the line, not the number of rows stored.
TEST(BindGroupedEntriesTest, RefusedWordKeepsNoOtherWordOut) {
  for (const bool masked : {false, true})
    for (const GroupedBinder& grouped : kGroupedBinders) {
      SCOPED_TRACE(std::string(grouped.name) + (masked ? ", masked" : ""));
      BinderHarness harness("create table t(a, b unique, c, d)",
                            "insert into t values (?1, ?2, ?3, ?4)");
      harness.masked = masked;
      harness.nulsKnown = masked;
      // The second line shows that a refusal leaves the statement usable for the next code.
      harness.RunAll(grouped.binder, {"ni=" + kNi + "=" + kHao + "=" + kNi + "=x", "wo=y"});
      const std::string initials = grouped.withInitials ? Text("n") : kNull;
      EXPECT_EQ(
          harness.Read(),
          (Records{{Text("ni"), Text(kNi), Integer(4), initials},
                   {Text("ni"), Text(kHao), Integer(3), initials},
                   {Text("ni"), Text("x"), Integer(1), initials},
                   {Text("wo"), Text("y"), Integer(1), grouped.withInitials ? Text("w") : kNull}}));
      // Three records of the first line and one of the second; the refused one is not counted as
      // executed.
      EXPECT_EQ(harness.context.tally.executed, 4u);
      EXPECT_EQ(harness.context.tally.refused, 1u);
      EXPECT_NE(harness.context.tally.firstRefusalMessage.find("UNIQUE"), std::string::npos);
    }
}

// Counts the statement starts on a connection.
int CountStart(unsigned, void* counter, void*, void*) {
  // The context pointer is the test's own int, so it must outlive the trace.
  ++*static_cast<int*>(counter);
  return 0;
}

// A lock must be told apart from a refusal: the binder reports a database failure and leaves the
// rest of the line alone. The grouped lines hold three words so that going on after the first
// would show as more than one start.
TEST(BinderOutcomeTest, LockedDatabaseStopsTheLine) {
  struct Case {
    std::string name;
    RowBinder binder;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"BindColumns", BindColumns, "a=b"},
      {"BindEntryWithInitials", BindEntryWithInitials, "ni=" + kNi},
      {"BindGroupedEntries", BindGroupedEntries, "ni=a=b=c"},
      {"BindGroupedEntriesWithInitials", BindGroupedEntriesWithInitials, "ni=a=b=c"},
      {"BindBracketedTriple", BindBracketedTriple, "[\"a\",\"b\",\"c\"]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Declared before the harness, so it is destroyed after the harness has let go of the database
    // file.
    testing::TempDir dir;
    const std::string name = (dir / "words.db").string();
    // A file is needed because a second connection cannot reach a plain ":memory:" database. The
    // table is created and the insert prepared before the lock is taken.
    BinderHarness harness("create table t(a, b, c, d)", "insert into t values (?1, ?2, ?3, ?4)",
                          '=', name);
    int starts = 0;
    // Set after the schema has run, so that the count covers the binder's statements alone.
    sqlite3_trace_v2(harness.db(), SQLITE_TRACE_STMT, CountStart, &starts);
    {
      testing::Database other(name);
      // Takes the write lock at once without writing anything; the harness can still read but its
      // insert gets SQLITE_BUSY.
      other.Exec("begin immediate");
      EXPECT_EQ(harness.Run(test.binder, test.line), BindOutcome::DatabaseFailed);
      EXPECT_EQ(starts, 1) << "records after the failing one were still executed";
      EXPECT_EQ(harness.context.tally.lastFailureCode, SQLITE_BUSY);
      EXPECT_EQ(harness.context.tally.executed, 0u);
      other.Exec("rollback");
    }
    // The statement was reset: once the lock is gone the same line imports.
    EXPECT_EQ(harness.Run(test.binder, test.line), BindOutcome::Continue);
    // The grouped lines store three records and the others one.
    EXPECT_GE(harness.context.tally.executed, 1u);
    // `starts` is destroyed before the harness, so the trace that points to it is taken off first.
    sqlite3_trace_v2(harness.db(), 0, nullptr, nullptr);
  }
}

}  // namespace
}  // namespace lexiport
