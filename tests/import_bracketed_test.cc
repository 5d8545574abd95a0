// Tests for bracketed lines: parsing the three quoted elements and binding them.
#include "import/bracketed_triple.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import_binder_fixture.h"

namespace lexiport {
namespace {

using testing::BinderHarness;
using testing::kNull;
using testing::Records;
using testing::Text;
using namespace std::string_literals;

// The table serves the parser test and the binder test, so an expected field must also survive
// being bound as text: a 00 byte in it would pass the first test and come back cut short in the
// second.
struct ParseCase {
  std::string name;
  std::string line;
  std::vector<std::string> fields;  // empty: the line yields nothing
};

// Field 2 alone is decoded; fields 1 and 3 keep their backslashes. By these expectations field 3
// ends one byte before the last quote or bracket, if at least one byte lies between it and the
// separator: the rest `cde"` has its quote at offset 3 and gives the first two bytes, "cd", while
// a rest that is a lone `]` is kept.
const std::vector<ParseCase> kParseCases = {
    {"plain", R"(["a","b","c"])", {"a", "b", "c"}},
    {"empty first and third", R"(["","b",""])", {"", "b", ""}},
    {"all empty", R"(["","",""])", {"", "", ""}},
    {"escapes in field 2 only",
     R"(["k\"1","say \"hi\"\n","x\ty"])",
     {R"(k\"1)", "say \"hi\"\n", R"(x\ty)"}},
    {"escaped backslash, non-escape", R"(["a","b\\c\qd","e"])", {"a", R"(b\c\qd)", "e"}},
    {"backslash before separator dropped", R"(["a","b\","c"])", {"a", "b", "c"}},
    {"every escape", R"(["a","\"\\\f\n\r\t","c"])", {"a", "\"\\\f\n\r\t", "c"}},
    {"no escapes", R"(["a","\/\b\u0041\a","c"])", {"a", R"(\/\b\u0041\a)", "c"}},
    {"backslash pair then trailing backslash", R"(["a","x\\\","c"])", {"a", "x\\", "c"}},
    {"escape at the start", R"(["a","\nx","c"])", {"a", "\nx", "c"}},
    {"two-level array", R"([["a","b","c"],)", {"a", "b", "c"}},
    {"text before the marker", R"(x ["a","b","c"])", {"a", "b", "c"}},
    {"more than three elements", R"(["a","b","c","d"])", {"a", "b", R"(c","d)"}},
    {"no closing bracket", R"(["a","b","cde")", {"a", "b", "cd"}},
    {"no closing quote or bracket", R"(["a","b","c)", {"a", "b", "c"}},
    {"quote after the bracket", R"(["a","b","c"] "x")", {"a", "b", R"(c"] ")"}},
    {"line ends at the separator", R"(["a","b",")", {"a", "b", ""}},
    {"one byte after the separator", R"(["a","b","])", {"a", "b", "]"}},
    {"empty third without bracket keeps its quote", R"(["a","b","")", {"a", "b", "\""}},
    {"stray quote after an empty third", R"(["a","b","""])", {"a", "b", "\""}},
    {"two quotes after the separator", R"(["a","b",""")", {"a", "b", ""}},
    {"bracket closes field 3", R"(["a","b","cd])", {"a", "b", "c"}},
    {"multi-byte text", "[\"ni\",\"\xE4\xBD\xA0\",\"1\"]", {"ni", "\xE4\xBD\xA0", "1"}},
    {"two elements", R"(["a","b"])", {}},
    {"unquoted third", R"(["a","b",5])", {}},
    {"no opening bracket", R"("a","b","c")", {}},
    {"spaces around markers", R"([ "a", "b", "c" ])", {}},
    {"opening bracket alone", "[", {}},
    {"closing bracket alone", "]", {}},
    {"empty line", "", {}},
    {"marker alone", R"([")", {}},
    {"separators overlap the marker", R"([",")", {}},
};

// `decoded` starts with old text, so a parser that appended to it instead of replacing it would
// fail on field 2.
TEST(ParseBracketedTripleTest, CutsThreeFields) {
  for (const ParseCase& test : kParseCases) {
    std::vector<std::string_view> fields;
    std::string decoded = "left over from an earlier line";
    ParseBracketedTriple(test.line, fields, decoded);
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), test.fields) << test.name;
    // A wrong count has been reported just above; going on would index fields that do not exist.
    if (fields.size() != 3) continue;
    // Fields 1 and 3 view the line; field 2 views the decoded storage.
    const char* const begin = test.line.data();
    // One past the last byte, hence the <= below: an empty field 3 may sit right at the end of the
    // line.
    const char* const end = begin + test.line.size();
    for (const std::string_view field : {fields[0], fields[2]}) {
      EXPECT_TRUE(field.data() >= begin && field.data() + field.size() <= end) << test.name;
    }
    // The address is compared after parsing, so a view taken before `decoded` grew and moved would
    // be caught.
    EXPECT_EQ(fields[1].data(), decoded.data()) << test.name;
    EXPECT_EQ(fields[1].size(), decoded.size()) << test.name;
  }
}

// Six bytes in up to eight places make (6^9 - 1) / 5 = 2,015,539 lines. Eight is enough to reach
// the cutting code: `["","","` is a marker of 2 bytes and two separators of 3.
TEST(ParseBracketedTripleTest, NoLineMakesItFail) {
  // Every line of up to eight bytes (the shortest that yields fields) over the bytes the parser
  // looks at.
  const std::string alphabet = "[\",]\\a";
  std::string line;
  std::vector<std::string_view> fields;
  std::string decoded;
  size_t yielding = 0;
  // A lambda has no name for itself inside its body, so it gets itself as `self`. The return type
  // is spelled out because the recursive call needs it, and ASSERT_ macros need a function
  // returning void.
  const auto visit = [&](const auto& self, size_t length) -> void {
    // The vector is shared by all calls; without this the fields of the previous line could pass
    // for those of a line that yields nothing.
    fields.clear();
    ParseBracketedTriple(line, fields, decoded);
    ASSERT_TRUE(fields.empty() || fields.size() == 3) << line;
    if (fields.size() == 3) {
      ++yielding;
      const char* const begin = line.data();
      const char* const end = begin + line.size();
      for (const std::string_view field : {fields[0], fields[2]}) {
        ASSERT_TRUE(field.data() >= begin && field.data() + field.size() <= end) << line;
      }
      // Decoding turns two bytes into one or drops one, so the result cannot outgrow the line.
      ASSERT_LE(decoded.size(), line.size()) << line;
    }
    if (length == 8) return;
    for (const char byte : alphabet) {
      line.push_back(byte);
      self(self, length + 1);
      // Restores the line for the next byte of the alphabet at this depth.
      line.pop_back();
      // An ASSERT leaves just the call it stands in; this check unwinds the levels above it.
      if (::testing::Test::HasFatalFailure()) return;
    }
  };
  visit(visit, 0);
  // Without it the test would also pass with a parser that rejects everything.
  EXPECT_GT(yielding, 0u);
}

TEST(BindBracketedTripleTest, OneRecordPerLineThatYieldsFields) {
  // One statement for all lines; parameter 4 is never bound in this layout.
  BinderHarness harness("create table t(a, b, c, d)", "insert into t values (?1, ?2, ?3, ?4)",
                        '\t');
  Records expected;
  for (const ParseCase& test : kParseCases) {
    // The expanded text holds the current bindings, so a line without fields that rebound or
    // cleared a parameter would change it.
    const std::string before = harness.ExpandedSql();
    EXPECT_EQ(harness.Run(BindBracketedTriple, test.line), BindOutcome::Continue) << test.name;
    if (test.fields.empty()) {
      EXPECT_EQ(harness.ExpandedSql(), before) << test.name << ": the statement was touched";
    } else {
      expected.push_back({Text(test.fields[0]), Text(test.fields[1]), Text(test.fields[2]), kNull});
    }
  }
  // One read at the end checks number and order too: a stray record from a rejected line would
  // shift those after it.
  EXPECT_EQ(harness.Read(), expected);
}

TEST(BindBracketedTripleTest, SeparatorAndParameterCountPlayNoPart) {
  // Fewer parameters than fields: the surplus is refused and the statement still runs once a line.
  BinderHarness harness("create table t(a, b, c, d)", "insert into t(a) values (?1)", '"');
  // Overrides the 1 that the harness counted; a binder that consulted it would bind nothing and
  // store NULL in a.
  harness.context.parameterCount = 0;
  harness.RunAll(BindBracketedTriple, {R"(["x","y","z"])", R"(["p","q","r"])"});
  EXPECT_EQ(harness.Read(),
            (Records{{Text("x"), kNull, kNull, kNull}, {Text("p"), kNull, kNull, kNull}}));
  EXPECT_EQ(harness.context.tally.executed, 2u);
}

TEST(BindBracketedTripleTest, DecodedFieldStaysBoundUntilTheReset) {
  // Field 2 is the only one not viewing the line: a NUL in it ends the bound text, and a long
  // line after a short one must not leave the binding pointing at outgrown storage.
  BinderHarness harness("create table t(a, b, c, d)", "insert into t values (?1, ?2, ?3, ?4)");
  // Far beyond what a string keeps inside its own object, so the decoded storage has to move when
  // this line follows the short one.
  const std::string longWord(5000, 'w');
  // The s suffix carries the 00 byte into the string; a plain literal would end the third line
  // after the x.
  harness.RunAll(BindBracketedTriple, {R"(["a","b","c"])", "[\"a\",\"" + longWord + "\\n\",\"c\"]",
                                       "[\"a\",\"x\0y\",\"c\"]"s});
  EXPECT_EQ(harness.Read(), (Records{{Text("a"), Text("b"), Text("c"), kNull},
                                     {Text("a"), Text(longWord + "\n"), Text("c"), kNull},
                                     {Text("a"), Text("x"), Text("c"), kNull}}));
}

}  // namespace
}  // namespace lexiport
