// Field splitting and the flat binder.
#pragma once

#include <string_view>
#include <vector>

#include "import/row_binder.h"

namespace lexiport {

// Appends the fields of `line` cut at `separator` to `fields`, as views into the line. An empty
// line has no field; a single separator at the end makes no empty last field.
void SplitFields(std::string_view line, char separator, std::vector<std::string_view>& fields);

// The flat binder: field i to parameter i, empty text for the statement's other parameters, then
// one execution.
BindOutcome BindColumns(BinderContext& context, std::string_view line);

}  // namespace lexiport
