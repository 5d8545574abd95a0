// The binder for word lists whose fields come in an order of their own: which field is the code,
// the word and the weight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/row_binder.h"

namespace lexiport {

// 1-based field numbers; a weight of 0 means every line gets the default weight.
struct FieldRoles {
  size_t code = 1;
  size_t word = 2;
  size_t weight = 3;
  size_t least = 2;  // fewest fields a line may hold: up to the code and the word
  size_t most = 3;   // most fields a line may hold
  int64_t defaultWeight = 5000;
};

// Binds ?1 the code, ?2 the word, ?3 the weight (text as given, or the default weight as an
// integer when the line holds no weight field); with initials also ?4, the initials of the code.
// A line with fewer or more fields than the roles allow makes no record.
BindOutcome BindFieldRoles(BinderContext& context, std::string_view line);
BindOutcome BindFieldRolesWithInitials(BinderContext& context, std::string_view line);

}  // namespace lexiport
