// The import driver: one transaction over all lines of a file through the host's statement.
#include "import/import_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "boundary/wide_to_utf8.h"
#include "import/bracketed_triple.h"
#include "import/dictionary_binders.h"
#include "import/field_separator.h"
#include "import/fields.h"
#include "import/row_binder.h"
#include "platform/platform.h"
#include "text/line_reader.h"
#include "text/mapped_text_file.h"
#include "text/text_inspection.h"

namespace lexiport {
namespace {

constexpr ImportResult kImported = LEXIPORT_IMPORTED;
constexpr ImportResult kTransactionFailed = LEXIPORT_DATABASE_FAILED;
constexpr ImportResult kFileFailed = LEXIPORT_FILE_FAILED;
constexpr ImportResult kNoLine = LEXIPORT_NO_LINE;

// Lines between two progress reports.
constexpr uint64_t kProgressEveryLines = 8192;

// Lines this long could not be counted by the 32-bit services (and SQLite refuses such text
// anyway); they yield no record and the import goes on.
constexpr uint64_t kLongestLineUnits = INT32_MAX;
constexpr uint64_t kLongestConvertedUnits = INT32_MAX / platform::kUtf8BytesPerUnit;

using HostView = std::basic_string_view<LexiportChar>;

// The host's statement text names a word-list table: "'pinyin'", case and apostrophes included.
bool NamesPinyinTable(const LexiportChar* statement) {
  static constexpr LexiportChar kMarker[] = {'\'', 'p', 'i', 'n', 'y', 'i', 'n', '\''};
  const HostView text(statement, HostTextLength(statement));
  return text.find(HostView(kMarker, std::size(kMarker))) != HostView::npos;
}

RowBinder ChooseBinder(ImportLayout layout, const LexiportChar* statement) {
  if (layout == LEXIPORT_LAYOUT_BRACKETED) return BindBracketedTriple;
  const bool pinyin = NamesPinyinTable(statement);
  if (layout == LEXIPORT_LAYOUT_GROUPED)
    return pinyin ? BindGroupedEntriesWithInitials : BindGroupedEntries;
  return pinyin ? BindEntryWithInitials : BindColumns;
}

template <size_t N>
void CopyText(char (&out)[N], std::string_view text) {
  const size_t length = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

std::string_view UpToFirstNul(const char* bytes, size_t length) {
  const void* nul = std::memchr(bytes, 0, length);
  return {bytes, nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : length};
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
  // SQLite ends a transaction by itself on some failures (a full disk, RAISE(ROLLBACK)).
  bool StillOpen() const { return sqlite3_get_autocommit(connection_) == 0; }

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

// A byte buffer that grows to twice the need and never shrinks, so that once the longest line has
// been met no line allocates again.
class GrowingBuffer {
 public:
  char* Reserve(size_t bytes) {
    if (bytes > capacity_) {
      capacity_ = 2 * bytes + 2;
      storage_ = std::make_unique_for_overwrite<char[]>(
          capacity_);  // no zero-fill: pages stay untouched until written
    }
    return storage_.get();
  }

 private:
  std::unique_ptr<char[]> storage_;
  size_t capacity_ = 0;
};

// Why the line loop ended before the end of the text.
enum class LoopEnd { Completed, DatabaseFailed, Stopped, InvalidText };

// Counts and progress for the report; the host learns them only through the extended entry point.
class ImportObserver {
 public:
  ImportObserver(const MappedTextFile& file, const LexiportImportOptions& options,
                 LexiportImportReport* report)
      : file_(file), options_(options), report_(report) {}

  // Before a line is bound: false when the options require valid UTF-8 and the line is not.
  bool LineText(std::string_view line) {
    if (options_.utf8Check == LEXIPORT_UTF8_UNCHECKED || IsValidUtf8(line)) return true;
    if (invalidUtf8Lines_++ == 0) firstInvalidUtf8Line_ = lines_ + 1;
    return options_.utf8Check != LEXIPORT_UTF8_REQUIRE;
  }

  // After every line: what its records did, from the tally's counts before and after it. False
  // when the progress callback asked to stop.
  bool LineDone(const RecordTally& tally, uint64_t executedBefore, uint64_t refusedBefore) {
    ++lines_;
    if (tally.executed == executedBefore && tally.refused == refusedBefore) ++linesWithoutRecord_;
    if (refusedBefore == 0 && tally.refused > 0) firstRefusalLine_ = lines_;
    if (options_.progress != nullptr && lines_ % kProgressEveryLines == 0) return ReportProgress();
    return true;
  }

  // False when the callback asked to stop.
  bool ReportProgress() const {
    if (options_.progress == nullptr) return true;
    const uint64_t total = file_.byteSize;
    const uint64_t done = file_.cursor ? static_cast<uint64_t>(file_.cursor - file_.textStart) : 0;
    return options_.progress(options_.progressContext, std::min(done, total), total) == 0;
  }

  void Fill(const RecordTally& tally) const {
    if (report_ == nullptr) return;
    report_->linesRead = lines_;
    report_->recordsExecuted = tally.executed;
    report_->recordsRefused = tally.refused;
    report_->linesWithoutRecord = linesWithoutRecord_;
    report_->firstRefusalLine = firstRefusalLine_;
    CopyText(report_->firstRefusalMessage, tally.firstRefusalMessage);
    report_->invalidUtf8Lines = invalidUtf8Lines_;
    report_->firstInvalidUtf8Line = firstInvalidUtf8Line_;
  }

 private:
  const MappedTextFile& file_;
  const LexiportImportOptions& options_;
  LexiportImportReport* report_;
  uint64_t lines_ = 0;
  uint64_t linesWithoutRecord_ = 0;
  uint64_t firstRefusalLine_ = 0;
  uint64_t invalidUtf8Lines_ = 0;
  uint64_t firstInvalidUtf8Line_ = 0;
};

// Hands every line of the text to the binder, converted to UTF-8 as its kind requires. False when
// the database stopped taking writes or the transaction ended under the import.
class LineLoop {
 public:
  LineLoop(MappedTextFile& file, TextKind kind, RowBinder binder, BinderContext& context,
           const Transaction& transaction, ImportObserver& observer)
      : file_(file),
        kind_(kind),
        binder_(binder),
        context_(context),
        transaction_(transaction),
        observer_(observer) {}

  LoopEnd Run() {
    bool completed = false;
    switch (kind_) {
      case Utf8:
        completed = RunUtf8();
        break;
      case Ansi:
        completed = RunAnsi();
        break;
      case Utf16:
        completed = RunUtf16();
        break;
    }
    return completed ? LoopEnd::Completed : end_;
  }

 private:
  bool RunUtf8() {
    std::string_view line;
    while (NextLine8(file_, line) != kEndOfText) {
      // UTF-8 lines go to the binder as they stand in the file, 00 bytes included.
      context_.lineMayHoldNul = std::memchr(line.data(), 0, line.size()) != nullptr;
      if (!Bind(line.size() < kLongestLineUnits, line)) return false;
    }
    return true;
  }

  bool RunAnsi() {
    platform::AnsiConverter converter;
    if (!converter.Ready()) return false;
    context_.lineMayHoldNul = false;  // each converted line is cut at its first 00 byte
    std::string line8;
    std::string_view line;
    while (NextLine8(file_, line) != kEndOfText) {
      const bool fits = line.size() <= kLongestConvertedUnits;
      if (fits && !converter.Convert(line.data(), line.size(), line8)) return false;
      if (!Bind(fits, fits ? UpToFirstNul(line8.data(), line8.size()) : std::string_view())) {
        return false;
      }
    }
    return true;
  }

  bool RunUtf16() {
    GrowingBuffer utf8;
    Line16View line;
    context_.lineMayHoldNul = false;  // the conversion stops at the first 0000 unit
    while (NextLine16(file_, line) != kEndOfText) {
      const bool fits = line.units <= kLongestConvertedUnits;
      std::string_view converted;
      if (fits) {
        char* out = utf8.Reserve(platform::kUtf8BytesPerUnit * line.units + 1);
        converted = {out, platform::Utf16ToUtf8(line.bytes, line.units, file_.bigEndian, out)};
      }
      if (!Bind(fits, converted)) return false;
    }
    return true;
  }

  // One line to the binder; a line too long to convert or to bind yields no record.
  bool Bind(bool fits, std::string_view line) {
    const uint64_t executedBefore = context_.tally.executed;
    const uint64_t refusedBefore = context_.tally.refused;
    if (fits && !observer_.LineText(line)) return End(LoopEnd::InvalidText);
    if (fits && binder_(context_, line) == BindOutcome::DatabaseFailed) {
      return End(LoopEnd::DatabaseFailed);
    }
    if (!observer_.LineDone(context_.tally, executedBefore, refusedBefore)) {
      return End(LoopEnd::Stopped);
    }
    return transaction_.StillOpen() || End(LoopEnd::DatabaseFailed);
  }

  bool End(LoopEnd why) {
    end_ = why;
    return false;
  }

  MappedTextFile& file_;
  TextKind kind_;
  RowBinder binder_;
  BinderContext& context_;
  const Transaction& transaction_;
  ImportObserver& observer_;
  LoopEnd end_ = LoopEnd::DatabaseFailed;  // a conversion that failed ends the loop as well
};

// Why the exclusive open failed, asked of a shared open of the same path: a file that the shared
// open reads exists and is readable, so it is empty, or another program holds it, or it could not
// be mapped.
void ExplainOpenFailure(const LexiportChar* path, int32_t openResult,
                        LexiportImportReport* report) {
  if (report == nullptr) return;
  platform::OpenFailure failure;
  if (platform::FileHandle shared = platform::OpenFileShared(path, failure)) {
    const uint64_t size = platform::FileSize(shared);
    platform::CloseFile(shared);
    failure.reason = size == 0          ? LEXIPORT_FILE_EMPTY
                     : openResult == -1 ? LEXIPORT_FILE_HELD
                                        : LEXIPORT_FILE_READ_FAILED;
  }
  report->fileError = failure.reason;
  report->osError = failure.osError;
}

// SQLite's account of the failure that stopped the import, kept before the rollback replaces it.
void KeepFailure(sqlite3* connection, LexiportImportReport* report) {
  if (report == nullptr) return;
  report->failureCode = sqlite3_extended_errcode(connection);
  const char* message = sqlite3_errmsg(connection);
  CopyText(report->failureMessage, message != nullptr ? message : "out of memory");
}

ImportResult Import(sqlite3* connection, const LexiportChar* statementText,
                    const LexiportChar* path, const LexiportImportOptions& options,
                    LexiportImportReport* report) {
  // Declared in reverse order of release: the statement is finalized first, then the transaction
  // ends, then the file is closed.
  MappedTextFile file;
  MappedTextCloser fileCloser(file);
  Transaction transaction(connection);
  StatementFinalizer finalizer;
  BinderContext context;
  ImportObserver observer(file, options, report);
  const sqlite3_int64 changesBefore = sqlite3_total_changes64(connection);

  if (!transaction.Begin()) {
    KeepFailure(connection, report);
    return kTransactionFailed;
  }
  {
    const std::string sql = WideToUtf8(statementText);
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &finalizer.statement, nullptr) !=
        SQLITE_OK) {
      KeepFailure(connection, report);
      return kTransactionFailed;
    }
  }
  context.statement = finalizer.statement;
  context.parameterCount = sqlite3_bind_parameter_count(finalizer.statement);

  const int32_t opened = OpenMappedText(file, path);
  if (opened < 0) {
    ExplainOpenFailure(path, opened, report);
    return kFileFailed;
  }
  const TextKind kind = options.encoding == LEXIPORT_ENCODING_DETECT
                            ? static_cast<TextKind>(opened)
                            : PositionText(file, LabelForEncoding(options.encoding, file.viewBase,
                                                                  file.viewSize, file.encoding));
  if (report != nullptr) CopyText(report->encoding, file.encoding);

  const RowBinder binder = ChooseBinder(options.layout, statementText);

  // The separator comes from the first line alone; then the text is read again from its start.
  if (kind == Utf16) {
    Line16View first;
    if (NextLine16(file, first) == kEndOfText) return kNoLine;
    context.separator = FieldSeparatorOf(first, file.bigEndian);
  } else {
    std::string_view first;
    if (NextLine8(file, first) == kEndOfText) return kNoLine;
    context.separator = FieldSeparatorOf(first);
  }
  file.cursor = file.textStart;

  // Text without a statement (only a comment, say) compiles to nothing: there is nothing to run.
  LoopEnd end = finalizer.statement == nullptr
                    ? LoopEnd::Completed
                    : LineLoop(file, kind, binder, context, transaction, observer).Run();
  // The last report comes before the commit, so that a stop asked for there still rolls back.
  if (end == LoopEnd::Completed && !observer.ReportProgress()) end = LoopEnd::Stopped;
  observer.Fill(context.tally);
  switch (end) {
    case LoopEnd::Completed:
      break;
    case LoopEnd::Stopped:
      return LEXIPORT_IMPORT_STOPPED;
    case LoopEnd::InvalidText:
      return LEXIPORT_INVALID_TEXT;
    case LoopEnd::DatabaseFailed:
      KeepFailure(connection, report);
      return kTransactionFailed;
  }

  finalizer.Finalize();
  if (!transaction.Commit()) {
    KeepFailure(connection, report);
    return kTransactionFailed;
  }
  if (report != nullptr) report->rowsChanged = sqlite3_total_changes64(connection) - changesBefore;
  return kImported;
}

}  // namespace

ImportResult RunImport(sqlite3* connection, const LexiportChar* statement, const LexiportChar* path,
                       const LexiportImportOptions& options,
                       LexiportImportReport* report) noexcept {
  if (report != nullptr) {
    *report = LexiportImportReport{};
    report->size = sizeof(LexiportImportReport);
  }
  if (connection == nullptr || statement == nullptr) return kTransactionFailed;
  if (path == nullptr) {
    if (report != nullptr) report->fileError = LEXIPORT_FILE_MISSING;
    return kFileFailed;
  }
  try {
    return Import(connection, statement, path, options, report);
  } catch (...) {
    // Out of memory: everything taken so far has been released and the transaction rolled back.
    if (report != nullptr) {
      *report = LexiportImportReport{};
      report->size = sizeof(LexiportImportReport);
      report->failureCode = SQLITE_NOMEM;
      CopyText(report->failureMessage, "out of memory");
    }
    return kTransactionFailed;
  }
}

}  // namespace lexiport
