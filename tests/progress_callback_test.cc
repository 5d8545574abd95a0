// A progress callback that breaks its contract on the call's own connection: what the import and
// the export survive, and how they say so.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lexiport.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

// What a misbehaving callback does on the connection, and how often it has been called.
struct Misuse {
  sqlite3* connection;
  const char* sql;     // run on the connection at the first call; null for none
  bool close = false;  // sqlite3_close the connection at the first call instead
  int calls = 0;
  int closeResult = -1;  // what sqlite3_close answered
  uint64_t doneAtFirstCall = 0;
};

int Misbehave(void* context, uint64_t done, uint64_t) {
  auto* misuse = static_cast<Misuse*>(context);
  if (misuse->calls++ > 0) return 0;
  misuse->doneAtFirstCall = done;
  if (misuse->close) misuse->closeResult = sqlite3_close(misuse->connection);
  if (misuse->sql != nullptr)
    sqlite3_exec(misuse->connection, misuse->sql, nullptr, nullptr, nullptr);
  return 0;
}

// Counts the rows of t through `connection` on a thread of its own; false when that thread has not
// got through in ten seconds, as when the calling thread keeps the connection's mutex.
bool CountFromAnotherThread(sqlite3* connection, std::string& count) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = promise->get_future();
  std::thread([connection, promise] {
    sqlite3_stmt* statement = nullptr;
    std::string value = "(failed)";
    if (sqlite3_prepare_v2(connection, "select count(*) from t", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    promise->set_value(value);
  }).detach();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
  count = answer.get();
  return true;
}

// A callback that hands the connection to another thread at its first call and waits for it.
struct Sharing {
  sqlite3* connection = nullptr;
  int calls = 0;
  bool reached = false;
  std::string countAtCall;
};

int ShareTheConnection(void* context, uint64_t, uint64_t) {
  auto* sharing = static_cast<Sharing*>(context);
  if (sharing->calls++ == 0) {
    sharing->reached = CountFromAnotherThread(sharing->connection, sharing->countAtCall);
  }
  return 0;
}

// Lines of kLineBytes bytes each, so that the bytes read tell the lines read.
constexpr uint64_t kLineBytes = 10;
std::string NumberedLines(int count) {
  std::string text;
  char line[16];
  for (int i = 1; i <= count; ++i) {
    std::snprintf(line, sizeof line, "k%05d\tv\r\n", i);
    text += line;
  }
  return text;
}

class ImportCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Exec("create table t(k, v);"); }

  ImportResult Import(int lines, Misuse& misuse, LexiportImportReport& report) {
    const auto input = dir_ / "in.txt";
    WriteFile(input, NumberedLines(lines));
    LexiportImportOptions options{};
    options.size = sizeof options;
    options.progress = &Misbehave;
    options.progressContext = &misuse;
    report = LexiportImportReport{};
    report.size = sizeof report;
    return ImportToDBEx(db_, Host(u"insert into t values (?1, ?2)").c_str(),
                        HostPath(input).c_str(), &options, &report);
  }

  TempDir dir_;
  Database db_;
};

TEST_F(ImportCallbackTest, ATransactionEndedByTheCallbackStopsTheImport) {
  struct Case {
    const char* name;
    const char* sql;
    int lines;  // 20000: the first call comes midway; 10: only the call at the end
    ImportResult result;
    // Rows in the table afterwards: those the callback committed, or all, or none.
    enum { kNone, kUpToTheCall, kAll } stored;
  };
  const Case cases[] = {
      // Without the check the lines after the rollback would be stored one by one, in autocommit.
      {"rollback midway", "rollback", 20000, LEXIPORT_DATABASE_FAILED, Case::kNone},
      {"rollback at the end", "rollback", 10, LEXIPORT_DATABASE_FAILED, Case::kNone},
      {"commit midway: the committed part stays", "commit", 20000, LEXIPORT_DATABASE_FAILED,
       Case::kUpToTheCall},
      {"commit at the end: the committed part stays", "commit", 10, LEXIPORT_DATABASE_FAILED,
       Case::kAll},
      // The import's transaction is open, so a begin fails and changes nothing.
      {"begin is refused by SQLite", "begin", 20000, LEXIPORT_IMPORTED, Case::kAll},
      {"a query on the connection is harmless", "select count(*) from t", 20000, LEXIPORT_IMPORTED,
       Case::kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t;");
    Misuse misuse{db_, c.sql};
    LexiportImportReport report;
    EXPECT_EQ(Import(c.lines, misuse, report), c.result);
    EXPECT_GE(misuse.calls, 1);
    EXPECT_EQ(sqlite3_get_autocommit(db_), 1) << "no transaction may stay open";
    const uint64_t stored = c.stored == Case::kNone          ? 0
                            : c.stored == Case::kUpToTheCall ? misuse.doneAtFirstCall / kLineBytes
                                                             : static_cast<uint64_t>(c.lines);
    if (c.stored == Case::kUpToTheCall) {
      EXPECT_GT(stored, 0u);
      EXPECT_LT(stored, static_cast<uint64_t>(c.lines));
    }
    EXPECT_EQ(db_.Value("select count(*) from t"), std::to_string(stored));
  }
}

TEST_F(ImportCallbackTest, ACloseThatSqliteRefusesChangesNothing) {
  Misuse misuse{db_, nullptr, true};
  LexiportImportReport report;
  EXPECT_EQ(Import(20000, misuse, report), LEXIPORT_IMPORTED);
  EXPECT_EQ(misuse.closeResult, SQLITE_BUSY);
  EXPECT_EQ(db_.Value("select count(*) from t"), "20000");
}

TEST_F(ImportCallbackTest, AnotherThreadReachesTheConnectionInTheCallbackAndAfterTheImport) {
  // A connection in serialized mode, whose calls take its mutex.
  ASSERT_NE(sqlite3_db_mutex(db_), nullptr);
  const auto input = dir_ / "in.txt";
  WriteFile(input, NumberedLines(20000));
  Sharing sharing;
  sharing.connection = db_;
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.progress = &ShareTheConnection;
  options.progressContext = &sharing;
  EXPECT_EQ(ImportToDBEx(db_, Host(u"insert into t values (?1, ?2)").c_str(),
                         HostPath(input).c_str(), &options, nullptr),
            LEXIPORT_IMPORTED);
  EXPECT_TRUE(sharing.reached);
  // The first report comes after line 8192, inside the import's transaction.
  EXPECT_EQ(sharing.countAtCall, "8192");
  std::string count;
  EXPECT_TRUE(CountFromAnotherThread(db_, count));
  EXPECT_EQ(count, "20000");
}

class ExportCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec(
        "create table t(v); with recursive n(i) as (select 1 union all select i + 1 from n where "
        "i < 25000) insert into t select 'row' || i from n;");
    output_ = dir_ / "out.txt";
  }

  uint64_t Export(Misuse& misuse, LexiportExportReport& report) {
    LexiportExportOptions options{};
    options.size = sizeof options;
    options.progress = &Misbehave;
    options.progressContext = &misuse;
    report = LexiportExportReport{};
    report.size = sizeof report;
    return ExportToFileEx(db_, Host(u"select v from t order by rowid").c_str(),
                          HostPath(output_).c_str(), &options, &report);
  }

  std::string FirstLines(int count) const {
    std::string text = "\xEF\xBB\xBF";
    for (int i = 1; i <= count; ++i) text += "row" + std::to_string(i) + "\r\n";
    return text;
  }

  TempDir dir_;
  Database db_;
  std::filesystem::path output_;
};

TEST_F(ExportCallbackTest, ATransactionBegunOrEndedByTheCallbackStopsTheExport) {
  struct Case {
    const char* name;
    bool hostTransaction;  // the host began a transaction before the export
    const char* sql;
  };
  const Case cases[] = {
      {"the callback begins one", false, "begin"},
      {"the callback commits the host's", true, "commit"},
      {"the callback rolls the host's back", true, "rollback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hostTransaction) db_.Exec("begin;");
    const int autocommitBefore = sqlite3_get_autocommit(db_);
    Misuse misuse{db_, c.sql};
    LexiportExportReport report;
    EXPECT_EQ(Export(misuse, report), 0u);
    EXPECT_EQ(report.status, LEXIPORT_EXPORT_STOPPED);
    EXPECT_NE(std::string(report.message).find("transaction"), std::string::npos) << report.message;
    EXPECT_EQ(report.rows, 10000u);  // the first batch, after which the callback ran
    EXPECT_EQ(ReadFile(output_), FirstLines(10000));
    EXPECT_NE(sqlite3_get_autocommit(db_), autocommitBefore);
    if (sqlite3_get_autocommit(db_) == 0) db_.Exec("rollback;");
  }
}

TEST_F(ExportCallbackTest, ACallbackThatLeavesTheTransactionAloneDoesNotStopIt) {
  for (const bool hostTransaction : {false, true}) {
    SCOPED_TRACE(hostTransaction);
    if (hostTransaction) db_.Exec("begin;");
    // A nested begin fails inside the host's transaction; a savepoint released again leaves the
    // state as it was.
    Misuse misuse{db_, hostTransaction ? "begin" : "savepoint s; release s"};
    LexiportExportReport report;
    EXPECT_EQ(Export(misuse, report), 25000u);
    EXPECT_EQ(report.status, LEXIPORT_EXPORT_COMPLETE);
    EXPECT_EQ(ReadFile(output_), FirstLines(25000));
    if (hostTransaction) db_.Exec("rollback;");
  }
}

TEST_F(ExportCallbackTest, AnotherThreadReachesTheConnectionInTheCallbackAndAfterTheExport) {
  ASSERT_NE(sqlite3_db_mutex(db_), nullptr);
  Sharing sharing;
  sharing.connection = db_;
  LexiportExportOptions options{};
  options.size = sizeof options;
  options.progress = &ShareTheConnection;
  options.progressContext = &sharing;
  EXPECT_EQ(ExportToFileEx(db_, Host(u"select v from t order by rowid").c_str(),
                           HostPath(output_).c_str(), &options, nullptr),
            25000u);
  EXPECT_TRUE(sharing.reached);
  EXPECT_EQ(sharing.countAtCall, "25000");
  std::string count;
  EXPECT_TRUE(CountFromAnotherThread(db_, count));
  EXPECT_EQ(count, "25000");
}

TEST_F(ExportCallbackTest, ACloseThatSqliteRefusesChangesNothing) {
  Misuse misuse{db_, nullptr, true};
  LexiportExportReport report;
  EXPECT_EQ(Export(misuse, report), 25000u);
  EXPECT_EQ(misuse.closeResult, SQLITE_BUSY);
  EXPECT_EQ(report.status, LEXIPORT_EXPORT_COMPLETE);
}

}  // namespace
}  // namespace lexiport::testing
