// Lines that are no data (a header, comments), the separator of the first data line, and the
// report of every line that made no record.
#pragma once

#include <cstdint>
#include <string_view>

#include "import/row_binder.h"
#include "lexiport.h"
#include "text/text_cursor.h"

namespace lexiport {

// What the options say about the lines of one import.
struct LineRules {
  uint64_t headerLines = 0;        // the first lines that are the header
  std::string_view commentPrefix;  // empty: no comments
  std::string_view headerEnd;      // empty: no header
  bool skipInvalidUtf8 = false;
  LexiportReject reject = nullptr;
  void* rejectContext = nullptr;
  size_t mostFields = 3;   // more fields than this are "too many"
  bool bracketed = false;  // lines are bracketed triples, not fields
  // Something per line beyond the plain reading: the line loop takes its slower path.
  bool Active() const {
    return !commentPrefix.empty() || headerLines != 0 || skipInvalidUtf8 || reject != nullptr;
  }
};

// The rules of `options`, before the header's length is known.
LineRules RulesOf(const LexiportImportOptions& options);

// Finds the header's end and the separator: the one given, else the first tab, space or '=' of
// the first line that is no header, comment or empty line (tab when it holds none). Then rewinds.
// End when the text holds no line at all.
LineStatus ReadLayout(TextCursor& cursor, const LexiportImportOptions& options, LineRules& rules,
                      char& separator);

// True for a header line or a comment, which are no data.
inline bool IsNoData(const LineRules& rules, uint64_t number, const TextLine& line) {
  if (number <= rules.headerLines) return true;
  return !rules.commentPrefix.empty() && !line.skipped &&
         line.text.starts_with(rules.commentPrefix);
}

// Tells the reject callback about line `number` when it made no record (blank lines aside) or a
// record of it was refused. Returns true when the line counts as rejected.
bool NoteRejectedLine(const LineRules& rules, BinderContext& context, uint64_t number,
                      const TextLine& line, bool invalidUtf8, bool madeRecord, bool refused);

}  // namespace lexiport
