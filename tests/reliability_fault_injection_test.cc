// Fault injection: an import under failing writes and syncs commits every record or none, leaves
// the connection outside a transaction and the database sound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "lexiport.h"
#include "support/faulty_vfs.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kSeedRows = 200;
// Enough rows, with a unique index, that a ten-page cache spills to the database (or the WAL) long
// before the commit.
constexpr int kImportLines = 3000;
constexpr int kCachePages = 10;
// Far above the writes and syncs of one import: the loop must reach a clean import before it.
constexpr uint64_t kMostFaultPoints = 50000;

constexpr char16_t kInsert[] = u"insert into t (code, word, weight) values (?1, ?2, ?3)";

struct FaultCase {
  const char* name;
  Fault fault;
  bool persistent;  // every later operation fails too, as on a full disk
};

const FaultCase kFaultCases[] = {
    {"DiskFull", Fault::DiskFull, true},         {"WriteErrors", Fault::WriteError, true},
    {"OneWriteError", Fault::WriteError, false}, {"SyncErrors", Fault::SyncError, true},
    {"OneSyncError", Fault::SyncError, false},
};

struct Param {
  const char* journalMode;
  FaultCase fault;
};

// GoogleTest would otherwise print the record's bytes, padding included.
void PrintTo(const Param& param, std::ostream* out) {
  *out << param.journalMode << " " << param.fault.name;
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  return std::string(info.param.journalMode) + "_" + info.param.fault.name;
}

std::vector<Param> AllParams() {
  std::vector<Param> params;
  for (const char* mode : {"delete", "wal"}) {
    for (const FaultCase& fault : kFaultCases) params.push_back({mode, fault});
  }
  return params;
}

// What a database holds: a short summary to show, and every row to compare.
struct Fingerprint {
  std::string summary;  // row count and weight sum, or SQLite's error
  std::string rows;

  Fingerprint() = default;
  explicit Fingerprint(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    const int prepared =
        sqlite3_prepare_v2(db,
                           "select count(*) || ' rows, weights ' || ifnull(sum(weight), 0),"
                           " ifnull(group_concat(code || '=' || word || '=' || weight, ','), '')"
                           " from (select * from t order by code)",
                           -1, &statement, nullptr);
    if (prepared == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      summary = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      rows = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    } else {
      summary = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  }
};

void ExpectHolds(const Fingerprint& actual, const Fingerprint& expected) {
  EXPECT_EQ(actual.summary, expected.summary);
  EXPECT_TRUE(actual.rows == expected.rows) << "the rows differ";
}

class FaultInjectionTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    {
      Database seed(template_.string());
      seed.Exec(std::string("pragma journal_mode = ") + GetParam().journalMode + ";");
      seed.Exec("create table t(code text not null unique, word text, weight integer);");
      seed.Exec("begin;");
      for (int i = 0; i < kSeedRows; ++i) {
        seed.Exec("insert into t values ('old" + std::to_string(i) + "', 'w', " +
                  std::to_string(i) + ");");
      }
      seed.Exec("commit;");
    }
    std::string text;
    for (int i = 0; i < kImportLines; ++i) {
      char code[16];
      std::snprintf(code, sizeof(code), "new%05d", i);
      text += std::string(code) + "\t\xE8\xAF\x8D" + std::to_string(i) + "\t" + std::to_string(i) +
              "\r\n";
    }
    WriteFile(input_, text);

    ResetDatabase();
    seedPrint_ = Fingerprint(Database(db_.string()));
    {
      // The reference: the same import with nothing failing, through the default VFS.
      Database reference(db_.string());
      ASSERT_EQ(ImportToDB(reference, Host(kInsert).c_str(), HostPath(input_).c_str(), 0), 0);
      ASSERT_EQ(reference.Value("select count(*) from t"),
                std::to_string(kSeedRows + kImportLines));
      fullPrint_ = Fingerprint(reference);
    }
  }

  // The seeded database again, without any journal or WAL left by the last run.
  void ResetDatabase() {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      fs::remove(db_.string() + suffix);
    }
    fs::copy_file(template_, db_);
  }

  TempDir dir_;
  fs::path template_ = dir_ / "template.db";
  fs::path db_ = dir_ / "words.db";
  fs::path input_ = dir_ / "input.txt";
  Fingerprint seedPrint_;
  Fingerprint fullPrint_;
  FaultyVfs vfs_{"lexiport-faulty"};
};

TEST_P(FaultInjectionTest, EveryFaultPointCommitsAllOrNothing) {
  const Param& param = GetParam();
  uint64_t rolledBack = 0;
  uint64_t committedDespiteFault = 0;
  uint64_t failedOperations = 0;
  uint64_t cleanWrites = 0;
  uint64_t cleanSyncs = 0;
  int cleanSpills = 0;
  uint64_t n = 0;
  for (;; ++n) {
    ASSERT_LT(n, kMostFaultPoints) << "the import never got through";
    SCOPED_TRACE("fault after " + std::to_string(n) + " operations");
    ResetDatabase();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_.string().c_str(), &db, SQLITE_OPEN_READWRITE, vfs_.name()),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("pragma cache_size = " + std::to_string(kCachePages)).c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    vfs_.Arm(param.fault.fault, n, param.fault.persistent);
    const ImportResult result = ImportToDB(db, Host(kInsert).c_str(), HostPath(input_).c_str(), 0);
    const bool faulted = vfs_.failures() > 0;
    failedOperations += vfs_.failures();
    const uint64_t writes = vfs_.writes();
    const uint64_t syncs = vfs_.syncs();
    EXPECT_NE(sqlite3_get_autocommit(db), 0) << "result " << result;
    vfs_.Disarm();

    // The host's connection goes on working once the disk does, and sees what was committed.
    SCOPED_TRACE("result " + std::to_string(result));
    const Fingerprint& expected = result == 0 ? fullPrint_ : seedPrint_;
    EXPECT_TRUE(result == 0 || result == -1);
    ExpectHolds(Fingerprint(db), expected);
    int spills = 0;
    int highwater = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_SPILL, &spills, &highwater, 0);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);

    // What is on disk: sound, and all of the import or none of it.
    {
      Database reopened(db_.string());
      EXPECT_EQ(reopened.Value("pragma integrity_check"), "ok");
      ExpectHolds(Fingerprint(reopened), expected);
    }
    if (HasFailure()) break;

    if (result == 0 && !faulted) {
      cleanWrites = writes;
      cleanSyncs = syncs;
      cleanSpills = spills;
      break;
    }
    if (result == 0) {
      ++committedDespiteFault;
    } else {
      ++rolledBack;
    }
  }
  if (HasFailure()) return;
  // The clean import must have spilled pages mid-transaction, or the faults above never hit one.
  EXPECT_GT(cleanSpills, 0);
  std::printf(
      "[  figures ] journal %s, %s: %llu fault points (N = 0..%llu), %llu operations failed: "
      "%llu rolled back, %llu committed despite the fault; clean import at N = %llu: %llu writes, "
      "%llu syncs, %d pages spilled\n",
      param.journalMode, param.fault.name, static_cast<unsigned long long>(n),
      static_cast<unsigned long long>(n ? n - 1 : 0),
      static_cast<unsigned long long>(failedOperations),
      static_cast<unsigned long long>(rolledBack),
      static_cast<unsigned long long>(committedDespiteFault), static_cast<unsigned long long>(n),
      static_cast<unsigned long long>(cleanWrites), static_cast<unsigned long long>(cleanSyncs),
      cleanSpills);
}

INSTANTIATE_TEST_SUITE_P(JournalModesAndFaults, FaultInjectionTest,
                         ::testing::ValuesIn(AllParams()), ParamName);

}  // namespace
}  // namespace lexiport::testing
