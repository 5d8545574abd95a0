// The fuzz targets' checks: the invariants of every parser and of a whole import, for any bytes.
#include "targets.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "import/bracketed_triple.h"
#include "import/fields.h"
#include "import/pinyin_initials.h"
#include "lexiport.h"
#include "platform/platform.h"
#include "text/encoding.h"
#include "text/text_cursor.h"

namespace lexiport::fuzz {
namespace {

using std::to_string;

// The input in a heap block of exactly its size, so that AddressSanitizer catches a read past its
// end whichever driver handed the bytes over.
class ExactCopy {
 public:
  ExactCopy(const uint8_t* data, size_t size) : bytes_(new uint8_t[size]), size_(size) {
    if (size != 0) std::memcpy(bytes_.get(), data, size);
  }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
};

bool Inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// ---------------------------------------------------------------------------------------------
// Encoding detection

// The labelling rule written out step by step, apart from the library's code.
std::string_view ModelLabel(const uint8_t* bytes, size_t length) {
  if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return "utf16lebom";
  if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return "utf16bebom";
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return "utf8bom";
  size_t position = 0;
  while (position < length) {
    const uint8_t lead = bytes[position];
    if (lead == 0x00) return "utf16le";
    if (lead <= 0x7F) {
      ++position;
      continue;
    }
    if (lead <= 0xBF) return "ansi";
    const size_t sequence = lead <= 0xDF   ? 2
                            : lead <= 0xEF ? 3
                            : lead <= 0xF7 ? 4
                            : lead <= 0xFB ? 5
                                           : 6;
    if (position + sequence > length) return "utf8";
    for (size_t k = 1; k < sequence; ++k) {
      if (bytes[position + k] < 0x80 || bytes[position + k] > 0xBF) return "ansi";
    }
    position += sequence;
  }
  return "utf8";
}

// ---------------------------------------------------------------------------------------------
// Files

using HostString = std::basic_string<LexiportChar>;

HostString HostAscii(std::string_view ascii) { return HostString(ascii.begin(), ascii.end()); }

HostString HostPath(const std::filesystem::path& path) {
#if defined(_WIN32)
  return path.wstring();
#else
  return path.u16string();
#endif
}

// One input file per process, so that parallel fuzzing jobs do not share it.
const std::filesystem::path& InputPath() {
  static const std::filesystem::path path = [] {
    std::random_device random;
    char name[48];
    std::snprintf(name, sizeof name, "lexiport-fuzz-%08x%08x.txt", random(), random());
    return std::filesystem::temp_directory_path() / name;
  }();
  return path;
}

// The input file, removed at the end.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path) : path_(path) {}
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  bool Write(const uint8_t* bytes, size_t size) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
  }

 private:
  std::filesystem::path path_;
};

// ---------------------------------------------------------------------------------------------
// Line reading

// One read as the line-end rule gives it, in units from the start of the text.
struct ModelRead {
  size_t start = 0;  // first unit of the line
  size_t units = 0;  // units in the line
  size_t next = 0;   // where the cursor stands afterwards
  bool end = false;  // the read reports the end of the text
};

// Every read up to and including the one that reports the end: one CR or LF, or any two of them
// in a row, end a line; an empty line that reaches the end of the text is the end.
template <typename IsLineEnd>
std::vector<ModelRead> ModelLines(size_t units, IsLineEnd isLineEnd) {
  std::vector<ModelRead> reads;
  size_t position = 0;
  for (;;) {
    ModelRead read;
    read.start = position;
    while (position < units && !isLineEnd(position)) ++position;
    read.units = position - read.start;
    if (position < units) {
      ++position;
      if (position < units && isLineEnd(position)) ++position;
    }
    read.next = position;
    read.end = read.units == 0 && position == units;
    reads.push_back(read);
    if (read.end) return reads;
  }
}

uint16_t UnitAt(const uint8_t* text, size_t index, bool bigEndian) {
  const uint8_t* unit = text + 2 * index;
  return static_cast<uint16_t>(bigEndian ? unit[0] << 8 | unit[1] : unit[1] << 8 | unit[0]);
}

bool StartsWith(const uint8_t* data, size_t size, std::string_view mark) {
  return size >= mark.size() && std::memcmp(data, mark.data(), mark.size()) == 0;
}

// How the cursor is asked to read the file.
struct Reading {
  LexiportEncoding encoding;
  const char* name;
  size_t window;
  uint64_t longestLine;  // 0: the kind's own limit
};

// The UTF-8 text the cursor must give for the units of one line: 8-bit lines as they stand, or
// converted and ending at their first 00 byte.
template <TextKind kKind>
std::string ExpectedText(const uint8_t* bytes, size_t units, bool bigEndian,
                         platform::AnsiConverter& ansi) {
  std::string out;
  if constexpr (kKind == Utf8) {
    out.assign(reinterpret_cast<const char*>(bytes), units);
    return out;
  } else if constexpr (kKind == Ansi) {
    if (!ansi.Convert(reinterpret_cast<const char*>(bytes), units, out)) out.clear();
  } else {
    out.resize(platform::kUtf8BytesPerUnit * units);
    out.resize(platform::Utf16ToUtf8(bytes, units, bigEndian, out.data()));
  }
  return out.substr(0, out.find('\0'));
}

// Every read of the cursor against the model: the status, the units, the skipping of long lines,
// the text, its 00 byte and its separators, and the bytes read after it, which only grow and
// never pass the text. At the end the end is given again; rewound, the first line reads the same.
template <TextKind kKind>
Verdict CheckCursorLines(TextCursor& cursor, const uint8_t* data, size_t size,
                         const Reading& reading, char separator) {
  constexpr size_t kUnit = kKind == Utf16 ? 2 : 1;
  const bool bigEndian = reading.encoding == LEXIPORT_ENCODING_UTF16BE;
  const size_t mark =
      reading.encoding == LEXIPORT_ENCODING_UTF8 && StartsWith(data, size, "\xEF\xBB\xBF")  ? 3
      : reading.encoding == LEXIPORT_ENCODING_UTF16LE && StartsWith(data, size, "\xFF\xFE") ? 2
      : bigEndian && StartsWith(data, size, "\xFE\xFF")                                     ? 2
                                                                                            : 0;
  const uint8_t* const text = data + mark;
  const size_t units = (size - mark) / kUnit;
  const std::vector<ModelRead> model = ModelLines(units, [&](size_t i) {
    const uint16_t unit = kUnit == 2 ? UnitAt(text, i, bigEndian) : text[i];
    return unit == 0x0A || unit == 0x0D;
  });
  const uint64_t limit =
      std::min<uint64_t>(reading.longestLine != 0 ? reading.longestLine : UINT64_MAX,
                         kKind == Utf8 ? kLongestUtf8Line : kLongestConvertedLine);

  TextCloser closer(cursor);
  cursor.windowBytes = reading.window;
  cursor.longestLine = reading.longestLine;
  const HostString path = HostPath(InputPath());
  const int32_t kind =
      OpenText(cursor, path.c_str(), platform::FileAccess::Exclusive, reading.encoding, false);
  const std::string name =
      std::string(reading.name) + " in windows of " + to_string(reading.window) + " bytes";
  if (kind != kKind) {
    return name + ": the open gave " + to_string(kind) + " (file error " +
           to_string(static_cast<int>(cursor.failure.error)) + ", system error " +
           to_string(cursor.failure.osError) + ")";
  }
  if (cursor.byteOrderMark != mark) {
    return name + ": " + to_string(cursor.byteOrderMark) + " bytes skipped, not " + to_string(mark);
  }
  cursor.separator = separator;
  // Built once: the code page's tables cost more than a small input.
  static platform::AnsiConverter ansi;
  uint64_t read = 0;
  for (size_t k = 0; k <= model.size(); ++k) {
    // One read more than the model holds: at the end, the end is reported again.
    const ModelRead& want = model[std::min(k, model.size() - 1)];
    const std::string where = name + ", read " + to_string(k);
    TextLine line;
    const LineStatus status = NextLine<kKind>(cursor, line);
    if (status == LineStatus::Failed) {
      return where + ": the read failed, error " + to_string(cursor.failure.error);
    }
    if ((status == LineStatus::End) != want.end) {
      return where + (want.end ? ": a line where the rule gives the end"
                               : ": the end where the rule gives a line");
    }
    const uint64_t now = TextBytesRead(cursor);
    if (now < read) return where + ": the cursor moved backwards";
    if (now > TextBytesTotal(cursor)) return where + ": the cursor passed the end of the text";
    if (now != kUnit * want.next) {
      return where + ": the cursor stands at byte " + to_string(now) + ", not at unit " +
             to_string(want.next);
    }
    read = now;
    if (want.end) continue;
    if (line.units != want.units) {
      return where + ": " + to_string(line.units) + " units, the rule gives " +
             to_string(want.units);
    }
    if (line.skipped != (want.units > limit)) {
      return where + (line.skipped ? ": a line within the limit was skipped"
                                   : ": a line past the limit was held");
    }
    const std::string expected =
        line.skipped ? std::string()
                     : ExpectedText<kKind>(text + kUnit * want.start, want.units, bigEndian, ansi);
    if (line.text != expected) {
      return where + ": the line is not the text of units " + to_string(want.start) + " to " +
             to_string(want.start + want.units);
    }
    if (line.holdsNul != (kKind == Utf8 && expected.find('\0') != std::string::npos)) {
      return where + ": the line's 00 byte is not told right";
    }
    std::vector<uint32_t> separators;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] == separator) separators.push_back(static_cast<uint32_t>(i));
    }
    // A short line carries its separators as a mask, a longer one as offsets.
    std::vector<uint32_t> found;
    if (line.separatorsInMask) {
      for (uint64_t mask = line.separatorMask; mask != 0; mask &= mask - 1) {
        found.push_back(static_cast<uint32_t>(std::countr_zero(mask)));
      }
    } else {
      found.assign(line.separators, line.separators + line.separatorCount);
    }
    if (found != separators) return where + ": the separators found are not those of the line";
  }
  RewindText(cursor);
  TextLine first;
  const LineStatus again = NextLine<kKind>(cursor, first);
  if ((again == LineStatus::End) != model[0].end ||
      (again == LineStatus::Line && first.units != model[0].units)) {
    return name + ": after a rewind the first line reads differently";
  }
  if (!TextUnchanged(cursor)) return name + ": the file reads as changed";
  return {};
}

// ---------------------------------------------------------------------------------------------
// Pinyin initials

// The first letter of every ASCII letter run, one apostrophe after every run that a non-letter
// follows: the rule written out step by step.
std::string ModelInitials(std::string_view code) {
  std::string initials;
  bool atRunStart = true;
  for (const char byte : code) {
    const bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    if (atRunStart && letter) {
      initials.push_back(byte);
      atRunStart = false;
    } else if (!atRunStart && !letter) {
      initials.push_back('\'');
      atRunStart = true;
    }
  }
  return initials;
}

// ---------------------------------------------------------------------------------------------
// Whole import

// What the import must report for a file, from the file's bytes alone: -2 for an empty file
// (which cannot be mapped), -3 when its text holds no line, else 0 with so many lines.
struct ExpectedImport {
  ImportResult result = 0;
  uint64_t lines = 0;
  uint64_t textBytes = 0;  // the text after the byte-order mark
};

ExpectedImport ExpectImport(const uint8_t* file, size_t size) {
  if (size == 0) return {-2, 0, 0};
  const std::string_view label = ModelLabel(file, std::min<size_t>(size, kDetectionWindow));
  const size_t mark = label == "utf8bom" ? 3 : label.ends_with("bom") ? 2 : 0;
  const uint8_t* const text = file + mark;
  const bool bigEndian = label == "utf16bebom";
  const uint64_t lines = label.starts_with("utf16")
                             ? ModelLines(
                                   (size - mark) / 2,
                                   [&](size_t i) {
                                     const uint16_t unit = UnitAt(text, i, bigEndian);
                                     return unit == 0x0A || unit == 0x0D;
                                   }).size() -
                                   1
                             : ModelLines(
                                   size - mark,
                                   [&](size_t i) {
                                     return text[i] == 0x0A || text[i] == 0x0D;
                                   }).size() -
                                   1;
  return {lines == 0 ? -3 : 0, lines, size - mark};
}

// What the progress callback saw.
struct ProgressSeen {
  uint64_t calls = 0;
  uint64_t lastRead = 0;
  uint64_t firstTotal = 0;
  bool backwards = false;
  bool readBeyondTotal = false;
  bool totalChanged = false;
};

int OnProgress(void* context, uint64_t bytesRead, uint64_t bytesTotal) {
  auto& seen = *static_cast<ProgressSeen*>(context);
  if (seen.calls == 0) seen.firstTotal = bytesTotal;
  if (bytesTotal != seen.firstTotal) seen.totalChanged = true;
  if (bytesRead < seen.lastRead) seen.backwards = true;
  if (bytesRead > bytesTotal) seen.readBeyondTotal = true;
  seen.lastRead = bytesRead;
  ++seen.calls;
  return 0;
}

// The first column of the first row of a query, as text; empty when there is none.
std::string QueryText(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    if (const unsigned char* text = sqlite3_column_text(statement, 0)) {
      value = reinterpret_cast<const char*>(text);
    }
  }
  sqlite3_finalize(statement);
  return value;
}

// Rows in both tables.
uint64_t RowCount(sqlite3* db) {
  const std::string count =
      QueryText(db, "select (select count(*) from t) + (select count(*) from pinyin)");
  return count.empty() ? UINT64_MAX : std::strtoull(count.c_str(), nullptr, 10);
}

// The in-memory database that the imports of one process share: opening a connection and making
// its tables costs more than a small import. Each import starts with empty tables and no
// transaction, whatever the one before left.
sqlite3* SharedDatabase() {
  static sqlite3* const db = [] {
    sqlite3* opened = nullptr;
    sqlite3_open(":memory:", &opened);
    sqlite3_exec(opened, "create table t(a, b, c, d); create table pinyin(a, b, c, d);", nullptr,
                 nullptr, nullptr);
    return opened;
  }();
  while (sqlite3_stmt* left = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(left);
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "delete from t; delete from pinyin;", nullptr, nullptr, nullptr);
  return db;
}

Verdict CheckImportOf(const uint8_t* file, size_t size, uint8_t selector) {
  static constexpr ImportLayout kLayouts[] = {0, 1, 2, -1};
  const ImportLayout layout = kLayouts[selector & 3];
  const bool pinyin = (selector & 4) != 0;
  const bool withReport = (selector & 8) != 0;
  const bool twoParameters = !pinyin && (selector & 16) != 0;
  const bool flat = layout != 1 && layout != 2;
  const std::string what = "layout " + to_string(layout) + (pinyin ? ", 'pinyin'" : "") +
                           (twoParameters ? ", two parameters" : "") +
                           (withReport ? ", with report" : "") + ": ";

  const InputFile input(InputPath());
  if (!input.Write(file, size)) return "cannot write the input file " + InputPath().string();
  sqlite3* const db = SharedDatabase();
  if (RowCount(db) != 0) return "the shared database could not be emptied";

  const HostString statement = HostAscii(pinyin ? "insert into 'pinyin' values (?1, ?2, ?3, ?4)"
                                         : twoParameters ? "insert into t (a, b) values (?1, ?2)"
                                                         : "insert into t values (?1, ?2, ?3, ?4)");
  const HostString path = HostPath(InputPath());
  ProgressSeen progress;
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.layout = layout;
  options.progress = OnProgress;
  options.progressContext = &progress;
  LexiportImportReport report;
  std::memset(&report, 0xA5, sizeof report);  // every field must be written, whatever the result
  report.size = sizeof report;
  const ImportResult result =
      withReport ? ImportToDBEx(db, statement.c_str(), path.c_str(), &options, &report)
                 : ImportToDB(db, statement.c_str(), path.c_str(), layout);

  // A file that no call holds any more can be opened exclusively again at once.
  {
    platform::InputFile again;
    platform::FileFailure failure;
    const platform::OpenStep step =
        platform::OpenInput(again, path.c_str(), platform::FileAccess::Exclusive, failure);
    platform::CloseInput(again);
    if (step == platform::OpenStep::Open) {
      return what + "the input file is still held after the import";
    }
  }
  if (result != 0 && result != -2 && result != -3) {
    return what + "ImportToDB returned " + to_string(result);
  }
  const ExpectedImport expected = ExpectImport(file, size);
  if (result != expected.result) {
    return what + "ImportToDB returned " + to_string(result) + " where the file gives " +
           to_string(expected.result);
  }
  if (sqlite3_get_autocommit(db) == 0) return what + "a transaction is still open";
  if (const std::string integrity = QueryText(db, "pragma integrity_check"); integrity != "ok") {
    return what + "integrity_check says " + integrity;
  }
  const uint64_t rows = RowCount(db);
  if (result != 0 && rows != 0) return what + "a failed import left " + to_string(rows) + " rows";
  // The flat binder makes one record of every line, an empty one included.
  if (result == 0 && flat && !pinyin && rows != expected.lines) {
    return what + to_string(rows) + " rows from " + to_string(expected.lines) + " lines";
  }

  if (withReport) {
    const uint64_t lines = result == 0 ? expected.lines : 0;
    if (report.linesRead != lines) {
      return what + "the report reads " + to_string(report.linesRead) + " lines, not " +
             to_string(lines);
    }
    if (report.recordsExecuted != rows) {
      return what + "the report counts " + to_string(report.recordsExecuted) +
             " records, the table holds " + to_string(rows);
    }
    // The tables take anything, so nothing may be refused.
    if (report.recordsRefused != 0 || report.firstRefusalLine != 0 ||
        std::memchr(report.firstRefusalMessage, 0, sizeof report.firstRefusalMessage) !=
            report.firstRefusalMessage) {
      return what + "the report shows a refusal";
    }
    if (report.linesWithoutRecord > report.linesRead) {
      return what + "more lines without a record than lines";
    }
    if (flat && !pinyin && report.linesWithoutRecord != 0) {
      return what + "a flat line made no record";
    }
    if (progress.backwards || progress.readBeyondTotal || progress.totalChanged) {
      return what + "the progress went backwards, beyond its total, or changed its total";
    }
    if (progress.calls != 0 && progress.firstTotal != expected.textBytes) {
      return what + "the progress total is " + to_string(progress.firstTotal) + ", the text has " +
             to_string(expected.textBytes) + " bytes";
    }
  }
  if (sqlite3_next_stmt(db, nullptr) != nullptr) return what + "the import left a statement";
  return {};
}

constexpr Target kTargets[] = {
    {"detect_encoding", CheckDetectEncoding}, {"line_reader", CheckLineReaders},
    {"split_fields", CheckSplitFields},       {"bracketed_triple", CheckBracketedTriple},
    {"pinyin_initials", CheckPinyinInitials}, {"import", CheckImport},
};

}  // namespace

Verdict CheckDetectEncoding(const uint8_t* data, size_t size) {
  const ExactCopy input(data, size);
  // The whole input, and the window that the opener passes: the first 512 bytes at most.
  for (const size_t length :
       {std::min<size_t>(size, INT32_MAX), std::min<size_t>(size, kDetectionWindow)}) {
    const EncodingLabel got = DetectEncoding(input.data(), static_cast<int32_t>(length));
    const std::string_view want = ModelLabel(input.data(), length);
    if (got != want) {
      return "a window of " + to_string(length) + " bytes is labelled \"" + got + "\", not \"" +
             std::string(want) + "\"";
    }
  }
  return {};
}

Verdict CheckLineReaders(const uint8_t* data, size_t size) {
  const InputFile input(InputPath());
  if (!input.Write(data, size)) return "cannot write the input file " + InputPath().string();
  if (size == 0) {
    TextCursor cursor;
    const HostString path = HostPath(InputPath());
    const int32_t result = OpenText(cursor, path.c_str(), platform::FileAccess::Exclusive,
                                    LEXIPORT_ENCODING_DETECT, false);
    if (result != -2 || cursor.failure.error != LEXIPORT_FILE_EMPTY) {
      return "an empty file opens with " + to_string(result);
    }
    return {};
  }
  static constexpr char kSeparators[] = {'\t', ' ', '='};
  const char separator = kSeparators[data[0] % 3];
  // The whole file in one window, and windows of a few bytes that cut lines, line ends and units;
  // with a low limit, long lines are skipped.
  static constexpr Reading kReadings[] = {
      {LEXIPORT_ENCODING_UTF8, "UTF-8", kWindowBytes, 0},
      {LEXIPORT_ENCODING_UTF8, "UTF-8", 5, 0},
      {LEXIPORT_ENCODING_UTF8, "UTF-8 up to 24 units a line", 5, 24},
      {LEXIPORT_ENCODING_ANSI, "ANSI", kWindowBytes, 0},
      {LEXIPORT_ENCODING_ANSI, "ANSI up to 24 units a line", 5, 24},
      {LEXIPORT_ENCODING_UTF16LE, "UTF-16LE", kWindowBytes, 0},
      {LEXIPORT_ENCODING_UTF16LE, "UTF-16LE", 5, 0},
      {LEXIPORT_ENCODING_UTF16LE, "UTF-16LE up to 24 units a line", 5, 24},
      {LEXIPORT_ENCODING_UTF16BE, "UTF-16BE", kWindowBytes, 0},
      {LEXIPORT_ENCODING_UTF16BE, "UTF-16BE", 7, 0},
  };
  // One cursor for every input, as one import keeps its converter from line to line.
  static TextCursor cursor;
  for (const Reading& reading : kReadings) {
    Verdict verdict;
    switch (reading.encoding) {
      case LEXIPORT_ENCODING_UTF8:
        verdict = CheckCursorLines<Utf8>(cursor, data, size, reading, separator);
        break;
      case LEXIPORT_ENCODING_ANSI:
        verdict = CheckCursorLines<Ansi>(cursor, data, size, reading, separator);
        break;
      default:
        verdict = CheckCursorLines<Utf16>(cursor, data, size, reading, separator);
        break;
    }
    if (!verdict.empty()) return verdict;
  }
  return {};
}

Verdict CheckSplitFields(const uint8_t* data, size_t size) {
  const char separator = size > 0 ? static_cast<char>(data[0]) : '\t';
  const ExactCopy input(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
  const std::string_view line = input.view();
  // SplitFields appends: a field already in the list stays first.
  static constexpr std::string_view kEarlier = "earlier";
  std::vector<std::string_view> fields = {kEarlier};
  SplitFields(line, separator, fields);
  if (fields[0].data() != kEarlier.data() || fields[0].size() != kEarlier.size()) {
    return "SplitFields changed a field that was already in the list";
  }
  if (line.empty() != (fields.size() == 1)) {
    return line.empty() ? "an empty line has fields" : "a line that is not empty has no field";
  }
  std::string joined;
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    if (!field.empty() && !Inside(field, line))
      return "field " + to_string(i) + " is not in the line";
    if (field.find(separator) != std::string_view::npos) {
      return "field " + to_string(i) + " holds the separator";
    }
    if (i > 1) joined.push_back(separator);
    joined.append(field);
  }
  // Joined again, the fields give the line back, less one separator that ends it.
  std::string_view whole = line;
  if (!whole.empty() && whole.back() == separator) whole.remove_suffix(1);
  if (joined != whole) return "the fields joined by the separator do not give the line back";
  return {};
}

Verdict CheckBracketedTriple(const uint8_t* data, size_t size) {
  const ExactCopy input(data, size);
  const std::string_view line = input.view();
  static constexpr std::string_view kEarlier = "earlier";
  std::vector<std::string_view> fields = {kEarlier};
  std::string decoded = "left over from an earlier line";
  ParseBracketedTriple(line, fields, decoded);
  if (fields[0].data() != kEarlier.data() || fields[0].size() != kEarlier.size()) {
    return "ParseBracketedTriple changed a field that was already in the list";
  }
  const size_t added = fields.size() - 1;
  if (added != 0 && added != 3) return to_string(added) + " fields, not 0 or 3";

  // Three fields exactly when the opening marker is followed by two element separators.
  const size_t opening = line.find("[\"");
  const size_t e1 = opening == std::string_view::npos ? opening : line.find("\",\"", opening + 2);
  const size_t e2 = e1 == std::string_view::npos ? e1 : line.find("\",\"", e1 + 3);
  if ((e2 != std::string_view::npos) != (added == 3)) {
    return added == 3 ? "three fields from a line without its markers"
                      : "no field from a line with its markers";
  }
  if (added == 0) return {};

  const std::string_view field1 = fields[1], field2 = fields[2], field3 = fields[3];
  const size_t s1 = opening + 2, s2 = e1 + 3, s3 = e2 + 3;
  if (!Inside(field1, line) || field1.data() != line.data() + s1 || field1.size() != e1 - s1) {
    return "field 1 is not the line's bytes between the opening marker and the first separator";
  }
  // Field 3 ends before the byte in front of the line's last quote or bracket, or with the line.
  const size_t last = line.find_last_of("\"]");
  const size_t end3 = last >= s3 + 1 ? last - 1 : line.size();
  if (!Inside(field3, line) || field3.data() != line.data() + s3 || field3.size() != end3 - s3) {
    return "field 3 is not the line's bytes from the second separator to the closing quote";
  }
  const std::string_view raw2 = line.substr(s2, e2 - s2);
  if (field2 != std::string_view(decoded)) return "field 2 is not what was decoded";
  if (field2.size() > raw2.size()) return "decoding made field 2 longer";
  if (raw2.find('\\') == std::string_view::npos && field2 != raw2) {
    return "field 2 without a backslash changed in decoding";
  }
  return {};
}

Verdict CheckPinyinInitials(const uint8_t* data, size_t size) {
  const ExactCopy input(data, size);
  const std::string_view code = input.view();
  std::string initials(64, '#');  // replaced, not appended to
  PinyinInitials(code, initials);
  if (initials.size() > code.size()) return "the initials are longer than the code";
  for (const char byte : initials) {
    const bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    if (!letter && byte != '\'') return "the initials hold a byte that is no letter or apostrophe";
  }
  if (initials != ModelInitials(code)) {
    return "the initials \"" + initials + "\" are not those of the rule, \"" + ModelInitials(code) +
           "\"";
  }
  if (PinyinInitials(code) != initials) return "the two forms of PinyinInitials disagree";
  if (code.size() < 64) {
    // The form of short lines: the letters from a block scan, one readable byte past the code.
    uint8_t block[64];
    std::memset(block, '\t', sizeof block);
    std::memcpy(block, code.data(), code.size());
    char out[72];
    const size_t written =
        PinyinInitialsOfLetters(std::string_view(reinterpret_cast<const char*>(block), code.size()),
                                LetterBlock64(block), out);
    if (std::string_view(out, written) != initials) {
      return "the initials from the letter mask are \"" + std::string(out, written) + "\"";
    }
  }
  return {};
}

Verdict CheckImport(const uint8_t* data, size_t size) {
  const uint8_t selector = size > 0 ? data[0] : 0;
  return CheckImportOf(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0, selector);
}

std::span<const Target> Targets() { return kTargets; }

void AbortOnFailure(const char* target, const Verdict& verdict) {
  if (verdict.empty()) return;
  std::fprintf(stderr, "%s: %s\n", target, verdict.c_str());
  std::abort();
}

}  // namespace lexiport::fuzz
