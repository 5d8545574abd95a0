// Field splitting and the flat binder.
#include "import/fields.h"

#include <algorithm>
#include <cstring>

namespace lexiport {

void SplitFields(std::string_view line, char separator, std::vector<std::string_view>& fields) {
  const char* start = line.data();
  const char* const end = start + line.size();
  while (start != end) {
    const auto* hit =
        static_cast<const char*>(std::memchr(start, separator, static_cast<size_t>(end - start)));
    if (hit == nullptr) {
      fields.emplace_back(start, static_cast<size_t>(end - start));
      return;
    }
    fields.emplace_back(start, static_cast<size_t>(hit - start));
    // A separator that ends the line makes no empty last field: the loop stops here.
    start = hit + 1;
  }
}

BindOutcome BindColumns(BinderContext& context, std::string_view line) {
  static constexpr std::string_view kEmpty = "";
  const size_t parameters =
      context.parameterCount > 0 ? static_cast<size_t>(context.parameterCount) : 0;
  if (context.separatorsKnown && context.separatorsInMask) [[likely]] {
    return BindMaskedColumns(context, line, context.separatorMask, context.lineMayHoldNul);
  }
  const LineFields fields(context, line);
  // Surplus fields are not offered: SQLite would refuse them anyway.
  const size_t bound = std::min(fields.size(), parameters);
  size_t index = 0;
  const char* const text = line.data();
  const uint32_t* const separators = fields.separators();
  const size_t separatorCount = fields.separatorCount();
  size_t begin = 0;
  for (; index < bound; ++index) {
    const size_t end = index < separatorCount ? separators[index] : line.size();
    BindText(context, static_cast<int>(index + 1), std::string_view(text + begin, end - begin));
    begin = end + 1;
  }
  // Every parameter is bound afresh: the previous line's bindings point at released bytes.
  for (; index < parameters; ++index) {
    BindText(context, static_cast<int>(index + 1), kEmpty);
  }
  return ExecuteRecord(context);
}

}  // namespace lexiport
