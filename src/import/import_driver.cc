// The import driver: the transaction, the binder and the report around the text cursor's lines.
#include "import/import_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "boundary/wide_to_utf8.h"
#include "import/bracketed_triple.h"
#include "import/dictionary_binders.h"
#include "import/fields.h"
#include "import/line_rules.h"
#include "import/role_binder.h"
#include "import/row_binder.h"
#include "platform/connection_mutex.h"
#include "text/text_cursor.h"
#include "text/utf8_validity.h"

namespace lexiport {
namespace {

// Lines between two progress reports.
constexpr uint64_t kProgressEveryLines = 8192;

using HostView = std::basic_string_view<LexiportChar>;

// The host's statement text names a word-list table: "'pinyin'", case and apostrophes included.
bool NamesPinyinTable(const LexiportChar* statement) {
  static constexpr LexiportChar kMarker[] = {'\'', 'p', 'i', 'n', 'y', 'i', 'n', '\''};
  const HostView text(statement, HostTextLength(statement));
  return text.find(HostView(kMarker, std::size(kMarker))) != HostView::npos;
}

// Field roles, or a default weight of the caller's for word-list lines, take the field binder.
bool UsesFieldRoles(const LexiportImportOptions& options, bool pinyin) {
  if (options.codeField != 0) return true;
  return options.setDefaultWeight != 0 && pinyin && options.layout != LEXIPORT_LAYOUT_GROUPED &&
         options.layout != LEXIPORT_LAYOUT_BRACKETED;
}

FieldRoles RolesOf(const LexiportImportOptions& options) {
  FieldRoles roles;
  if (options.codeField != 0) {
    roles.code = static_cast<size_t>(options.codeField);
    roles.word = static_cast<size_t>(options.wordField);
    roles.weight = static_cast<size_t>(options.weightField);
    roles.least = std::max(roles.code, roles.word);
    roles.most = options.fieldCount != 0 ? static_cast<size_t>(options.fieldCount)
                                         : std::max(roles.least, roles.weight);
  }
  if (options.setDefaultWeight != 0) roles.defaultWeight = options.defaultWeight;
  return roles;
}

RowBinder ChooseBinder(const LexiportImportOptions& options, const LexiportChar* statement) {
  const ImportLayout layout = options.layout;
  if (layout == LEXIPORT_LAYOUT_BRACKETED) return BindBracketedTriple;
  const bool pinyin = NamesPinyinTable(statement);
  if (UsesFieldRoles(options, pinyin)) {
    return pinyin ? BindFieldRolesWithInitials : BindFieldRoles;
  }
  if (layout == LEXIPORT_LAYOUT_GROUPED) {
    return pinyin ? BindGroupedEntriesWithInitials : BindGroupedEntries;
  }
  return pinyin ? BindEntryWithInitials : BindColumns;
}

template <size_t N>
void CopyText(char (&field)[N], std::string_view text) {
  const size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// The transaction of one import: rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* connection) : connection_(connection) {}
  ~Transaction() { Rollback(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool Begin() {
    return open_ = sqlite3_exec(connection_, "begin;", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // A commit that fails (a deferred constraint, a busy database) leaves the transaction to roll
  // back.
  bool Commit() {
    if (sqlite3_exec(connection_, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    open_ = false;
    return true;
  }
  void Rollback() {
    if (open_ && sqlite3_get_autocommit(connection_) == 0) {
      sqlite3_exec(connection_, "rollback", nullptr, nullptr, nullptr);
    }
    open_ = false;
  }

 private:
  sqlite3* connection_;
  bool open_ = false;
};

struct StatementFinalizer {
  sqlite3_stmt* statement = nullptr;
  ~StatementFinalizer() { Finalize(); }
  void Finalize() {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
};

// How the line loop ended.
enum class LoopEnd { TextEnd, DatabaseFailed, FileFailed, Stopped, InvalidText };

// The per-line counts of the report.
struct LineCounts {
  uint64_t lines = 0;
  uint64_t withoutRecord = 0;
  uint64_t firstRefusalLine = 0;
  uint64_t invalidUtf8 = 0;
  uint64_t firstInvalidUtf8 = 0;
  uint64_t headerLines = 0;
  uint64_t commentLines = 0;
  uint64_t rejected = 0;
};

// Calls the host's progress callback: Stopped when it asks to stop, DatabaseFailed when it ended
// the import's transaction (the records after it would run outside any transaction), else TextEnd.
LoopEnd CallProgress(const LexiportImportOptions& options, const TextCursor& cursor,
                     sqlite3* connection) {
  if (options.progress == nullptr) return LoopEnd::TextEnd;
  const uint64_t total = TextBytesTotal(cursor);
  {
    const ConnectionMutexRelease release(connection);
    if (options.progress(options.progressContext, std::min(TextBytesRead(cursor), total), total) !=
        0) {
      return LoopEnd::Stopped;
    }
  }
  return sqlite3_get_autocommit(connection) != 0 ? LoopEnd::DatabaseFailed : LoopEnd::TextEnd;
}

// Every line of the text to the binder, in the order of the file; the kind is fixed per loop so
// that nothing per line or per byte chooses it. The common binders have an inline form for the
// lines that give their separators as a mask, chosen here once. kRules adds headers, comments,
// skipped invalid lines and rejects, which the plain reading never pays for.
// ThreeColumns is Columns for a statement of three parameters, the word list's own.
enum class InlineBinder { None, Columns, ThreeColumns, EntryWithInitials };

constexpr bool BindsColumns(InlineBinder binder) {
  return binder == InlineBinder::Columns || binder == InlineBinder::ThreeColumns;
}

template <InlineBinder kBinder>
inline BindOutcome BindMasked(BinderContext& context, const TextLine& line) {
  if constexpr (BindsColumns(kBinder)) {
    return BindMaskedColumns<kBinder == InlineBinder::ThreeColumns>(
        context, line.text, line.separatorMask, line.holdsNul);
  } else {
    return BindMaskedEntryWithInitials<true>(context, line.text, line.separatorMask,
                                             line.letterMask);
  }
}

template <TextKind kKind, InlineBinder kBinder, bool kRules>
[[gnu::noinline]] LoopEnd RunLines(TextCursor& cursor, RowBinder binder, BinderContext& context,
                                   const LexiportImportOptions& options, const LineRules& rules,
                                   LineCounts& counts) {
  const bool checkUtf8 = options.utf8Check != LEXIPORT_UTF8_UNCHECKED;
  const bool requireUtf8 = options.utf8Check == LEXIPORT_UTF8_REQUIRE;
  RecordTally& tally = context.tally;
  context.separatorsKnown = true;
  // The pinyin binder takes the letters of a code from the block masks; blocks scanned before
  // without them are scanned again.
  cursor.lettersInMasks = kBinder == InlineBinder::EntryWithInitials;
  cursor.masksAt = TextCursor::kNoMasks;
  TextLine line;
  uint64_t lines = 0;
  uint64_t withoutRecord = 0;
  uint64_t nextProgress = options.progress != nullptr ? kProgressEveryLines : UINT64_MAX;
  LoopEnd end = LoopEnd::TextEnd;
  // After a line's records: the line of the first refusal, and the host's progress callback
  // every kProgressEveryLines lines. False when the import ends there, with `end` saying why.
  const auto Continues = [&]() {
    if (tally.refused != 0 && counts.firstRefusalLine == 0) [[unlikely]] {
      counts.firstRefusalLine = lines;
    }
    if (lines == nextProgress) [[unlikely]] {
      nextProgress += kProgressEveryLines;
      end = CallProgress(options, cursor, sqlite3_db_handle(context.statement));
      return end == LoopEnd::TextEnd;
    }
    return true;
  };
  // A line whose separators came as a mask, to the inline binder; a line without a record is
  // counted. False when the database failed, with `end` saying so.
  const auto BindsMaskedLine = [&](std::string_view text, uint64_t separators, uint64_t letters,
                                   bool holdsNul) __attribute__((always_inline)) {
    BindOutcome outcome;
    if constexpr (BindsColumns(kBinder)) {
      // Always one record: executed, refused, or the import stops.
      outcome = BindMaskedColumns<kBinder == InlineBinder::ThreeColumns>(context, text, separators,
                                                                         holdsNul);
    } else {
      context.lineMayHoldNul = holdsNul;
      const uint64_t recordsBefore = tally.executed + tally.refused;
      outcome = BindMaskedEntryWithInitials<true>(context, text, separators, letters);
      if (outcome != BindOutcome::DatabaseFailed) {
        withoutRecord += tally.executed + tally.refused == recordsBefore;
      }
    }
    if (outcome == BindOutcome::DatabaseFailed) [[unlikely]] {
      end = LoopEnd::DatabaseFailed;
      return false;
    }
    return true;
  };
  // Short UTF-8 lines go from the block masks straight to the common binders when nothing is
  // checked per line: no line record is filled in between. A line limit is only ever set by tests.
  constexpr bool kFastLane = kKind == Utf8 && kBinder != InlineBinder::None && !kRules;
  const bool fastLane = kFastLane && !checkUtf8 && cursor.longestLine == 0;
  for (;;) {
    if constexpr (kFastLane) {
      MaskedLine masked;
      if (fastLane && TakeMaskedLine(cursor, masked)) [[likely]] {
        ++lines;
        const std::string_view text(reinterpret_cast<const char*>(masked.bytes), masked.length);
        if (!BindsMaskedLine(text, masked.separatorMask, masked.letterMask, masked.nul)) break;
        if (!Continues()) break;
        continue;
      }
    }
    const LineStatus status = NextLine<kKind>(cursor, line);
    if (status != LineStatus::Line) [[unlikely]] {
      if (status == LineStatus::Failed) end = LoopEnd::FileFailed;
      break;
    }
    ++lines;
    if (kBinder != InlineBinder::None && !kRules && line.separatorsInMask && !checkUtf8)
        [[likely]] {
      if (!BindsMaskedLine(line.text, line.separatorMask, line.letterMask, line.holdsNul)) break;
    } else {
      const uint64_t recordsBefore = tally.executed + tally.refused;
      [[maybe_unused]] const uint64_t refusedBefore = tally.refused;
      [[maybe_unused]] bool noData = false;
      [[maybe_unused]] bool invalidSkipped = false;
      if constexpr (kRules) {
        if (IsNoData(rules, lines, line)) {
          noData = true;
          ++(lines <= rules.headerLines ? counts.headerLines : counts.commentLines);
        }
      }
      // A line too long to hold makes no record.
      if (!line.skipped && !noData) [[likely]] {
        if (checkUtf8 && !IsValidUtf8(line.text)) {
          if (counts.invalidUtf8++ == 0) counts.firstInvalidUtf8 = lines;
          if (requireUtf8) {
            end = LoopEnd::InvalidText;
            break;
          }
          if constexpr (kRules) invalidSkipped = rules.skipInvalidUtf8;
        }
        TakeLineSeparators(context, line);
        context.lineMayHoldNul = line.holdsNul;
        const BindOutcome outcome = invalidSkipped ? BindOutcome::Continue
                                    : kBinder != InlineBinder::None && line.separatorsInMask
                                        ? BindMasked<kBinder>(context, line)
                                        : binder(context, line.text);
        if (outcome == BindOutcome::DatabaseFailed) [[unlikely]] {
          end = LoopEnd::DatabaseFailed;
          break;
        }
      }
      if constexpr (kRules) {
        if (!noData) {
          const bool made = tally.executed + tally.refused != recordsBefore;
          withoutRecord += !made;
          counts.rejected += NoteRejectedLine(rules, context, lines, line, invalidSkipped, made,
                                              tally.refused != refusedBefore);
        }
      } else {
        withoutRecord += tally.executed + tally.refused == recordsBefore;
      }
    }
    if (!Continues()) break;
  }
  cursor.lettersInMasks = false;
  counts.lines = lines;
  counts.withoutRecord = withoutRecord;
  return end;
}

template <TextKind kKind, bool kRules>
LoopEnd RunLinesOf(TextCursor& cursor, RowBinder binder, BinderContext& context,
                   const LexiportImportOptions& options, const LineRules& rules,
                   LineCounts& counts) {
  if constexpr (!kRules) {
    if (binder == BindColumns && context.parameterCount == 3) {
      return RunLines<kKind, InlineBinder::ThreeColumns, false>(cursor, binder, context, options,
                                                                rules, counts);
    }
    if (binder == BindColumns) {
      return RunLines<kKind, InlineBinder::Columns, false>(cursor, binder, context, options, rules,
                                                           counts);
    }
    if (binder == BindEntryWithInitials) {
      return RunLines<kKind, InlineBinder::EntryWithInitials, false>(cursor, binder, context,
                                                                     options, rules, counts);
    }
  }
  return RunLines<kKind, InlineBinder::None, kRules>(cursor, binder, context, options, rules,
                                                     counts);
}

template <bool kRules>
LoopEnd RunAllLines(TextCursor& cursor, RowBinder binder, BinderContext& context,
                    const LexiportImportOptions& options, const LineRules& rules,
                    LineCounts& counts) {
  switch (cursor.kind) {
    case Ansi:
      return RunLinesOf<Ansi, kRules>(cursor, binder, context, options, rules, counts);
    case Utf16:
      return RunLinesOf<Utf16, kRules>(cursor, binder, context, options, rules, counts);
    default:
      return RunLinesOf<Utf8, kRules>(cursor, binder, context, options, rules, counts);
  }
}

// SQLite's code and message now, before a rollback replaces them with "not an error".
void KeepFailure(LexiportImportReport& report, sqlite3* connection) {
  report.failureCode = sqlite3_extended_errcode(connection);
  CopyText(report.failureMessage, sqlite3_errmsg(connection));
}

void KeepFileFailure(LexiportImportReport& report, const TextCursor& cursor) {
  report.fileError = cursor.failure.error;
  report.osError = cursor.failure.osError;
}

void FillCounts(LexiportImportReport& report, const LineCounts& counts, const RecordTally& tally) {
  report.linesRead = counts.lines;
  report.recordsExecuted = tally.executed;
  report.recordsRefused = tally.refused;
  report.linesWithoutRecord = counts.withoutRecord;
  report.firstRefusalLine = counts.firstRefusalLine;
  CopyText(report.firstRefusalMessage, tally.firstRefusalMessage);
  report.invalidUtf8Lines = counts.invalidUtf8;
  report.firstInvalidUtf8Line = counts.firstInvalidUtf8;
  report.headerLines = counts.headerLines;
  report.commentLines = counts.commentLines;
  report.rejectedLines = counts.rejected;
}

ImportResult Import(sqlite3* connection, const LexiportChar* statementText,
                    const LexiportChar* path, const LexiportImportOptions& options,
                    LexiportImportReport& report) {
  // Declared in reverse order of release: the statement is finalized first, then the transaction
  // ends, then the file is closed, then the connection's mutex is let go.
  const ConnectionMutexHold hold(connection);
  TextCursor cursor;
  TextCloser closer(cursor);
  Transaction transaction(connection);
  StatementFinalizer finalizer;
  BinderContext context;
  const int64_t changesBefore = sqlite3_total_changes64(connection);

  if (!transaction.Begin()) {
    KeepFailure(report, connection);
    return LEXIPORT_DATABASE_FAILED;
  }
  {
    const std::string sql = WideToUtf8(statementText);
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &finalizer.statement, nullptr) !=
        SQLITE_OK) {
      KeepFailure(report, connection);
      return LEXIPORT_DATABASE_FAILED;
    }
  }
  context.statement = finalizer.statement;
  context.watchTransaction = true;
  context.parameterCount = sqlite3_bind_parameter_count(finalizer.statement);

  if (OpenText(cursor, path, platform::FileAccess::Exclusive, options.encoding, true) < 0) {
    KeepFileFailure(report, cursor);
    return LEXIPORT_FILE_FAILED;
  }
  CopyText(report.encoding, cursor.encoding);
  const RowBinder binder = ChooseBinder(options, statementText);
  const FieldRoles roles = RolesOf(options);
  context.roles = &roles;
  LineRules rules = RulesOf(options);
  if (binder == BindEntryWithInitials)
    rules.mostFields = 3;
  else if (binder == BindFieldRoles || binder == BindFieldRolesWithInitials)
    rules.mostFields = roles.most;
  else
    rules.mostFields = SIZE_MAX;

  // The separator comes from the first data line alone; then the text is read again from its
  // start.
  char separator = '\t';
  switch (ReadLayout(cursor, options, rules, separator)) {
    case LineStatus::Failed:
      KeepFileFailure(report, cursor);
      return LEXIPORT_FILE_FAILED;
    case LineStatus::End:
      return LEXIPORT_NO_LINE;
    case LineStatus::Line:
      break;
  }
  // Text without a statement (only a comment, say) compiles to nothing: the lines have nowhere
  // to go.
  if (finalizer.statement == nullptr) return LEXIPORT_DATABASE_FAILED;
  if (cursor.kind == Ansi && !cursor.ansi->Ready()) {
    // A code page that this system lacks (GB18030 under some emulators) reads nothing at all.
    return options.encoding == LEXIPORT_ENCODING_GB18030 ? LEXIPORT_BAD_OPTIONS
                                                         : LEXIPORT_DATABASE_FAILED;
  }
  cursor.separator = separator;
  context.separator = separator;

  LineCounts counts;
  LoopEnd end = rules.Active()
                    ? RunAllLines<true>(cursor, binder, context, options, rules, counts)
                    : RunAllLines<false>(cursor, binder, context, options, rules, counts);
  FillCounts(report, counts, context.tally);
  if (end == LoopEnd::TextEnd && !TextUnchanged(cursor)) end = LoopEnd::FileFailed;
  if (end == LoopEnd::TextEnd) end = CallProgress(options, cursor, connection);
  switch (end) {
    case LoopEnd::TextEnd:
      break;
    case LoopEnd::DatabaseFailed:
      report.failureCode = context.tally.lastFailureCode;
      CopyText(report.failureMessage, context.tally.failureMessage);
      return LEXIPORT_DATABASE_FAILED;
    case LoopEnd::FileFailed:
      KeepFileFailure(report, cursor);
      return LEXIPORT_FILE_FAILED;
    case LoopEnd::Stopped:
      return LEXIPORT_IMPORT_STOPPED;
    case LoopEnd::InvalidText:
      return LEXIPORT_INVALID_TEXT;
  }

  finalizer.Finalize();
  if (!transaction.Commit()) {
    KeepFailure(report, connection);
    return LEXIPORT_DATABASE_FAILED;
  }
  report.rowsChanged = sqlite3_total_changes64(connection) - changesBefore;
  return LEXIPORT_IMPORTED;
}

}  // namespace

LexiportImportOptions DefaultImportOptions(ImportLayout layout) {
  LexiportImportOptions options{};
  options.size = sizeof(LexiportImportOptions);
  options.layout = layout;
  options.encoding = LEXIPORT_ENCODING_DETECT;
  options.utf8Check = LEXIPORT_UTF8_UNCHECKED;
  return options;
}

ImportResult RunImport(sqlite3* connection, const LexiportChar* statement, const LexiportChar* path,
                       const LexiportImportOptions& options,
                       LexiportImportReport* report) noexcept {
  LexiportImportReport local{};
  LexiportImportReport& out = report != nullptr ? *report : local;
  out = LexiportImportReport{};
  out.size = sizeof(LexiportImportReport);
  if (connection == nullptr || statement == nullptr) return LEXIPORT_DATABASE_FAILED;
  if (path == nullptr) return LEXIPORT_FILE_FAILED;
  ImportResult result = LEXIPORT_DATABASE_FAILED;
  try {
    result = Import(connection, statement, path, options, out);
  } catch (...) {
    // Out of memory: everything taken so far has been released and the transaction rolled back.
    out.failureCode = SQLITE_NOMEM;
    CopyText(out.failureMessage, sqlite3_errstr(SQLITE_NOMEM));
    result = LEXIPORT_DATABASE_FAILED;
  }
  if (result != LEXIPORT_IMPORTED) out.rowsChanged = 0;
  return result;
}

}  // namespace lexiport
