// Row binders for word lists: entries (code, word, weight) and grouped lines (code, words...).
#include "import/dictionary_binders.h"

#include "import/fields.h"
#include "import/pinyin_initials.h"

namespace lexiport {

namespace {

template <bool kWithInitials>
BindOutcome BindGrouped(BinderContext& context, std::string_view line) {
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
  return BindGrouped<false>(context, line);
}

BindOutcome BindGroupedEntriesWithInitials(BinderContext& context, std::string_view line) {
  return BindGrouped<true>(context, line);
}

}  // namespace lexiport
