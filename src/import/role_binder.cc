// The binder for word lists whose fields come in an order of their own.
#include "import/role_binder.h"

#include <sqlite3.h>

#include "import/pinyin_initials.h"

namespace lexiport {
namespace {

template <bool kWithInitials>
BindOutcome BindRoles(BinderContext& context, std::string_view line) {
  const FieldRoles& roles = *context.roles;
  const LineFields fields(context, line);
  const size_t count = fields.size();
  if (count < roles.least || count > roles.most) return BindOutcome::Continue;

  const std::string_view code = fields[roles.code - 1];
  BindText(context, 1, code);
  BindText(context, 2, fields[roles.word - 1]);
  if (roles.weight != 0 && count >= roles.weight) {
    BindText(context, 3, fields[roles.weight - 1]);  // as text, byte for byte
  } else {
    const int result = sqlite3_bind_int64(context.statement, 3, roles.defaultWeight);
    if (result != SQLITE_OK) NoteBindFailure(context, result);
  }
  if constexpr (kWithInitials) {
    // Initials always come from the code, wherever it stands in the line.
    PinyinInitials(code, context.initials);
    BindText(context, 4, context.initials);
  }
  return ExecuteRecord(context);
}

}  // namespace

BindOutcome BindFieldRoles(BinderContext& context, std::string_view line) {
  return BindRoles<false>(context, line);
}

BindOutcome BindFieldRolesWithInitials(BinderContext& context, std::string_view line) {
  return BindRoles<true>(context, line);
}

}  // namespace lexiport
