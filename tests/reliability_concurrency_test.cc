// Concurrency: a held input file refuses a second import, parallel imports on their own connections
// match serial ones, and locks held by other connections fail an import whole or wait it through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "lexiport.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

constexpr char kOpenFailed[] = "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC\xA3\xA1\n";
constexpr char kSchema[] =
    "create table pinyin(code text not null, word text not null, weight integer, initials text,"
    " unique(code, word));"
    "create table t(a, b, c, d);";
constexpr char16_t kFourColumns[] = u"insert into t values (?1, ?2, ?3, ?4)";
constexpr char16_t kPinyinInsert[] =
    u"insert into 'pinyin' (code, word, weight, initials) values (?1, ?2, ?3, ?4)";

// Tab-separated lines "c<i>\t<i>": `count` of them.
std::string NumberedLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "c" + std::to_string(i) + "\t" + std::to_string(i) + "\n";
  return text;
}

// ---------------------------------------------------------------------------------------------
// A file that an import holds refuses a second import, from this process or another.

// Lines enough for a progress report (every 8192 lines) well before the end of the text.
constexpr int kHeldFileLines = 20000;

struct SecondImport {
  fs::path input;
  fs::path dir;
  int calls = 0;
  uint64_t firstBytesRead = 0;
  uint64_t firstBytesTotal = 0;
  ImportResult inProcessResult = 0;
  std::string inProcessStdout;
#if !defined(_WIN32)
  int childStatus = -1;
  std::string childStdout;
#endif
};

// Runs in the first import's progress report, while it holds the input file open.
int ImportAgainWhileHeld(void* context, uint64_t bytesRead, uint64_t bytesTotal) {
  auto& second = *static_cast<SecondImport*>(context);
  if (second.calls++ > 0) return 0;
  second.firstBytesRead = bytesRead;
  second.firstBytesTotal = bytesTotal;
  const HostString statement = Host(kFourColumns);
  const HostString path = HostPath(second.input);
  {
    Database other((second.dir / "other.db").string());
    other.Exec(kSchema);
    second.inProcessStdout = CaptureStdoutBytes(
        [&] { second.inProcessResult = ImportToDB(other, statement.c_str(), path.c_str(), 0); });
  }
#if !defined(_WIN32)
  // Another process: the child reports the result through its exit code, as -result.
  const fs::path childOut = second.dir / "child-stdout";
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(childOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, 1) < 0) ::_exit(100);
    ::close(out);
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      ::_exit(101);
    }
    const ImportResult result = ImportToDB(db, statement.c_str(), path.c_str(), 0);
    sqlite3_close(db);
    std::fflush(stdout);
    ::_exit(result <= 0 && result >= -3 ? static_cast<int>(-result) : 102);
  }
  if (child > 0 && ::waitpid(child, &second.childStatus, 0) == child) {
    second.childStdout = ReadFile(childOut);
  }
#endif
  return 0;
}

TEST(HeldInputFile, SecondImportOfTheSamePathGetsTheOpenFailure) {
  TempDir dir;
  SecondImport second;
  second.input = dir / "held.txt";
  second.dir = dir.path();
  WriteFile(second.input, NumberedLines(kHeldFileLines));
  Database db((dir / "words.db").string());
  db.Exec(kSchema);

  LexiportImportOptions options{};
  options.size = sizeof options;
  options.progress = ImportAgainWhileHeld;
  options.progressContext = &second;
  LexiportImportReport report{};
  report.size = sizeof report;
  const ImportResult result = ImportToDBEx(db, Host(kFourColumns).c_str(),
                                           HostPath(second.input).c_str(), &options, &report);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(db.Value("select count(*) from t"), std::to_string(kHeldFileLines));
  EXPECT_EQ(report.linesRead, static_cast<uint64_t>(kHeldFileLines));
  ASSERT_GT(second.calls, 1) << "the progress report came only at the end";
  EXPECT_LT(second.firstBytesRead, second.firstBytesTotal) << "the first report came mid-import";

  EXPECT_EQ(second.inProcessResult, -2);
  EXPECT_EQ(second.inProcessStdout, kOpenFailed);
#if !defined(_WIN32)
  ASSERT_TRUE(WIFEXITED(second.childStatus)) << "child status " << second.childStatus;
  EXPECT_EQ(WEXITSTATUS(second.childStatus), 2)
      << "the child's import gave -" << WEXITSTATUS(second.childStatus);
  EXPECT_EQ(second.childStdout, kOpenFailed);
#endif

  // Released with the first import's return: the path imports again at once.
  Database after((dir / "after.db").string());
  after.Exec(kSchema);
  EXPECT_EQ(ImportToDB(after, Host(kFourColumns).c_str(), HostPath(second.input).c_str(), 0), 0);
  EXPECT_EQ(after.Value("select count(*) from t"), std::to_string(kHeldFileLines));
}

// ---------------------------------------------------------------------------------------------
// Eight imports at once, each with its own connection, database and input file, store exactly
// what the same imports store one after another.

constexpr int kParallelLines = 20000;

// Characters as UTF-8 and as code page 936: 啊 你 好 中 国.
struct Character {
  const char* utf8;
  const char* gbk;
};
constexpr Character kCharacters[] = {{"\xE5\x95\x8A", "\xB0\xA1"},
                                     {"\xE4\xBD\xA0", "\xC4\xE3"},
                                     {"\xE5\xA5\xBD", "\xBA\xC3"},
                                     {"\xE4\xB8\xAD", "\xD6\xD0"},
                                     {"\xE5\x9B\xBD", "\xB9\xFA"}};

// A word of three characters for line i, in UTF-8 or code page 936.
std::string Word(int i, bool gbk) {
  std::string word;
  for (int k : {i % 5, (i / 5) % 5, (i / 25) % 5}) {
    word += gbk ? kCharacters[k].gbk : kCharacters[k].utf8;
  }
  return word;
}

// A code of pinyin syllables, unique per line.
std::string Code(int i) { return "zhong'guo'" + std::to_string(i); }

struct ParallelJob {
  const char* name;
  std::u16string statement;
  ImportLayout layout;
  std::string bytes;
  int records;  // what the import must store
};

std::vector<ParallelJob> ParallelJobs() {
  std::string entries;     // code TAB word TAB weight, UTF-8
  std::string entriesGbk;  // the same in code page 936
  std::string spaced;      // code SPACE word, UTF-8
  std::string grouped;     // code TAB word TAB word TAB word
  std::string bracketed = "[\n";
  for (int i = 0; i < kParallelLines; ++i) {
    const std::string weight = std::to_string(i % 997);
    entries += Code(i) + "\t" + Word(i, false) + "\t" + weight + "\r\n";
    entriesGbk += Code(i) + "\t" + Word(i, true) + "\t" + weight + "\r\n";
    spaced += Code(i) + " " + Word(i, false) + "\n";
    grouped += Code(i) + "\t" + Word(i, false) + "\t" + Word(i + 1, false) + "\t" +
               Word(i + 2, false) + "\n";
    bracketed += "[\"" + Code(i) + "\",\"" + Word(i, false) + "\",\"" + weight + "\"],\n";
  }
  bracketed += "]\n";
  return {
      {"utf8 flat", kFourColumns, 0, entries, kParallelLines},
      {"utf8bom word list", kPinyinInsert, 0, "\xEF\xBB\xBF" + entries, kParallelLines},
      {"utf16lebom word list", kPinyinInsert, 0, "\xFF\xFE" + Utf16Bytes(entries), kParallelLines},
      {"utf16bebom flat", kFourColumns, 0, "\xFE\xFF" + Utf16Bytes(entries, true), kParallelLines},
      {"utf16le without a mark, spaces", kFourColumns, 0, Utf16Bytes(spaced), kParallelLines},
      {"ansi word list", kPinyinInsert, 0, entriesGbk, kParallelLines},
      {"grouped word list", kPinyinInsert, 1, grouped, 3 * kParallelLines},
      {"bracketed", u"insert into t (a, b, c) values (?1, ?2, ?3)", 2, bracketed, kParallelLines},
  };
}

Rows Dump(Database& db) {
  Rows rows = db.Rows(
      "select 'pinyin', quote(code), quote(word), quote(weight), quote(initials)"
      " from pinyin order by rowid");
  const Rows t =
      db.Rows("select 't', quote(a), quote(b), quote(c), quote(d) from t order by rowid");
  rows.insert(rows.end(), t.begin(), t.end());
  return rows;
}

TEST(ParallelImports, EightThreadsStoreWhatSerialRunsStore) {
  TempDir dir;
  const std::vector<ParallelJob> jobs = ParallelJobs();
  const size_t count = jobs.size();
  std::vector<HostString> inputs;
  for (size_t i = 0; i < count; ++i) {
    const fs::path input = dir / ("input" + std::to_string(i) + ".txt");
    WriteFile(input, jobs[i].bytes);
    inputs.push_back(HostPath(input));
  }
  auto databasePath = [&](const char* run, size_t i) {
    return (dir / (std::string(run) + std::to_string(i) + ".db")).string();
  };

  // Serial runs first: the reference.
  std::vector<Rows> serial(count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(jobs[i].name);
    Database db(databasePath("serial", i));
    db.Exec(kSchema);
    EXPECT_EQ(ImportToDB(db, Host(jobs[i].statement).c_str(), inputs[i].c_str(), jobs[i].layout),
              0);
    serial[i] = Dump(db);
    EXPECT_EQ(serial[i].size(), static_cast<size_t>(jobs[i].records));
  }

  // The same imports at once. No GoogleTest assertion runs off the main thread.
  std::vector<ImportResult> results(count, 1);
  std::vector<std::string> errors(count);
  std::latch start(static_cast<std::ptrdiff_t>(count));
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      sqlite3* db = nullptr;
      if (sqlite3_open(databasePath("parallel", i).c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        errors[i] = sqlite3_errmsg(db);
      }
      start.arrive_and_wait();
      if (errors[i].empty()) {
        const int now = ++running;
        int most = mostAtOnce.load();
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        results[i] =
            ImportToDB(db, Host(jobs[i].statement).c_str(), inputs[i].c_str(), jobs[i].layout);
        --running;
      }
      sqlite3_close(db);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("[  figures ] %zu threads, %d lines each: up to %d imports ran at once\n", count,
              kParallelLines, mostAtOnce.load());

  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(jobs[i].name);
    EXPECT_EQ(errors[i], "");
    EXPECT_EQ(results[i], 0);
    Database db(databasePath("parallel", i));
    EXPECT_TRUE(Dump(db) == serial[i]) << "the parallel import stored other rows";
  }
}

// ---------------------------------------------------------------------------------------------
// Another connection's lock: the import fails whole, or waits it out with a busy timeout.

constexpr int kLockedLines = 500;

struct LockCase {
  const char* name;
  const char* journalMode;
  const char* hold;    // what the other connection runs to take its lock
  int busyTimeoutMs;   // on the importing connection; 0 for none
  int releaseAfterMs;  // the other connection commits after this long; -1: after the import
  ImportResult result;
  Rows rows;      // select a from t, in rowid order, but for the imported lines
  bool imported;  // the imported lines follow those rows
};

const LockCase kLockCases[] = {
    {"writer, released in time",
     "delete",
     "begin immediate; insert into t (a) values ('other');",
     10000,
     100,
     0,
     {{"other"}},
     true},
    {"writer, released in time, wal",
     "wal",
     "begin immediate; insert into t (a) values ('other');",
     10000,
     100,
     0,
     {{"other"}},
     true},
    {"writer, held past the timeout",
     "delete",
     "begin immediate; insert into t (a) values ('other');",
     50,
     -1,
     -1,
     {{"other"}},
     false},
    {"writer, held past the timeout, wal",
     "wal",
     "begin immediate; insert into t (a) values ('other');",
     50,
     -1,
     -1,
     {{"other"}},
     false},
    {"writer, no timeout, wal",
     "wal",
     "begin immediate; insert into t (a) values ('other');",
     0,
     -1,
     -1,
     {{"other"}},
     false},
    // A reader does not stop the inserts but the commit, which needs the database to itself.
    {"reader at commit, released in time",
     "delete",
     "begin; select count(*) from t;",
     10000,
     100,
     0,
     {},
     true},
    {"reader at commit, held past the timeout",
     "delete",
     "begin; select count(*) from t;",
     50,
     -1,
     -1,
     {},
     false},
};

TEST(LockedDatabase, ImportFailsWholeOrWaitsTheLockOut) {
  for (const LockCase& c : kLockCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir / "words.db").string();
    const fs::path input = dir / "input.txt";
    WriteFile(input, NumberedLines(kLockedLines));
    Database db(path);
    db.Exec(std::string("pragma journal_mode = ") + c.journalMode + ";" + kSchema);
    if (c.busyTimeoutMs > 0) sqlite3_busy_timeout(db, c.busyTimeoutMs);

    Database other(path);
    other.Exec(c.hold);
    int releaseResult = SQLITE_OK;
    std::thread releaser;
    if (c.releaseAfterMs >= 0) {
      releaser = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseAfterMs));
        releaseResult = sqlite3_exec(other, "commit;", nullptr, nullptr, nullptr);
      });
    }
    const ImportResult result =
        ImportToDB(db, Host(kFourColumns).c_str(), HostPath(input).c_str(), 0);
    const bool autocommit = sqlite3_get_autocommit(db) != 0;
    if (releaser.joinable()) {
      releaser.join();
    } else {
      releaseResult = sqlite3_exec(other, "commit;", nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(releaseResult, SQLITE_OK);

    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(autocommit);
    Rows expected = c.rows;
    if (c.imported) {
      for (int i = 0; i < kLockedLines; ++i) expected.push_back({"c" + std::to_string(i)});
    }
    // Both connections see the same: the other's row first when it committed before the import.
    EXPECT_EQ(db.Rows("select a from t order by rowid"), expected);
    EXPECT_EQ(other.Rows("select a from t order by rowid"), expected);
    EXPECT_EQ(db.Value("pragma integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace lexiport::testing
