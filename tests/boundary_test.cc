// The library boundary: host text to UTF-8 and the exported class.
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "boundary/wide_to_utf8.h"
#include "lexiport.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

TEST(WideToUtf8Test, ConvertsHostTextUnchanged) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  };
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
  static_assert(std::is_empty_v<CQuill>);
  static_assert(!std::is_polymorphic_v<CQuill>);
  CQuill a;
  CQuill b;
  EXPECT_EQ(&(a = b), &a);
  EXPECT_EQ(&(a = static_cast<CQuill&&>(b)), &a);
}

}  // namespace
}  // namespace lexiport::testing
