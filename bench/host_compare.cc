// A host program that times ImportToDB and ExportToFile against the bare SQLite loops they replace.
//
//   host_compare import [--lines N] [--pairs P] [--dir DIR]
//   host_compare export [--lines N] [--pairs P] [--dir DIR]
//   host_compare memory [--dir DIR]
//
// Runs alternate (library, bare, library, bare, ...) in one process on fresh on-disk databases with
// default PRAGMAs; the figure to quote is the median of the per-pair ratios.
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

#include <sqlite3.h>

#include "import/pinyin_initials.h"
#include "lexiport.h"
#include "platform/platform.h"

// Heap accounting for everything the program and the library allocate with operator new.
namespace {
size_t g_heapInUse = 0;
size_t g_heapPeak = 0;
}  // namespace

void* operator new(size_t size) {
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  g_heapInUse += size;
  g_heapPeak = std::max(g_heapPeak, g_heapInUse);
  return static_cast<char*>(block) + 16;
}
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - 16;
  g_heapInUse -= *static_cast<size_t*>(block);
  std::free(block);
}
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

// 1 to 4 syllables joined by apostrophes, as many characters of GB2312 level 1, a weight.
WordList Generate(size_t lines) {
  std::mt19937 random(20261222);
  WordList list;
  std::string code;
  std::string words[3];
  for (size_t i = 0; i < lines; ++i) {
    const int syllables = 1 + static_cast<int>(random() % 4);
    code.clear();
    for (auto& word : words) word.clear();
    for (int s = 0; s < syllables; ++s) {
      if (s > 0) code += '\'';
      code += kSyllables[random() % std::size(kSyllables)];
      for (auto& word : words) {
        word += static_cast<char>(0xB0 + random() % 0x28);
        word += static_cast<char>(0xA1 + random() % 0x5E);
      }
    }
    const std::string weight = std::to_string(random() % 100000);
    list.gbk += code + '\t' + words[0] + '\t' + weight + "\r\n";
  }
  lexiport::platform::AnsiConverter converter;
  if (!converter.Ready() || !converter.Convert(list.gbk.data(), list.gbk.size(), list.utf8)) {
    Fail("cannot convert code page 936");
  }
  // Grouped lines: every entry's code with its word and two variants of it.
  size_t start = 0;
  while (start < list.utf8.size()) {
    const size_t end = list.utf8.find("\r\n", start);
    const std::string_view line(list.utf8.data() + start, end - start);
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    const std::string_view lineCode = line.substr(0, tab1);
    const std::string_view word = line.substr(tab1 + 1, tab2 - tab1 - 1);
    list.grouped.append(lineCode).append("\t").append(word).append("\t").append(word).append("x\t");
    list.grouped.append(word).append("y\r\n");
    start = end + 2;
  }
  return list;
}

std::string Utf16LeWithBom(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  out.reserve(2 + 2 * utf8.size());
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
  return out;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: host_compare import|export|memory [--lines N] [--pairs P] [--dir DIR] [--only CASE]");
  const std::string mode = argv[1];
  size_t lines = 1000000;
  int pairs = 5;
  fs::path dir = fs::temp_directory_path() / "lexiport-bench";
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--lines") lines = std::stoul(argv[i + 1]);
    else if (option == "--pairs") pairs = std::stoi(argv[i + 1]);
    else if (option == "--dir") dir = argv[i + 1];
    else if (option == "--only") g_only = argv[i + 1];
    else Fail("unknown option " + option);
  }
  fs::create_directories(dir);
  std::printf("SQLite %s, %zu lines, %d pairs, folder %s\n", sqlite3_libversion(), lines, pairs,
              dir.string().c_str());
  if (mode == "import") return RunImport(lines, pairs, dir);
  if (mode == "export") return RunExport(lines, pairs, dir);
  if (mode == "memory") return RunMemory(dir);
  Fail("unknown mode " + mode);
}
