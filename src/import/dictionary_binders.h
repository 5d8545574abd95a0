// Row binders for word lists: entries (code, word, weight) and grouped lines (code, words...).
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#include "import/pinyin_initials.h"
#include "import/row_binder.h"

namespace lexiport {

// Weight of an entry line without one.
inline constexpr int DefaultWeight = 5000;

// code SEP word [SEP weight]: one record with the code's initials as parameter 4.
BindOutcome BindEntryWithInitials(BinderContext& context, std::string_view line);

// code SEP word1 SEP ... SEP wordn: n records, weights n down to 1.
BindOutcome BindGroupedEntries(BinderContext& context, std::string_view line);

// BindEntryWithInitials for a line whose separators came as a mask, bit i for byte i; with
// kLettersKnown its ASCII letters came too, in `letters`. Inline: the driver runs it for nearly
// every line of a pinyin table.
template <bool kLettersKnown = false>
[[gnu::always_inline]] inline BindOutcome BindMaskedEntryWithInitials(BinderContext& context,
                                                                      std::string_view line,
                                                                      uint64_t separators,
                                                                      uint64_t letters = 0) {
  // Two or three fields: one separator, or two, not counting one that ends the line.
  const size_t length = line.size();
  const uint64_t last = length != 0 ? uint64_t{1} << (length - 1) : 0;
  const uint64_t inner = separators & ~last;
  const uint64_t second = inner & (inner - 1);
  if (inner == 0 || (second & (second - 1)) != 0) return BindOutcome::Continue;
  const auto first = static_cast<size_t>(std::countr_zero(inner));
  const std::string_view code = line.substr(0, first);
  if (second != 0 && !context.lineMayHoldNul) [[likely]] {
    // Code, word and weight of a line without a 00 byte: nothing to cut short.
    const auto split = static_cast<size_t>(std::countr_zero(second));
    const char* const text = line.data();
    sqlite3_stmt* const statement = context.statement;
    const int codeBound = BindTextUnchecked(statement, 1, text, first);
    const int wordBound = BindTextUnchecked(statement, 2, text + first + 1, split - first - 1);
    const int weightBound = BindTextUnchecked(statement, 3, text + split + 1,
                                              length - split - 1 - ((separators & last) != 0));
    const size_t initials = kLettersKnown
                                ? PinyinInitialsOfLetters(code, letters, context.shortInitials)
                                : PinyinInitials(code, context.shortInitials);
    const int initialsBound = BindTextUnchecked(statement, 4, context.shortInitials, initials);
    if ((codeBound | wordBound | weightBound | initialsBound) != SQLITE_OK) [[unlikely]] {
      NoteBindResults(context, codeBound, wordBound, weightBound, initialsBound);
      return ExecuteRecord(context);
    }
    return ExecuteBoundRecord(context);
  }
  BindText(context, 1, code);
  if (second == 0) {
    // The word runs to the line's end, or to the separator that ends it.
    BindText(context, 2, line.substr(first + 1, length - first - 1 - ((separators & last) != 0)));
    BindInteger(context, 3, DefaultWeight);
  } else {
    const auto split = static_cast<size_t>(std::countr_zero(second));
    BindText(context, 2, line.substr(first + 1, split - first - 1));
    BindText(context, 3, line.substr(split + 1, length - split - 1 - ((separators & last) != 0)));
  }
  // A masked line is shorter than the buffer.
  BindText(context, 4,
           std::string_view(context.shortInitials, PinyinInitials(code, context.shortInitials)));
  return ExecuteRecord(context);
}

// As BindGroupedEntries, with the code's initials as parameter 4.
BindOutcome BindGroupedEntriesWithInitials(BinderContext& context, std::string_view line);

}  // namespace lexiport
