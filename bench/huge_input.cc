// A host program that imports inputs too big for the unit tests: a file past 4 GiB, one huge line.
//
//   huge_input long-lines --dir DIR [--gib G] [--line-kib K] [--keep]
//       Streams a file of G GiB (default 4.3) of lines of about K KiB (default 1024) into DIR,
//       imports it through "insert into t values (length(?1))" and checks the record count, the
//       sum of the lengths and the last line's length.
//   huge_input one-line --dir DIR --encoding utf8|utf16|gbk [--mib M] [--bind-only]
//       Imports a file holding a single line of M MiB (default 100) of Chinese text and reports
//       the process's peak memory as a multiple of the line's bytes. With --bind-only the
//       statement never reads its text ("... where ?1 is not null"), so SQLite makes no copy of it
//       and what grows is the library's alone.
//
// Exits 0 when the checks hold, 1 when one fails, 77 when DIR lacks the free space.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "lexiport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using HostString = std::basic_string<LexiportChar>;

constexpr int kSkipped = 77;
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "huge_input: %s\n", what.c_str());
  std::exit(1);
}

HostString Host(std::string_view ascii) {
  for (const char c : ascii) {
    if (static_cast<unsigned char>(c) >= 0x80) Fail("not ASCII: " + std::string(ascii));
  }
  return HostString(ascii.begin(), ascii.end());
}
HostString HostPath(const fs::path& path) { return Host(path.string()); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool EnoughSpace(const fs::path& dir, uint64_t bytes) {
  const uint64_t available = fs::space(dir).available;
  if (available >= bytes) return true;
  std::printf("huge_input: skipped: %.2f GiB needed in %s, %.2f GiB free\n",
              static_cast<double>(bytes) / kGiB, dir.string().c_str(),
              static_cast<double>(available) / kGiB);
  return false;
}

// The host's database: one integer column, no journal, no syncs; it stays tiny.
sqlite3* OpenDatabase(const fs::path& path) {
  fs::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) Fail("cannot open " + path.string());
  const char* setup =
      "pragma journal_mode = off; pragma synchronous = off; create table t(n integer);";
  if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail(std::string("cannot set up the database: ") + sqlite3_errmsg(db));
  }
  return db;
}

int64_t QueryInteger(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return value;
}

constexpr char kLengthInsert[] = "insert into t values (length(?1))";
// Reading the text would make SQLite copy it to add a terminator: this statement never does.
constexpr char kBindOnlyInsert[] = "insert into t select 0 where ?1 is not null";

ImportResult Import(sqlite3* db, const char* statement, const fs::path& input) {
  return ImportToDB(db, Host(statement).c_str(), HostPath(input).c_str(), 0);
}

uint64_t PeakRssBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux counts KiB
}

// A field of /proc/self/status in bytes ("RssAnon", "RssFile").
uint64_t StatusBytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
        line[field.size()] == ':') {
      return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// Samples the process's anonymous and file-backed resident memory every millisecond; the kernel
// keeps no peak of either.
class MemorySampler {
 public:
  MemorySampler() : thread_([this] { Run(); }) {}
  ~MemorySampler() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t peakAnon() const { return peakAnon_; }
  uint64_t peakFile() const { return peakFile_; }

 private:
  void Run() {
    while (!stop_) {
      peakAnon_ = std::max<uint64_t>(peakAnon_, StatusBytes("RssAnon"));
      peakFile_ = std::max<uint64_t>(peakFile_, StatusBytes("RssFile"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peakAnon_{0};
  std::atomic<uint64_t> peakFile_{0};
  std::thread thread_;
};

// --- A file past 4 GiB ----------------------------------------------------------------------

// Line i's length: near the chosen length, varied so that a line lost or merged changes the sum.
uint64_t LineLength(uint64_t i, uint64_t lineBytes) { return lineBytes - (i * 7919) % 4093; }

int LongLines(const fs::path& dir, double gib, uint64_t lineKib, bool keep) {
  const uint64_t target = static_cast<uint64_t>(gib * kGiB);
  const uint64_t lineBytes = lineKib * 1024;
  if (lineBytes < 8192) Fail("--line-kib must be at least 8");
  if (!EnoughSpace(dir, target + lineBytes + 256 * kMiB)) return kSkipped;

  const fs::path input = dir / "huge-lines.txt";
  const fs::path database = dir / "huge-lines.db";
  const auto generateStart = Clock::now();
  uint64_t lines = 0;
  uint64_t fileBytes = 0;
  uint64_t lengthSum = 0;
  uint64_t lastLength = 0;
  {
    std::FILE* out = std::fopen(input.string().c_str(), "wb");
    if (out == nullptr) Fail("cannot create " + input.string());
    std::vector<char> line(lineBytes + 2);
    // Letters only: no tab, space or "=", so each line is one field.
    for (size_t k = 0; k < lineBytes; ++k) line[k] = static_cast<char>('a' + k % 26);
    while (fileBytes < target) {
      const uint64_t length = LineLength(lines, lineBytes);
      const bool last = fileBytes + length >= target;
      line[length] = '\r';
      line[length + 1] = '\n';
      // The last line has no line end.
      const size_t bytes = static_cast<size_t>(length + (last ? 0 : 2));
      if (std::fwrite(line.data(), 1, bytes, out) != bytes) Fail("cannot write " + input.string());
      line[length] = static_cast<char>('a' + length % 26);
      line[length + 1] = static_cast<char>('a' + (length + 1) % 26);
      fileBytes += bytes;
      lengthSum += length;
      lastLength = length;
      ++lines;
    }
    if (std::fclose(out) != 0) Fail("cannot write " + input.string());
  }
  const double generateSeconds = Seconds(Clock::now() - generateStart);

  sqlite3* db = OpenDatabase(database);
  const uint64_t anonBefore = StatusBytes("RssAnon");
  MemorySampler sampler;
  const auto importStart = Clock::now();
  const ImportResult result = Import(db, kLengthInsert, input);
  const double importSeconds = Seconds(Clock::now() - importStart);
  sampler.Stop();
  const uint64_t heapGrowth = sampler.peakAnon() > anonBefore ? sampler.peakAnon() - anonBefore : 0;
  const int64_t count = QueryInteger(db, "select count(*) from t");
  const int64_t sum = QueryInteger(db, "select sum(n) from t");
  const int64_t last = QueryInteger(db, "select n from t order by rowid desc limit 1");
  sqlite3_close(db);
  const uint64_t databaseBytes = fs::file_size(database);

  std::printf(
      "long lines: %.3f GiB (%llu bytes), %llu lines of %llu..%llu bytes; generated in %.1f s, "
      "imported in %.1f s (%.0f MiB/s); database %llu KiB; peak RSS %.0f MiB (the mapped file "
      "counts as it is read), heap +%.1f MiB\n",
      static_cast<double>(fileBytes) / kGiB, static_cast<unsigned long long>(fileBytes),
      static_cast<unsigned long long>(lines), static_cast<unsigned long long>(lineBytes - 4092),
      static_cast<unsigned long long>(lineBytes), generateSeconds, importSeconds,
      static_cast<double>(fileBytes) / kMiB / importSeconds,
      static_cast<unsigned long long>(databaseBytes / 1024),
      static_cast<double>(PeakRssBytes()) / kMiB, static_cast<double>(heapGrowth) / kMiB);
  std::printf(
      "long lines: result %lld, records %lld of %llu, length sum %lld of %llu, last line "
      "%lld of %llu bytes\n",
      static_cast<long long>(result), static_cast<long long>(count),
      static_cast<unsigned long long>(lines), static_cast<long long>(sum),
      static_cast<unsigned long long>(lengthSum), static_cast<long long>(last),
      static_cast<unsigned long long>(lastLength));
  if (!keep) {
    fs::remove(input);
    fs::remove(database);
  }
  const bool whole = result == 0 && count == static_cast<int64_t>(lines) &&
                     sum == static_cast<int64_t>(lengthSum) &&
                     last == static_cast<int64_t>(lastLength);
  std::printf("long lines: %s\n", whole ? "imported whole" : "FAILED");
  return whole ? 0 : 1;
}

// --- One huge line --------------------------------------------------------------------------

struct LineEncoding {
  const char* name;
  std::string_view mark;       // byte-order mark
  std::string_view character;  // 啊 in this encoding
};

constexpr LineEncoding kEncodings[] = {
    {"utf8", "\xEF\xBB\xBF", "\xE5\x95\x8A"},
    {"utf16", "\xFF\xFE", "\x4A\x55"},
    {"gbk", "", "\xB0\xA1"},
};

int OneLine(const fs::path& dir, const std::string& encodingName, uint64_t mib, bool bindOnly) {
  const LineEncoding* encoding = nullptr;
  for (const LineEncoding& e : kEncodings) {
    if (encodingName == e.name) encoding = &e;
  }
  if (encoding == nullptr) Fail("--encoding must be utf8, utf16 or gbk");
  const uint64_t characters = mib * kMiB / encoding->character.size();
  const uint64_t lineBytes = characters * encoding->character.size();
  if (!EnoughSpace(dir, lineBytes + 256 * kMiB)) return kSkipped;

  const fs::path input = dir / ("huge-line-" + encodingName + ".txt");
  const fs::path database = dir / ("huge-line-" + encodingName + ".db");
  {
    // Streamed in blocks, so that making the file adds nothing to the peak below.
    std::FILE* out = std::fopen(input.string().c_str(), "wb");
    if (out == nullptr) Fail("cannot create " + input.string());
    std::fwrite(encoding->mark.data(), 1, encoding->mark.size(), out);
    std::string block;
    constexpr uint64_t kBlockCharacters = 65536;
    for (uint64_t i = 0; i < kBlockCharacters; ++i) block += encoding->character;
    for (uint64_t written = 0; written < characters; written += kBlockCharacters) {
      const uint64_t now = std::min(kBlockCharacters, characters - written);
      const size_t bytes = static_cast<size_t>(now * encoding->character.size());
      if (std::fwrite(block.data(), 1, bytes, out) != bytes) Fail("cannot write the line");
    }
    if (std::fclose(out) != 0) Fail("cannot write " + input.string());
  }

  sqlite3* db = OpenDatabase(database);
  const uint64_t rssBefore = PeakRssBytes();
  const uint64_t anonBefore = StatusBytes("RssAnon");
  const uint64_t fileBefore = StatusBytes("RssFile");
  MemorySampler sampler;
  const auto start = Clock::now();
  const ImportResult result = Import(db, bindOnly ? kBindOnlyInsert : kLengthInsert, input);
  const double seconds = Seconds(Clock::now() - start);
  sampler.Stop();
  const uint64_t rssAfter = PeakRssBytes();
  const int64_t count = QueryInteger(db, "select count(*) from t");
  const int64_t length = QueryInteger(db, "select n from t");
  sqlite3_close(db);
  fs::remove(input);
  fs::remove(database);

  const double line = static_cast<double>(lineBytes);
  const uint64_t rssGrowth = rssAfter - rssBefore;
  const uint64_t anonGrowth = sampler.peakAnon() > anonBefore ? sampler.peakAnon() - anonBefore : 0;
  const uint64_t fileGrowth = sampler.peakFile() > fileBefore ? sampler.peakFile() - fileBefore : 0;
  std::printf(
      "one line, %s, %s: %.1f MiB line (%llu characters), result %lld, %lld record(s), length "
      "%lld, "
      "%.2f s; peak RSS +%.0f MiB = %.2f x the line (heap +%.0f MiB = %.2f x, mapped file +%.0f "
      "MiB = %.2f x)\n",
      encodingName.c_str(), bindOnly ? "bind only" : "length(?1)", line / kMiB,
      static_cast<unsigned long long>(characters), static_cast<long long>(result),
      static_cast<long long>(count), static_cast<long long>(length), seconds,
      static_cast<double>(rssGrowth) / kMiB, static_cast<double>(rssGrowth) / line,
      static_cast<double>(anonGrowth) / kMiB, static_cast<double>(anonGrowth) / line,
      static_cast<double>(fileGrowth) / kMiB, static_cast<double>(fileGrowth) / line);
  // Imported whole, or refused by SQLite as too big (no record, still a clean import).
  const int64_t expected = bindOnly ? 0 : static_cast<int64_t>(characters);
  const bool imported = result == 0 && count == 1 && length == expected;
  const bool refused = result == 0 && count == 0;
  return imported || refused ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: huge_input long-lines|one-line --dir DIR [options]");
  const std::string mode = argv[1];
  fs::path dir;
  double gib = 4.3;
  uint64_t lineKib = 1024;
  uint64_t mib = 100;
  std::string encoding;
  bool keep = false;
  bool bindOnly = false;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--keep") {
      keep = true;
    } else if (option == "--bind-only") {
      bindOnly = true;
    } else if (option == "--dir" && hasValue) {
      dir = argv[++i];
    } else if (option == "--gib" && hasValue) {
      gib = std::stod(argv[++i]);
    } else if (option == "--line-kib" && hasValue) {
      lineKib = std::stoull(argv[++i]);
    } else if (option == "--mib" && hasValue) {
      mib = std::stoull(argv[++i]);
    } else if (option == "--encoding" && hasValue) {
      encoding = argv[++i];
    } else {
      Fail("unknown option " + option);
    }
  }
  if (dir.empty()) Fail("--dir is needed");
  fs::create_directories(dir);
  if (mode == "long-lines") return LongLines(dir, gib, lineKib, keep);
  if (mode == "one-line") return OneLine(dir, encoding, mib, bindOnly);
  Fail("unknown mode " + mode);
}
