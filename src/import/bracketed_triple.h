// Bracketed lines: three double-quoted strings in square brackets, ["a","b","c"].
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/row_binder.h"

namespace lexiport {

// Appends exactly three fields to `fields`, or nothing when the line lacks the opening marker or
// either element separator. Fields 1 and 3 view the line; field 2 has its escapes decoded into
// `decoded` (whose storage it then views).
void ParseBracketedTriple(std::string_view line, std::vector<std::string_view>& fields,
                          std::string& decoded);

// Binds the three fields to parameters 1 to 3 and executes once; a line without them executes
// nothing.
BindOutcome BindBracketedTriple(BinderContext& context, std::string_view line);

}  // namespace lexiport
