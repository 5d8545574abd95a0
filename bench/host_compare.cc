// A host program that times ImportToDB and ExportToFile against the bare SQLite loops they replace.
//
//   host_compare import [--lines N] [--pairs P] [--dir DIR]
//   host_compare export [--lines N] [--pairs P] [--dir DIR]
//   host_compare memory [--dir DIR]
//   host_compare generate --lines N --dir DIR [--encodings utf8,gbk,utf16le,grouped]
//   host_compare once TOOL --db DB (--input FILE | --output FILE) [--statement flat|pinyin]
//                     [--layout flat|grouped]
//
// import, export and memory alternate (library, bare, library, bare, ...) in one process on fresh
// on-disk databases with default PRAGMAs; the figure to quote is the median of the per-pair ratios.
// generate writes the word lists to files (the same lines as the modes above, for a given count);
// once runs one tool (import-library, import-bare, export-library, export-bare, export-step) once
// on an existing database, so that an outside driver can time it as a whole process beside other
// tools, and prints one JSON line: in-process seconds and the peaks of the process's heap.
// export-step only steps the query and reads column 0: the floor under every export.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include <sqlite3.h>

#include "import/pinyin_initials.h"
#include "lexiport.h"
#include "platform/platform.h"

// Heap accounting for everything the program and the library allocate with operator new. SQLite
// keeps its own count (sqlite3_memory_highwater); routing SQLite's allocator through this one
// would slow the timed runs, whose queries allocate on every row.
namespace {
size_t g_heapInUse = 0;
size_t g_heapPeak = 0;

constexpr size_t kBlockHeader = 16;

void* CountedAlloc(size_t size) {
  void* block = std::malloc(size + kBlockHeader);
  if (block == nullptr) return nullptr;
  *static_cast<size_t*>(block) = size;
  g_heapInUse += size;
  g_heapPeak = std::max(g_heapPeak, g_heapInUse);
  return static_cast<char*>(block) + kBlockHeader;
}

void CountedFree(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kBlockHeader;
  g_heapInUse -= *static_cast<size_t*>(block);
  std::free(block);
}
}  // namespace

void* operator new(size_t size) {
  void* block = CountedAlloc(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void operator delete(void* pointer) noexcept { CountedFree(pointer); }
void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }
void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, size_t) noexcept { operator delete(pointer); }

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using HostString = std::basic_string<LexiportChar>;

HostString Host(std::string_view ascii) { return HostString(ascii.begin(), ascii.end()); }
HostString HostPath(const fs::path& path) {
#if defined(_WIN32)
  return path.wstring();
#else
  return Host(path.string());
#endif
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "host_compare: %s\n", what.c_str());
  std::exit(1);
}

// --- Generated word lists -------------------------------------------------------------------

constexpr const char* kSyllables[] = {
    "a",    "ai",   "an",   "ba",    "bai",   "ban",  "bei",  "ben",  "bi",   "bian", "bu",
    "ca",   "cai",  "chan", "chang", "chen",  "chi",  "chu",  "da",   "dai",  "de",   "di",
    "dian", "dong", "du",   "er",    "fa",    "fang", "fei",  "fen",  "gao",  "ge",   "gong",
    "guo",  "hai",  "hao",  "he",    "hen",   "hua",  "huang", "ji",  "jia",  "jian", "jin",
    "jing", "kai",  "kan",  "ke",    "lai",   "lao",  "li",   "lian", "liang", "lu",  "ma",
    "mei",  "men",  "ming", "na",    "ni",    "nian", "peng", "qi",   "qian", "qing", "ren",
    "shang", "shi", "shui", "si",    "ta",    "tian", "wang", "wei",  "wen",  "xi",   "xia",
    "xian", "xin",  "xue",  "yang",  "ye",    "yi",   "you",  "yu",   "zai",  "zhang", "zhe",
    "zhi",  "zhong", "zi",  "zuo"};

struct WordList {
  std::string gbk;     // code, tab, word, tab, weight, CR LF per line, words in code page 936
  std::string utf8;    // the same lines in UTF-8
  std::string grouped; // code, tab, word1, tab, word2, tab, word3 per line, UTF-8
};

// Makes the lines in order, a batch at a time, from one fixed seed: the first n lines are the
// same whatever the count asked for, so a smaller list is a prefix of a larger one.
class LineMaker {
 public:
  // Appends `lines` lines in code page 936: 1 to 4 syllables joined by apostrophes, as many
  // characters of GB2312 level 1, a weight. Every line is valid text in GBK and GB2312.
  void AppendGbk(size_t lines, std::string& gbk) {
    for (size_t i = 0; i < lines; ++i) {
      const int syllables = 1 + static_cast<int>(random_() % 4);
      code_.clear();
      for (auto& word : words_) word.clear();
      for (int s = 0; s < syllables; ++s) {
        if (s > 0) code_ += '\'';
        code_ += kSyllables[random_() % std::size(kSyllables)];
        for (auto& word : words_) {
          // Rows B0 to D7; the last row holds 89 characters only (D7A1 to D7F9).
          const unsigned lead = 0xB0 + random_() % 0x28;
          word += static_cast<char>(lead);
          word += static_cast<char>(0xA1 + random_() % (lead == 0xD7 ? 0x59 : 0x5E));
        }
      }
      const std::string weight = std::to_string(random_() % 100000);
      gbk.append(code_).append("\t").append(words_[0]).append("\t").append(weight).append("\r\n");
    }
  }

 private:
  std::mt19937 random_{20261222};
  std::string code_;
  std::string words_[3];
};

void ToUtf8(const std::string& gbk, std::string& utf8) {
  static lexiport::platform::AnsiConverter converter;
  if (!converter.Ready() || !converter.Convert(gbk.data(), gbk.size(), utf8)) {
    Fail("cannot convert code page 936");
  }
}

// Grouped lines: every entry's code with its word and two variants of it.
void AppendGrouped(const std::string& utf8, std::string& grouped) {
  size_t start = 0;
  while (start < utf8.size()) {
    const size_t end = utf8.find("\r\n", start);
    const std::string_view line(utf8.data() + start, end - start);
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    const std::string_view lineCode = line.substr(0, tab1);
    const std::string_view word = line.substr(tab1 + 1, tab2 - tab1 - 1);
    grouped.append(lineCode).append("\t").append(word).append("\t").append(word).append("x\t");
    grouped.append(word).append("y\r\n");
    start = end + 2;
  }
}

// UTF-16LE units of UTF-8 text that holds characters of the basic plane only.
void AppendUtf16Le(const std::string& utf8, std::string& out) {
  out.reserve(out.size() + 2 * utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    uint32_t c = lead;
    size_t extra = lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra) c = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += extra + 1;
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
}

std::string Utf16LeWithBom(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  AppendUtf16Le(utf8, out);
  return out;
}

WordList Generate(size_t lines) {
  WordList list;
  LineMaker maker;
  maker.AppendGbk(lines, list.gbk);
  ToUtf8(list.gbk, list.utf8);
  AppendGrouped(list.utf8, list.grouped);
  return list;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path.string());
}

// --- Databases ------------------------------------------------------------------------------

constexpr char kFlatTable[] = "create table t(code, word, weight);";
constexpr char kPinyinTable[] = "create table pinyin(code, word, weight, initials);";
constexpr char kFlatInsert[] = "insert into t values(?1,?2,?3)";
constexpr char kPinyinInsert[] = "insert into 'pinyin' values(?1,?2,?3,?4)";

sqlite3* FreshDatabase(const fs::path& path, const char* schema) {
  fs::remove(path);
  fs::remove(fs::path(path.string() + "-journal"));
  sqlite3* db = nullptr;
  if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) Fail("cannot open database");
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  return db;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The rows of a text split in memory before any clock starts.
struct SplitRows {
  std::vector<std::vector<std::string_view>> fields;
  std::vector<std::string> initials;
};

SplitRows Split(const std::string& text, bool withInitials) {
  SplitRows rows;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string_view> fields;
    std::string_view line(text.data() + start, end - start);
    while (true) {
      const size_t tab = line.find('\t');
      fields.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (withInitials) rows.initials.push_back(lexiport::PinyinInitials(fields[0]));
    rows.fields.push_back(std::move(fields));
    start = end + 2;
  }
  return rows;
}

// The bare limit: prepare, bind (static), step and reset per record in one transaction.
double BareImport(const fs::path& dbPath, const char* schema, const char* insert, const SplitRows& rows,
                  bool grouped) {
  sqlite3* db = FreshDatabase(dbPath, schema);
  const auto start = Clock::now();
  sqlite3_stmt* statement = nullptr;
  sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, insert, -1, &statement, nullptr);
  for (size_t r = 0; r < rows.fields.size(); ++r) {
    const auto& fields = rows.fields[r];
    const auto bind = [&](int index, std::string_view text) {
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    };
    if (grouped) {
      const int words = static_cast<int>(fields.size()) - 1;
      for (int k = 1; k <= words; ++k) {
        bind(1, fields[0]);
        bind(2, fields[static_cast<size_t>(k)]);
        sqlite3_bind_int(statement, 3, words - k + 1);
        sqlite3_step(statement);
        sqlite3_reset(statement);
      }
      continue;
    }
    bind(1, fields[0]);
    bind(2, fields[1]);
    bind(3, fields[2]);
    if (!rows.initials.empty()) bind(4, rows.initials[r]);
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  const double seconds = Seconds(start);
  sqlite3_close(db);
  return seconds;
}

double LibraryImport(const fs::path& dbPath, const char* schema, const char* insert,
                     const fs::path& input, ImportLayout layout) {
  sqlite3* db = FreshDatabase(dbPath, schema);
  const HostString statement = Host(insert);
  const HostString path = HostPath(input);
  const auto start = Clock::now();
  const ImportResult result = ImportToDB(db, statement.c_str(), path.c_str(), layout);
  const double seconds = Seconds(start);
  if (result != 0) Fail("ImportToDB returned " + std::to_string(result));
  sqlite3_close(db);
  return seconds;
}

struct Pairs {
  std::vector<double> library;
  std::vector<double> bare;
  std::vector<double> ratio;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Pairs Alternate(int pairs, const std::function<double()>& library, const std::function<double()>& bare) {
  Pairs result;
  library();  // warm-up: page cache, allocator
  bare();
  for (int i = 0; i < pairs; ++i) {
    result.library.push_back(library());
    result.bare.push_back(bare());
    result.ratio.push_back(result.library.back() / result.bare.back());
  }
  return result;
}

// Only the cases whose name holds this text run (all when empty).
std::string g_only;
bool Selected(const char* name) { return g_only.empty() || std::string_view(name).find(g_only) != std::string_view::npos; }

void Print(const char* name, size_t lines, const Pairs& pairs, double target) {
  const double ratio = Median(pairs.ratio);
  std::printf("| %-28s | %9zu | %8.3f | %8.3f | %6.3f | %5.2f | %-4s |\n", name, lines,
              Median(pairs.library), Median(pairs.bare), ratio, target, ratio <= target ? "yes" : "NO");
  std::fflush(stdout);
}

void PrintHeader() {
  std::printf("| %-28s | %9s | %8s | %8s | %6s | %5s | %-4s |\n", "case", "lines", "lib s", "bare s",
              "ratio", "max", "met");
  std::printf("|------------------------------|-----------|----------|----------|--------|-------|------|\n");
}

int RunImport(size_t lines, int pairs, const fs::path& dir) {
  std::printf("generating %zu lines...\n", lines);
  const WordList list = Generate(lines);
  const fs::path utf8 = dir / "words-utf8.txt";
  const fs::path gbk = dir / "words-gbk.txt";
  const fs::path utf16 = dir / "words-utf16le.txt";
  const fs::path grouped = dir / "words-grouped.txt";
  WriteFile(utf8, list.utf8);
  WriteFile(gbk, list.gbk);
  WriteFile(utf16, Utf16LeWithBom(list.utf8));
  WriteFile(grouped, list.grouped);
  const SplitRows flatRows = Split(list.utf8, false);
  const SplitRows pinyinRows = Split(list.utf8, true);
  const SplitRows groupedRows = Split(list.grouped, false);
  const fs::path db = dir / "bench.db";

  PrintHeader();
  const auto bareFlat = [&] { return BareImport(db, kFlatTable, kFlatInsert, flatRows, false); };
  if (Selected("utf8 flat")) {
    Print("utf8 flat", lines,
          Alternate(pairs, [&] { return LibraryImport(db, kFlatTable, kFlatInsert, utf8, 0); }, bareFlat), 1.05);
  }
  if (Selected("utf8 'pinyin' with initials")) {
    Print("utf8 'pinyin' with initials", lines,
          Alternate(pairs, [&] { return LibraryImport(db, kPinyinTable, kPinyinInsert, utf8, 0); },
                    [&] { return BareImport(db, kPinyinTable, kPinyinInsert, pinyinRows, false); }),
          1.05);
  }
  if (Selected("gbk flat")) {
    Print("gbk flat", lines,
          Alternate(pairs, [&] { return LibraryImport(db, kFlatTable, kFlatInsert, gbk, 0); }, bareFlat), 1.10);
  }
  if (Selected("utf16le+bom flat")) {
    Print("utf16le+bom flat", lines,
          Alternate(pairs, [&] { return LibraryImport(db, kFlatTable, kFlatInsert, utf16, 0); }, bareFlat),
          1.10);
  }
  if (Selected("utf8 grouped (3 words)")) {
    Print("utf8 grouped (3 words)", lines,
          Alternate(pairs, [&] { return LibraryImport(db, kFlatTable, kFlatInsert, grouped, 1); },
                    [&] { return BareImport(db, kFlatTable, kFlatInsert, groupedRows, true); }),
          1.05);
  }
  fs::remove(db);
  return 0;
}

// --- Export ---------------------------------------------------------------------------------

constexpr char kExportQuery[] = "select code || char(9) || word || char(9) || weight from t";

double BareExport(sqlite3* db, const fs::path& output) {
  const auto start = Clock::now();
  std::FILE* file = std::fopen(output.string().c_str(), "wb");
  std::fwrite("\xEF\xBB\xBF", 1, 3, file);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, kExportQuery, -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    const int bytes = sqlite3_column_bytes(statement, 0);
    std::fwrite(text, 1, static_cast<size_t>(bytes), file);
    std::fwrite("\r\n", 1, 2, file);
  }
  std::fclose(file);
  sqlite3_finalize(statement);
  return Seconds(start);
}

double LibraryExport(sqlite3* db, const fs::path& output) {
  const HostString query = Host(kExportQuery);
  const HostString path = HostPath(output);
  const auto start = Clock::now();
  const uint64_t rows = ExportToFile(db, query.c_str(), path.c_str());
  const double seconds = Seconds(start);
  if (rows == 0) Fail("ExportToFile wrote nothing");
  return seconds;
}

int RunExport(size_t lines, int pairs, const fs::path& dir) {
  std::printf("generating %zu rows...\n", lines);
  const WordList list = Generate(lines);
  const fs::path input = dir / "words-utf8.txt";
  WriteFile(input, list.utf8);
  const fs::path dbPath = dir / "export.db";
  sqlite3* db = FreshDatabase(dbPath, kFlatTable);
  if (ImportToDB(db, Host(kFlatInsert).c_str(), HostPath(input).c_str(), 0) != 0) Fail("import failed");
  const fs::path libraryOut = dir / "export-library.txt";
  const fs::path bareOut = dir / "export-bare.txt";
  PrintHeader();
  Print("export", lines,
        Alternate(pairs, [&] { return LibraryExport(db, libraryOut); }, [&] { return BareExport(db, bareOut); }),
        1.10);
  std::ifstream a(libraryOut, std::ios::binary), b(bareOut, std::ios::binary);
  const std::string first((std::istreambuf_iterator<char>(a)), {});
  const std::string second((std::istreambuf_iterator<char>(b)), {});
  std::printf("outputs identical: %s (%zu bytes)\n", first == second ? "yes" : "NO", first.size());
  sqlite3_close(db);
  fs::remove(dbPath);
  return first == second ? 0 : 1;
}

// --- Memory ---------------------------------------------------------------------------------

int RunMemory(const fs::path& dir) {
  std::printf("| %9s | %-10s | %16s | %16s |\n", "lines", "encoding", "library heap peak",
              "SQLite heap peak");
  std::printf("|-----------|------------|------------------|------------------|\n");
  for (const size_t lines : {size_t{100000}, size_t{1000000}}) {
    const fs::path utf8 = dir / "memory-utf8.txt";
    const fs::path gbk = dir / "memory-gbk.txt";
    const fs::path utf16 = dir / "memory-utf16.txt";
    {
      const WordList list = Generate(lines);
      WriteFile(utf8, list.utf8);
      WriteFile(gbk, list.gbk);
      WriteFile(utf16, Utf16LeWithBom(list.utf8));
    }
    for (const auto& [name, path] : {std::pair{"utf8", utf8}, std::pair{"gbk", gbk}, std::pair{"utf16le", utf16}}) {
      sqlite3* db = FreshDatabase(dir / "memory.db", kPinyinTable);
      const HostString statement = Host(kPinyinInsert);
      const HostString hostPath = HostPath(path);
      const size_t before = g_heapInUse;
      g_heapPeak = g_heapInUse;
      sqlite3_memory_highwater(1);
      if (ImportToDB(db, statement.c_str(), hostPath.c_str(), 0) != 0) Fail("import failed");
      std::printf("| %9zu | %-10s | %13zu B | %13lld B |\n", lines, name, g_heapPeak - before,
                  static_cast<long long>(sqlite3_memory_highwater(0)));
      sqlite3_close(db);
    }
  }
  return 0;
}

// --- Files for outside tools ----------------------------------------------------------------

// Writes words-N-ENCODING.txt for each encoding asked for, a batch of lines at a time, so that
// ten million lines never need to sit in memory at once. UTF-16LE starts with its byte-order mark;
// UTF-8 has none (the SQLite shell's .import would keep one in the first code).
int RunGenerate(size_t lines, const fs::path& dir, const std::string& encodings) {
  struct Output {
    std::string name;
    std::FILE* file = nullptr;
  };
  std::vector<Output> outputs;
  for (size_t start = 0; start <= encodings.size();) {
    size_t end = encodings.find(',', start);
    if (end == std::string::npos) end = encodings.size();
    const std::string name = encodings.substr(start, end - start);
    if (name != "utf8" && name != "gbk" && name != "utf16le" && name != "grouped") {
      Fail("unknown encoding " + name);
    }
    const fs::path path = dir / ("words-" + std::to_string(lines) + "-" + name + ".txt");
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) Fail("cannot write " + path.string());
    if (name == "utf16le") std::fwrite("\xFF\xFE", 1, 2, file);
    outputs.push_back({name, file});
    start = end + 1;
  }
  constexpr size_t kBatchLines = 65536;
  LineMaker maker;
  std::string gbk, utf8, other;
  for (size_t done = 0; done < lines;) {
    const size_t batch = std::min(kBatchLines, lines - done);
    gbk.clear();
    maker.AppendGbk(batch, gbk);
    ToUtf8(gbk, utf8);
    for (const Output& output : outputs) {
      const std::string* bytes = &utf8;
      if (output.name == "gbk") {
        bytes = &gbk;
      } else if (output.name == "utf16le") {
        other.clear();
        AppendUtf16Le(utf8, other);
        bytes = &other;
      } else if (output.name == "grouped") {
        other.clear();
        AppendGrouped(utf8, other);
        bytes = &other;
      }
      if (std::fwrite(bytes->data(), 1, bytes->size(), output.file) != bytes->size()) {
        Fail("cannot write words-" + output.name);
      }
    }
    done += batch;
  }
  for (const Output& output : outputs) {
    if (std::fclose(output.file) != 0) Fail("cannot write words-" + output.name);
  }
  return 0;
}

// --- One run of one tool ------------------------------------------------------------------------

struct OnceOptions {
  std::string tool;
  fs::path db;
  fs::path input;
  fs::path output;
  bool pinyin = false;
  bool grouped = false;
};

sqlite3* OpenExisting(const fs::path& path) {
  if (!fs::exists(path)) Fail("no database " + path.string());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) Fail("cannot open database");
  return db;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (!in.good() && !in.eof()) Fail("cannot read " + path.string());
  return bytes;
}

// A field of a line as an offset and a length into the text it came from: 8 bytes a field, so
// that ten million split lines stay within a few hundred megabytes.
struct PackedField {
  uint32_t start;
  uint32_t length;
};

// The rows of a UTF-8 text split in memory, `width` fields a line (every generated line has the
// same number), with the initials of each code when asked for.
struct PackedRows {
  std::string text;
  size_t width = 0;
  std::vector<PackedField> fields;
  std::string initials;
  std::vector<PackedField> initialsOf;

  std::string_view Field(size_t row, size_t column) const {
    const PackedField& field = fields[row * width + column];
    return {text.data() + field.start, field.length};
  }
  std::string_view Initials(size_t row) const {
    return {initials.data() + initialsOf[row].start, initialsOf[row].length};
  }
  size_t Rows() const { return width ? fields.size() / width : 0; }
};

PackedRows PackRows(std::string text, size_t width, bool withInitials) {
  if (text.size() >= UINT32_MAX) Fail("input too large for the packed rows");
  PackedRows rows;
  rows.text = std::move(text);
  rows.width = width;
  const std::string& all = rows.text;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    size_t lineEnd = end > start && all[end - 1] == '\r' ? end - 1 : end;
    size_t fieldStart = start;
    for (size_t column = 0; column < width; ++column) {
      size_t tab = all.find('\t', fieldStart);
      if (tab == std::string::npos || tab > lineEnd) tab = lineEnd;
      if (column + 1 < width && tab == lineEnd) Fail("a line with too few fields");
      rows.fields.push_back({static_cast<uint32_t>(fieldStart), static_cast<uint32_t>(tab - fieldStart)});
      fieldStart = tab + 1;
    }
    if (withInitials) {
      const size_t before = rows.initials.size();
      rows.initials += lexiport::PinyinInitials(rows.Field(rows.Rows() - 1, 0));
      rows.initialsOf.push_back(
          {static_cast<uint32_t>(before), static_cast<uint32_t>(rows.initials.size() - before)});
    }
    start = end + 1;
  }
  return rows;
}

// The bare limit as a process: the rows are read and split before the clock starts, then one
// transaction of prepare, bind (static), step and reset.
double OnceBareImport(const OnceOptions& options) {
  const PackedRows rows = PackRows(ReadWhole(options.input), options.grouped ? 4 : 3, options.pinyin);
  sqlite3* db = OpenExisting(options.db);
  const char* insert = options.pinyin ? kPinyinInsert : kFlatInsert;
  const auto start = Clock::now();
  sqlite3_stmt* statement = nullptr;
  sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
  if (sqlite3_prepare_v2(db, insert, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  const auto bind = [&](int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  };
  const size_t count = rows.Rows();
  for (size_t r = 0; r < count; ++r) {
    if (options.grouped) {
      const int words = static_cast<int>(rows.width) - 1;
      bind(1, rows.Field(r, 0));
      for (int k = 1; k <= words; ++k) {
        bind(2, rows.Field(r, static_cast<size_t>(k)));
        sqlite3_bind_int(statement, 3, words - k + 1);
        sqlite3_step(statement);
        sqlite3_reset(statement);
      }
      continue;
    }
    bind(1, rows.Field(r, 0));
    bind(2, rows.Field(r, 1));
    bind(3, rows.Field(r, 2));
    if (options.pinyin) bind(4, rows.Initials(r));
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  if (sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  const double seconds = Seconds(start);
  sqlite3_close(db);
  return seconds;
}

double OnceLibraryImport(const OnceOptions& options) {
  sqlite3* db = OpenExisting(options.db);
  const HostString statement = Host(options.pinyin ? kPinyinInsert : kFlatInsert);
  const HostString path = HostPath(options.input);
  const auto start = Clock::now();
  const ImportResult result = ImportToDB(db, statement.c_str(), path.c_str(), options.grouped ? 1 : 0);
  const double seconds = Seconds(start);
  if (result != 0) Fail("ImportToDB returned " + std::to_string(result));
  sqlite3_close(db);
  return seconds;
}

// Steps the export's query and reads column 0 of every row, writing nothing.
double StepOnly(sqlite3* db) {
  const auto start = Clock::now();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, kExportQuery, -1, &statement, nullptr);
  size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (sqlite3_column_text(statement, 0) != nullptr) bytes += static_cast<size_t>(sqlite3_column_bytes(statement, 0));
  }
  sqlite3_finalize(statement);
  const double seconds = Seconds(start);
  if (bytes == 0) Fail("the query gave no text");
  return seconds;
}

double OnceExport(const OnceOptions& options, bool library) {
  sqlite3* db = OpenExisting(options.db);
  const double seconds = library ? LibraryExport(db, options.output) : BareExport(db, options.output);
  sqlite3_close(db);
  return seconds;
}

int RunOnce(const OnceOptions& options) {
  double seconds = 0;
  if (options.tool == "import-library") {
    seconds = OnceLibraryImport(options);
  } else if (options.tool == "import-bare") {
    seconds = OnceBareImport(options);
  } else if (options.tool == "export-library") {
    seconds = OnceExport(options, true);
  } else if (options.tool == "export-bare") {
    seconds = OnceExport(options, false);
  } else if (options.tool == "export-step") {
    sqlite3* db = OpenExisting(options.db);
    seconds = StepOnly(db);
    sqlite3_close(db);
  } else {
    Fail("unknown tool " + options.tool);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // The two peaks need not fall together: their sum bounds the process's heap peak from above.
  std::printf("{\"tool\": \"%s\", \"seconds\": %.6f, \"heap_peak_bytes\": %zu, "
              "\"sqlite_heap_peak_bytes\": %lld, \"max_rss_kib\": %ld, \"sqlite\": \"%s\"}\n",
              options.tool.c_str(), seconds, g_heapPeak,
              static_cast<long long>(sqlite3_memory_highwater(0)), usage.ru_maxrss,
              sqlite3_libversion());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Fail("usage: host_compare import|export|memory|generate|once [TOOL] [--lines N] [--pairs P] "
         "[--dir DIR] [--only CASE] ...");
  }
  const std::string mode = argv[1];
  if (mode == "once") {
    OnceOptions options;
    if (argc < 3) Fail("once needs a tool");
    options.tool = argv[2];
    for (int i = 3; i + 1 < argc; i += 2) {
      const std::string option = argv[i];
      const std::string value = argv[i + 1];
      if (option == "--db") options.db = value;
      else if (option == "--input") options.input = value;
      else if (option == "--output") options.output = value;
      else if (option == "--statement") options.pinyin = value == "pinyin";
      else if (option == "--layout") options.grouped = value == "grouped";
      else Fail("unknown option " + option);
    }
    return RunOnce(options);
  }
  size_t lines = 1000000;
  int pairs = 5;
  fs::path dir = fs::temp_directory_path() / "lexiport-bench";
  std::string encodings = "utf8,gbk,utf16le,grouped";
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--lines") lines = std::stoul(argv[i + 1]);
    else if (option == "--pairs") pairs = std::stoi(argv[i + 1]);
    else if (option == "--dir") dir = argv[i + 1];
    else if (option == "--only") g_only = argv[i + 1];
    else if (option == "--encodings") encodings = argv[i + 1];
    else Fail("unknown option " + option);
  }
  fs::create_directories(dir);
  if (mode == "generate") return RunGenerate(lines, dir, encodings);
  std::printf("SQLite %s, %zu lines, %d pairs, folder %s\n", sqlite3_libversion(), lines, pairs,
              dir.string().c_str());
  if (mode == "import") return RunImport(lines, pairs, dir);
  if (mode == "export") return RunExport(lines, pairs, dir);
  if (mode == "memory") return RunMemory(dir);
  Fail("unknown mode " + mode);
}
