// Lines that are no data, the separator of the first data line, and rejected lines.
#include "import/line_rules.h"

#include <string>

#include <sqlite3.h>

namespace lexiport {
namespace {

// Turns the import options into per-line rules, finds where the data starts and what separates its
// fields, and explains the lines that failed. RulesOf comes first, since ReadLayout needs its
// prefix and header text and fills in headerLines. ReadLayout ends by rewinding, so the line loop
// meets the same line numbers again. NoteRejectedLine needs a line's outcome and so runs after its
// binding.
std::string_view TextOf(const char* text) { return text != nullptr ? text : std::string_view(); }

char SeparatorIn(std::string_view text) {
  for (const char c : text) {
    if (c == '\t' || c == ' ' || c == '=') return c;
  }
  return '\t';
}

}  // namespace

LineRules RulesOf(const LexiportImportOptions& options) {
  LineRules rules;
  // These views borrow the caller's strings, which must outlive the rules.
  rules.commentPrefix = TextOf(options.commentPrefix);
  rules.headerEnd = TextOf(options.headerEnd);
  rules.skipInvalidUtf8 = options.utf8Check == LEXIPORT_UTF8_SKIP;
  rules.reject = options.reject;
  rules.rejectContext = options.rejectContext;
  rules.bracketed = options.layout == LEXIPORT_LAYOUT_BRACKETED;
  return rules;
}

LineStatus ReadLayout(TextCursor& cursor, const LexiportImportOptions& options, LineRules& rules,
                      char& separator) {
  if (options.separator == 0 && rules.commentPrefix.empty() && rules.headerEnd.empty()) {
    return FirstLineSeparator(cursor, separator);
  }
  TextLine line;
  LineStatus status = NextLineAnyKind(cursor, line);
  if (status != LineStatus::Line) return status;
  if (!rules.headerEnd.empty()) {
    // A text without the header's last line has no header.
    for (uint64_t number = 1; status == LineStatus::Line; ++number) {
      if (!line.skipped && line.text == rules.headerEnd) {
        rules.headerLines = number;
        break;
      }
      status = NextLineAnyKind(cursor, line);
    }
    if (status == LineStatus::Failed) return status;
    RewindText(cursor);
    status = NextLineAnyKind(cursor, line);
  }
  separator = options.separator;
  // Zero means not found yet; a separator given in the options skips this search.
  for (uint64_t number = 1; separator == 0; ++number) {
    if (status == LineStatus::Failed) return status;
    if (status == LineStatus::End) {
      separator = '\t';
      break;
    }
    // SeparatorIn never returns zero, so the first data line settles it: "a b=1" gives a space.
    if (!IsNoData(rules, number, line) && !line.text.empty()) separator = SeparatorIn(line.text);
    if (separator == 0) status = NextLineAnyKind(cursor, line);
  }
  RewindText(cursor);
  return LineStatus::Line;
}

bool NoteRejectedLine(const LineRules& rules, BinderContext& context, uint64_t number,
                      const TextLine& line, bool invalidUtf8, bool madeRecord, bool refused) {
  // A line with several records is rejected as soon as one was refused, even if others went in.
  if (madeRecord && !refused) return false;
  if (!madeRecord && !line.skipped && !invalidUtf8 && line.text.empty()) return false;
  LexiportRejectReason reason = LEXIPORT_REJECT_FIELD_COUNT;
  std::string message;
  if (line.skipped) {
    reason = LEXIPORT_REJECT_TOO_LONG;
    message = "too long";
  } else if (invalidUtf8) {
    reason = LEXIPORT_REJECT_INVALID_UTF8;
    message = "not valid UTF-8";
  } else if (refused) {
    reason = LEXIPORT_REJECT_REFUSED;
    message = sqlite3_errmsg(sqlite3_db_handle(context.statement));
  } else if (rules.bracketed) {
    reason = LEXIPORT_REJECT_FIELD_COUNT;
    message = "not three quoted strings in brackets";
  } else {
    const LineFields fields(context, line.text);
    if (fields.separatorCount() == 0) {
      reason = LEXIPORT_REJECT_NO_SEPARATOR;
      message = "no separator";
    } else {
      // With mostFields at 3, four fields are too many; at SIZE_MAX the answer is always "too
      // few".
      message = fields.size() > rules.mostFields ? "too many fields" : "too few fields";
    }
  }
  if (rules.reject != nullptr) {
    rules.reject(rules.rejectContext, number, reason, message.c_str(),
                 line.text.empty() ? "" : line.text.data(), line.text.size());
  }
  // The line counts even when no callback is set.
  return true;
}

}  // namespace lexiport
