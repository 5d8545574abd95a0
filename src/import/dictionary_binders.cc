// Row binders for word lists: entries (code, word, weight) and grouped lines (code, words...).
#include "import/dictionary_binders.h"

#include "import/fields.h"
#include "import/pinyin_initials.h"

namespace lexiport {

namespace {

template <bool kWithInitials, bool kMaskedWay>
BindOutcome BindGrouped(BinderContext& context, std::string_view line);

// BindGrouped for a line without a 00 byte whose separators came as a mask: the words are taken
// from the mask's bits as they are bound.
template <bool kWithInitials>
BindOutcome BindMaskedGrouped(BinderContext& context, std::string_view line) {
  const char* const text = line.data();
  const size_t length = line.size();
  uint64_t separators = context.separatorMask;
  // A separator that ends the line makes no empty word after it.
  const bool closed = length != 0 && (separators >> (length - 1) & 1) != 0;
  const size_t end = length - closed;
  separators &= (uint64_t{1} << end) - 1;
  // A code without words makes no record: the statement is left alone.
  if (separators == 0) return BindOutcome::Continue;
  int words = 0;
  for (uint64_t rest = separators; rest != 0; rest &= rest - 1) ++words;

  const auto first = static_cast<size_t>(std::countr_zero(separators));
  const std::string_view code(text, first);
  sqlite3_stmt* const statement = context.statement;
  // The code and its initials are the same for every word of the line, and a reset keeps bindings,
  // so they are bound once per line; one that failed fails every word's record.
  int lineBound = BindTextUnchecked(statement, 1, text, first);
  if constexpr (kWithInitials) {
    PinyinInitials(code, context.initials);
    lineBound |= BindTextUnchecked(statement, 4, context.initials.data(), context.initials.size());
  }
  if (lineBound != SQLITE_OK) [[unlikely]] {
    return BindGrouped<kWithInitials, false>(context, line);
  }
  size_t begin = first + 1;
  separators &= separators - 1;
  for (int word = 1; word <= words; ++word) {
    const size_t stop = separators != 0 ? static_cast<size_t>(std::countr_zero(separators)) : end;
    separators &= separators - 1;
    const int wordBound = BindTextUnchecked(statement, 2, text + begin, stop - begin);
    const int weightBound = sqlite3_bind_int(statement, 3, words - word + 1);
    begin = stop + 1;
    BindOutcome outcome;
    if ((wordBound | weightBound) != SQLITE_OK) [[unlikely]] {
      NoteBindResults(context, SQLITE_OK, wordBound, weightBound);
      outcome = ExecuteRecord(context);
    } else {
      outcome = ExecuteBoundRecord(context);
    }
    if (outcome == BindOutcome::DatabaseFailed) return BindOutcome::DatabaseFailed;
  }
  return BindOutcome::Continue;
}

template <bool kWithInitials, bool kMaskedWay>
BindOutcome BindGrouped(BinderContext& context, std::string_view line) {
  if constexpr (kMaskedWay) {
    if (context.separatorsKnown && context.separatorsInMask && !context.lineMayHoldNul) [[likely]] {
      return BindMaskedGrouped<kWithInitials>(context, line);
    }
  }
  const LineFields fields(context, line);
  // A code without words makes no record: the statement is left alone.
  if (fields.size() < 2) return BindOutcome::Continue;

  const std::string_view code = fields[0];
  const int words = static_cast<int>(fields.size() - 1);
  // The code and its initials are the same for every word of the line, and a reset keeps bindings,
  // so they are bound once per line.
  BindText(context, 1, code);
  if constexpr (kWithInitials) {
    PinyinInitials(code, context.initials);
    BindText(context, 4, context.initials);
  }
  // A code that failed to bind fails every word's record of the line.
  const int codeFailure = context.bindFailure;
  for (int word = 1; word <= words; ++word) {
    if (codeFailure != 0) context.bindFailure = codeFailure;
    BindText(context, 2, fields[static_cast<size_t>(word)]);
    BindInteger(context, 3, words - word + 1);
    if (ExecuteRecord(context) == BindOutcome::DatabaseFailed) return BindOutcome::DatabaseFailed;
  }
  return BindOutcome::Continue;
}

}  // namespace

BindOutcome BindEntryWithInitials(BinderContext& context, std::string_view line) {
  if (context.separatorsKnown && context.separatorsInMask) {
    return BindMaskedEntryWithInitials(context, line, context.separatorMask);
  }
  const LineFields fields(context, line);
  const size_t count = fields.size();
  if (count != 2 && count != 3) return BindOutcome::Continue;

  const std::string_view code = fields[0];
  BindText(context, 1, code);
  BindText(context, 2, fields[1]);
  if (count == 3) {
    BindText(context, 3, fields[2]);  // as text, byte for byte
  } else {
    BindInteger(context, 3, DefaultWeight);
  }
  PinyinInitials(code, context.initials);
  BindText(context, 4, context.initials);
  return ExecuteRecord(context);
}

BindOutcome BindGroupedEntries(BinderContext& context, std::string_view line) {
  return BindGrouped<false, true>(context, line);
}

BindOutcome BindGroupedEntriesWithInitials(BinderContext& context, std::string_view line) {
  return BindGrouped<true, true>(context, line);
}

}  // namespace lexiport
