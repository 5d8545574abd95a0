// Row binders for word lists: entries (code, word, weight) and grouped lines (code, words...).
#pragma once

#include <string_view>

#include "import/row_binder.h"

namespace lexiport {

// Weight of an entry line without one.
inline constexpr int DefaultWeight = 5000;

// code SEP word [SEP weight]: one record with the code's initials as parameter 4.
BindOutcome BindEntryWithInitials(BinderContext& context, std::string_view line);

// code SEP word1 SEP ... SEP wordn: n records, weights n down to 1.
BindOutcome BindGroupedEntries(BinderContext& context, std::string_view line);

// As BindGroupedEntries, with the code's initials as parameter 4.
BindOutcome BindGroupedEntriesWithInitials(BinderContext& context, std::string_view line);

}  // namespace lexiport
