// The fuzz targets' checks: the invariants of every parser and of a whole import, for any bytes.
#include "targets.h"

#include <sqlite3.h>

#include <algorithm>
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
#include "text/line_reader.h"
#include "text/mapped_text_file.h"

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
// Line reading

// A record over bytes in memory, open as far as the readers are concerned.
MappedTextFile RecordOver(const uint8_t* text, size_t bytes, bool bigEndian) {
  MappedTextFile file;
  file.viewBase = text;
  file.textStart = text;
  file.cursor = text;
  file.byteSize = bytes;
  file.unitCount = bytes / 2;
  file.bigEndian = bigEndian;
  file.viewSize = bytes;
  return file;
}

// One read as the line-end rule gives it, in units from the start of the text.
struct ModelRead {
  size_t start = 0;  // first unit of the line
  size_t units = 0;  // units in the line
  size_t next = 0;   // where the cursor stands afterwards
  int64_t result = 0;
};

// Every read up to and including the one that returns -1: one CR or LF, or any two of them in a
// row, end a line; an empty line that reaches the end of the text is the end.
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
    read.result = read.units == 0 && position == units ? -1 : static_cast<int64_t>(read.units);
    reads.push_back(read);
    if (read.result == -1) return reads;
  }
}

uint16_t UnitAt(const uint8_t* text, size_t index, bool bigEndian) {
  const uint8_t* unit = text + 2 * index;
  return static_cast<uint16_t>(bigEndian ? unit[0] << 8 | unit[1] : unit[1] << 8 | unit[0]);
}

// The cursor after a read: never behind where it was, never past the end of the text.
Verdict CheckCursor(const uint8_t* before, const uint8_t* after, const uint8_t* end,
                    const std::string& where) {
  if (after < before) return where + ": the cursor moved backwards";
  if (after > end) return where + ": the cursor passed the end of the text";
  return {};
}

Verdict CheckLines8(const uint8_t* text, size_t size) {
  const std::vector<ModelRead> model =
      ModelLines(size, [text](size_t i) { return text[i] == 0x0A || text[i] == 0x0D; });
  MappedTextFile viewing = RecordOver(text, size, false);
  MappedTextFile appending = RecordOver(text, size, false);
  const uint8_t* const end = text + size;
  const std::string seed = "\x01seed";  // ReadLine8 appends: what is there stays in front
  std::string line;
  for (size_t k = 0; k <= model.size(); ++k) {
    // One read more than the model holds: at the end, the end is reported again.
    const ModelRead& want = model[std::min(k, model.size() - 1)];
    const std::string where = "8-bit read " + to_string(k);
    const uint8_t* const before = viewing.cursor;
    std::string_view view;
    const int64_t got = NextLine8(viewing, view);
    if (Verdict v = CheckCursor(before, viewing.cursor, end, where); !v.empty()) return v;
    if (got != want.result) {
      return where + ": NextLine8 returned " + to_string(got) + ", the rule gives " +
             to_string(want.result);
    }
    if (viewing.cursor != text + want.next) {
      return where + ": the cursor stands at " + to_string(viewing.cursor - text) + ", not " +
             to_string(want.next);
    }
    if (view.size() != want.units ||
        (want.units != 0 && reinterpret_cast<const uint8_t*>(view.data()) != text + want.start)) {
      return where + ": the line does not view bytes " + to_string(want.start) + " to " +
             to_string(want.start + want.units) + " of the text";
    }
    line = seed;
    const int64_t appended = ReadLine8(appending, line);
    if (appended != got) {
      return where + ": ReadLine8 returned " + to_string(appended) + ", NextLine8 " +
             to_string(got);
    }
    if (appending.cursor != viewing.cursor) return where + ": the two readers' cursors differ";
    if (line.size() != seed.size() + view.size() || line.compare(0, seed.size(), seed) != 0 ||
        std::string_view(line).substr(seed.size()) != view) {
      return where + ": ReadLine8 did not append exactly the line that NextLine8 views";
    }
  }
  // Rewound, the text reads again from its first line.
  viewing.cursor = viewing.textStart;
  std::string_view first;
  if (NextLine8(viewing, first) != model[0].result || first.size() != model[0].units) {
    return "8-bit: after a rewind the first line reads differently";
  }
  return {};
}

Verdict CheckLines16(const uint8_t* text, size_t bytes, bool bigEndian, const std::string& name) {
  const size_t units = bytes / 2;
  const std::vector<ModelRead> model = ModelLines(units, [text, bigEndian](size_t i) {
    const uint16_t unit = UnitAt(text, i, bigEndian);
    return unit == 0x000A || unit == 0x000D;
  });
  MappedTextFile viewing = RecordOver(text, bytes, bigEndian);
  MappedTextFile appending = RecordOver(text, bytes, bigEndian);
  // The end of 16-bit text is the end of its last whole unit; an odd last byte is no text.
  const uint8_t* const end = text + 2 * units;
  const std::u16string seed = u"\x1234";
  std::u16string line;
  for (size_t k = 0; k <= model.size(); ++k) {
    const ModelRead& want = model[std::min(k, model.size() - 1)];
    const std::string where = name + " read " + to_string(k);
    const uint8_t* const before = viewing.cursor;
    Line16View view;
    const int64_t got = NextLine16(viewing, view);
    if (Verdict v = CheckCursor(before, viewing.cursor, end, where); !v.empty()) return v;
    if (got != want.result) {
      return where + ": NextLine16 returned " + to_string(got) + ", the rule gives " +
             to_string(want.result);
    }
    if (viewing.cursor != text + 2 * want.next) {
      return where + ": the cursor stands at byte " + to_string(viewing.cursor - text) +
             ", not at unit " + to_string(want.next);
    }
    if (view.units != want.units || (want.units != 0 && view.bytes != text + 2 * want.start)) {
      return where + ": the line does not view units " + to_string(want.start) + " to " +
             to_string(want.start + want.units) + " of the text";
    }
    line = seed;
    const int64_t appended = ReadLine16(appending, line);
    if (appended != got) {
      return where + ": ReadLine16 returned " + to_string(appended) + ", NextLine16 " +
             to_string(got);
    }
    if (appending.cursor != viewing.cursor) return where + ": the two readers' cursors differ";
    std::u16string expected = seed;
    for (size_t i = 0; i < view.units; ++i) {
      expected.push_back(static_cast<char16_t>(UnitAt(view.bytes, i, bigEndian)));
    }
    if (line != expected) {
      return where + ": ReadLine16 did not append exactly the units that NextLine16 views";
    }
  }
  viewing.cursor = viewing.textStart;
  Line16View first;
  if (NextLine16(viewing, first) != model[0].result || first.units != model[0].units) {
    return name + ": after a rewind the first line reads differently";
  }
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
  MappedTextFile text = RecordOver(file + mark, size - mark, label == "utf16bebom");
  uint64_t lines = 0;
  if (label.starts_with("utf16")) {
    Line16View line;
    while (lines <= size && NextLine16(text, line) != kEndOfText) ++lines;
  } else {
    std::string_view line;
    while (lines <= size && NextLine8(text, line) != kEndOfText) ++lines;
  }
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
  if (platform::FileHandle again = platform::OpenFileExclusive(path.c_str())) {
    platform::CloseFile(again);
  } else {
    return what + "the input file is still held after the import";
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
  const ExactCopy input(data, size);
  if (Verdict v = CheckLines8(input.data(), size); !v.empty()) return v;
  // 16-bit text from the first byte and, unaligned, from the second (as after a 3-byte mark).
  for (const size_t offset : {size_t{0}, size_t{1}}) {
    if (offset > size) break;
    for (const bool bigEndian : {false, true}) {
      const std::string name = std::string("16-bit ") + (bigEndian ? "big" : "little") +
                               "-endian from byte " + to_string(offset);
      if (Verdict v = CheckLines16(input.data() + offset, size - offset, bigEndian, name);
          !v.empty()) {
        return v;
      }
    }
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
