// Field splitting and the flat binder.
#pragma once

#include <bit>
#include <cstdint>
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

// BindColumns for a line whose separators came as a mask, bit i for byte i; `mayHoldNul` false
// when the line is known to hold no 00 byte. With kThreeParameters the statement is known to have
// three. Inline: the driver runs it for nearly every line.
template <bool kThreeParameters = false>
[[gnu::always_inline]] inline BindOutcome BindMaskedColumns(BinderContext& context,
                                                            std::string_view line,
                                                            uint64_t separators, bool mayHoldNul) {
  static constexpr std::string_view kEmpty = "";
  const int parameters = kThreeParameters ? 3 : context.parameterCount;
  const char* const text = line.data();
  const size_t length = line.size();
  // The word list's own line: three fields for three parameters, no 00 byte. The other separator
  // than the two inner ones can only end the line, where it makes no field.
  if (parameters == 3 && length != 0 && !mayHoldNul) [[likely]] {
    const uint64_t last = uint64_t{1} << (length - 1);
    const uint64_t inner = separators & ~last;
    const uint64_t after = inner & (inner - 1);
    // Exactly two inner separators (`after` holds the second alone).
    if (after != 0 && (after & (after - 1)) == 0) [[likely]] {
      const auto first = static_cast<size_t>(std::countr_zero(inner));
      const auto second = static_cast<size_t>(std::countr_zero(after));
      const size_t end = length - ((separators & last) != 0);
      sqlite3_stmt* const statement = context.statement;
      const int code = BindTextUnchecked(statement, 1, text, first);
      const int word = BindTextUnchecked(statement, 2, text + first + 1, second - first - 1);
      const int weight = BindTextUnchecked(statement, 3, text + second + 1, end - second - 1);
      if ((code | word | weight) != SQLITE_OK) [[unlikely]] {
        NoteBindResults(context, code, word, weight);
        return ExecuteRecord(context);
      }
      return ExecuteBoundRecord(context);
    }
  }
  context.lineMayHoldNul = mayHoldNul;
  uint64_t rest = separators;
  int index = 0;
  size_t begin = 0;
  // An empty line has no field; surplus fields are not offered.
  while (length != 0 && index < parameters) {
    const size_t end = rest != 0 ? static_cast<size_t>(std::countr_zero(rest)) : length;
    rest &= rest - 1;
    BindText(context, ++index, std::string_view(text + begin, end - begin));
    begin = end + 1;
    // The last field ends the line; a separator that ends the line makes no empty field after it.
    if (begin >= length) break;
  }
  // Every parameter is bound afresh: the previous line's bindings point at released bytes.
  for (; index < parameters; ++index) BindText(context, index + 1, kEmpty);
  return ExecuteRecord(context);
}

}  // namespace lexiport
