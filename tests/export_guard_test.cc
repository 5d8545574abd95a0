// The export never overwrites a file of its own connection's databases, nor a file an import holds.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export/query_export.h"
#include "lexiport.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

namespace fs = std::filesystem;

class ExportGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = dir_ / "words.db";
    db_ = std::make_unique<Database>(main_.string());
    db_->Exec("create table t(v); insert into t values ('one'), ('two'), ('three');");
  }

  // The bytes of every file in the folder, by name.
  std::vector<std::pair<std::string, std::string>> Snapshot() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) {
        files.emplace_back(entry.path().filename().string(), ReadFile(entry.path()));
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Every way of exporting must refuse `output` and leave the folder and the data as they were;
  // the query, which changes the table, must not have run.
  void ExpectRefused(const fs::path& output) {
    const auto before = Snapshot();
    const std::string query = "update t set v = 'lost' returning v";
    EXPECT_EQ(ExportToFile(*db_, HostFromUtf8(query).c_str(), HostPath(output).c_str()), 0u);
    const ExportOutcome outcome = ExportQuery(*db_, query.c_str(), HostPath(output).c_str());
    EXPECT_EQ(outcome.status, ExportStatus::RefusedDatabase);
    EXPECT_EQ(outcome.rows, 0u);
    EXPECT_EQ(outcome.bytesWritten, 0u);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(db_->Value("select group_concat(v, ',') from t"), "one,two,three");
    EXPECT_EQ(db_->Value("pragma main.integrity_check"), "ok");
  }

  TempDir dir_;
  fs::path main_;
  std::unique_ptr<Database> db_;
};

TEST_F(ExportGuardTest, RefusesTheMainDatabaseHoweverItIsNamed) {
  std::vector<fs::path> spellings = {
      main_,
      dir_ / "." / "words.db",
      dir_ / "sub" / ".." / "words.db",
  };
  // Relative to the working folder, where there is a way there (none to another drive).
  if (const fs::path relative = fs::relative(main_); !relative.empty()) {
    spellings.push_back(relative);
  }
  if (kWindows) spellings.push_back(dir_ / "WORDS.DB");  // names differ in case only
  fs::create_directory(dir_ / "sub");
  for (const fs::path& output : spellings) {
    SCOPED_TRACE(output.string());
    ExpectRefused(output);
  }
}

TEST_F(ExportGuardTest, RefusesALinkToTheDatabase) {
  std::error_code error;
  fs::create_hard_link(main_, dir_ / "hard.db", error);
  if (error) GTEST_SKIP() << "no hard links here: " << error.message();
  ExpectRefused(dir_ / "hard.db");
  if (!kWindows) {  // symbolic links need a privilege on Windows
    fs::create_symlink(main_, dir_ / "soft.db");
    ExpectRefused(dir_ / "soft.db");
    fs::create_symlink(dir_ / "soft.db", dir_ / "soft-soft.db");
    ExpectRefused(dir_ / "soft-soft.db");
  }
}

TEST_F(ExportGuardTest, RefusesAnAttachedDatabase) {
  const fs::path other = dir_ / "other.db";
  db_->Exec("attach '" + other.string() + "' as other; create table other.u(x);");
  db_->Exec("insert into other.u values (1);");
  ExpectRefused(other);
  EXPECT_EQ(db_->Value("select count(*) from other.u"), "1");
}

TEST_F(ExportGuardTest, RefusesTheJournalTheWalAndTheSharedMemory) {
  struct Case {
    const char* name;
    const char* setup;  // leaves the companion file on disk
    const char* suffix;
  };
  const Case cases[] = {
      {"rollback journal kept by journal_mode=persist",
       "pragma journal_mode=persist; insert into t values ('x'); delete from t where v = 'x';",
       "-journal"},
      {"write-ahead log",
       "pragma journal_mode=wal; insert into t values ('x');"
       "delete from t where v = 'x';",
       "-wal"},
      {"shared memory of the log", "", "-shm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Exec(c.setup);
    const fs::path companion = main_.string() + c.suffix;
    ASSERT_TRUE(fs::exists(companion));
    ExpectRefused(companion);
  }
}

TEST_F(ExportGuardTest, OtherFilesAreWrittenEvenWhenTheyLookLikeTheDatabase) {
  db_->Exec(
      "pragma journal_mode=persist; insert into t values ('x'); delete from t where v = 'x';");
  // A copy has the database's bytes and an unattached database's journal its name pattern, but
  // neither is a file of this connection.
  const fs::path copy = dir_ / "copy.db";
  fs::copy_file(main_, copy);
  const fs::path strangerJournal = dir_ / "stranger.db-journal";
  WriteFile(strangerJournal, "old");
  const fs::path beside = dir_ / "words.db.txt";
  for (const fs::path& output : {copy, strangerJournal, beside, dir_ / "new.txt"}) {
    SCOPED_TRACE(output.string());
    EXPECT_EQ(ExportToFile(*db_, Host(u"select v from t order by rowid").c_str(),
                           HostPath(output).c_str()),
              3u);
    EXPECT_EQ(ReadFile(output), "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n");
  }
}

TEST_F(ExportGuardTest, AnInMemoryConnectionStillExports) {
  Database memory;
  memory.Exec("create table t(v); insert into t values ('a');");
  memory.Exec("attach ':memory:' as scratch; create temp table tt(x); insert into tt values (1);");
  const fs::path output = dir_ / "out.txt";
  EXPECT_EQ(ExportToFile(memory, Host(u"select v from t").c_str(), HostPath(output).c_str()), 1u);
  EXPECT_EQ(ReadFile(output),
            "\xEF\xBB\xBF"
            "a\r\n");
}

// The input of an import in progress: the export, from another connection, is refused (on Windows
// by the sharing mode of the import's open, elsewhere by its lock) and the input stays whole.
struct HeldInput {
  Database* other;
  fs::path input;
  std::vector<LexiportExportReport> reports;
};

TEST_F(ExportGuardTest, RefusesTheInputOfAnImportInProgress) {
  const fs::path input = dir_ / "input.txt";
  const std::string text = "a\tb\r\nc\td\r\n";
  WriteFile(input, text);
  db_->Exec("create table pairs(x, y);");
  Database other((dir_ / "other.db").string());
  other.Exec("create table t(v); insert into t values ('overwritten');");
  HeldInput held{&other, input, {}};
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.progress = [](void* context, uint64_t, uint64_t) {
    auto* held = static_cast<HeldInput*>(context);
    LexiportExportOptions exportOptions{};
    exportOptions.size = sizeof exportOptions;
    LexiportExportReport report{};
    report.size = sizeof report;
    EXPECT_EQ(ExportToFileEx(*held->other, Host(u"select v from t").c_str(),
                             HostPath(held->input).c_str(), &exportOptions, &report),
              0u);
    EXPECT_EQ(
        ExportToFile(*held->other, Host(u"select v from t").c_str(), HostPath(held->input).c_str()),
        0u);
    held->reports.push_back(report);
    return 0;
  };
  options.progressContext = &held;
  EXPECT_EQ(ImportToDBEx(*db_, Host(u"insert into pairs values (?1, ?2)").c_str(),
                         HostPath(input).c_str(), &options, nullptr),
            LEXIPORT_IMPORTED);
  ASSERT_FALSE(held.reports.empty());
  for (const LexiportExportReport& report : held.reports) {
    EXPECT_EQ(report.status, LEXIPORT_EXPORT_OPEN_FAILED);
    EXPECT_NE(report.osError, 0);
    EXPECT_EQ(report.bytesWritten, 0u);
  }
  EXPECT_EQ(ReadFile(input), text);
  EXPECT_EQ(db_->Value("select count(*) from pairs"), "2");

  // Once the import is over the file is free again.
  EXPECT_EQ(ExportQuery(other, "select v from t", HostPath(input).c_str()).status,
            ExportStatus::Complete);
  EXPECT_EQ(ReadFile(input), "\xEF\xBB\xBFoverwritten\r\n");
}

TEST_F(ExportGuardTest, TheExtendedExportNamesTheRefusal) {
  LexiportExportOptions options{};
  options.size = sizeof options;
  LexiportExportReport report{};
  report.size = sizeof report;
  const auto before = Snapshot();
  EXPECT_EQ(ExportToFileEx(*db_, Host(u"select v from t").c_str(), HostPath(main_).c_str(),
                           &options, &report),
            0u);
  EXPECT_EQ(report.status, LEXIPORT_EXPORT_REFUSED_DATABASE);
  EXPECT_EQ(report.rows, 0u);
  EXPECT_NE(report.message[0], '\0');
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace lexiport::testing
