// ExportToFile: the exact bytes of the output file, the batches, and every way an export can fail.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "export/query_export.h"
#include "lexiport.h"
#include "support/test_support.h"

namespace lexiport::testing {
namespace {

// Pins down what an export writes, what it returns and which steps it has taken when it fails. The
// tests run a query against an in-process SQLite table and compare the whole file with this mark
// plus the expected lines. ExportToFile returns 0 both for a failure and for a query without rows,
// so tests that must tell these apart call ExportQuery and read its status. Together the failure
// tests fix an order: compile the query, open the output, then run the first step.
constexpr char kBom[] = "\xEF\xBB\xBF";

class ExportTest : public ::testing::Test {
 protected:
  // Only the path is set here; the file does not exist until a test writes it or an export creates
  // it.
  void SetUp() override {
    db_.Exec("create table t(id integer primary key, v, w);");
    output_ = dir_ / "out.txt";
  }
  uint64_t Export(std::u16string_view query) {
    return ExportToFile(db_, Host(query).c_str(), HostPath(output_).c_str());
  }
  std::string Output() const { return ReadFile(output_); }

  TempDir dir_;
  Database db_;
  std::filesystem::path output_;
};

// The rows field is the expected return value, which can differ from the number of lines: a value
// with a line feed inside is one row but two lines.
struct ExportCase {
  const char* name;
  std::u16string_view query;
  uint64_t rows;
  std::string lines;  // what follows the byte-order mark
};

TEST_F(ExportTest, WritesColumnZeroOfEveryRowAsOneCrLfLine) {
  // Queries with nothing to run still create a file that holds just the mark. The blob's expected
  // bytes are split before "A" because it would otherwise be read as a hex digit of \xFF.
  const ExportCase cases[] = {
      {"no row", u"select 1 where 0", 0, ""},
      {"empty query text", u"", 0, ""},
      {"only white space", u"  \n ", 0, ""},
      {"only a comment", u"-- nothing here", 0, ""},
      {"text", u"select 'ni''hao'", 1, "ni'hao\r\n"},
      {"Chinese text unchanged", u"select '你好'", 1, "\xE4\xBD\xA0\xE5\xA5\xBD\r\n"},
      {"LF inside a value becomes CR LF", u"select 'a' || char(10) || 'b'", 1, "a\r\nb\r\n"},
      {"a lone CR stays", u"select 'a' || char(13) || 'b'", 1, "a\rb\r\n"},
      {"empty text", u"select ''", 1, "\r\n"},
      {"integer", u"select 42", 1, "42\r\n"},
      {"real", u"select 1.5", 1, "1.5\r\n"},
      {"blob bytes raw", u"select x'80ff41'", 1,
       "\x80\xFF"
       "A\r\n"},
      {"value cut at its first NUL", u"select cast(x'61006263' as text)", 1, "a\r\n"},
      {"SQL NULL is an empty line, counted", u"select null", 1, "\r\n"},
      {"columns after the first are not read", u"select 'a', 'b', 'c'", 1, "a\r\n"},
      {"only the first of two statements runs", u"select 'a'; select 'b'", 1, "a\r\n"},
      {"rows in the statement's order",
       u"select v from (select 'x' as v union all select 'y' union all select 'z')", 3,
       "x\r\ny\r\nz\r\n"},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Several neighbouring cases expect the same bytes, so a file left by the case before could
    // hide an export that wrote nothing.
    std::filesystem::remove(output_);
    EXPECT_EQ(Export(c.query), c.rows);
    EXPECT_EQ(Output(), kBom + c.lines);
  }
}

TEST_F(ExportTest, StatementWithoutRowsRunsOnceAndLeavesOnlyTheMark) {
  db_.Exec("insert into t(v) values ('old');");
  // The statement returns no rows, so 0 is the correct count here and not a sign of failure; the
  // changed value proves that it ran.
  EXPECT_EQ(Export(u"update t set v = 'new'"), 0u);
  EXPECT_EQ(Output(), kBom);
  EXPECT_EQ(db_.Value("select v from t"), "new");
}

TEST_F(ExportTest, BatchBoundariesDoNotShowInTheFile) {
  // A batch is 10000 rows. The counts cover one row short of a batch, exactly one, one row over,
  // and two full batches with a half-filled third.
  for (const int rows : {9999, 10000, 10001, 25000}) {
    SCOPED_TRACE(rows);
    db_.Exec("delete from t;");
    // The recursive query produces 1 up to the row count, so each id matches the number in its
    // text and the expected file can be built by a plain loop.
    db_.Exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
             std::to_string(rows) + ") insert into t(id, v) select i, 'row' || i from n;");
    std::string expected = kBom;
    for (int i = 1; i <= rows; ++i) expected += "row" + std::to_string(i) + "\r\n";
    EXPECT_EQ(Export(u"select v from t order by id"), static_cast<uint64_t>(rows));
    EXPECT_EQ(Output(), expected);
  }
}

TEST_F(ExportTest, TruncatesALongerExistingFile) {
  // The new content is only 6 bytes, so any of the 5000 old ones left behind would show after it.
  WriteFile(output_, std::string(5000, 'x'));
  EXPECT_EQ(Export(u"select 'a'"), 1u);
  EXPECT_EQ(Output(), std::string(kBom) + "a\r\n");
}

TEST_F(ExportTest, QueryThatDoesNotCompileTouchesNoFile) {
  WriteFile(output_, "keep me");
  // The query is compiled before the output is opened, so a syntax error neither truncates an
  // existing file nor creates a new one.
  EXPECT_EQ(Export(u"select from where"), 0u);
  EXPECT_EQ(Output(), "keep me");

  const auto missing = dir_ / "never.txt";
  EXPECT_EQ(ExportToFile(db_, Host(u"selec 1").c_str(), HostPath(missing).c_str()), 0u);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ExportTest, OutputThatCannotBeCreatedGivesZeroAndLeavesTheQueryUnrun) {
  db_.Exec("insert into t(v) values ('a');");
  const auto path = dir_ / "no-such-folder" / "out.txt";
  // With "returning" the update yields rows like a select. The unchanged value shows that the
  // output is opened before the first step, so a bad path costs the host no data.
  EXPECT_EQ(ExportToFile(db_, Host(u"update t set v = 'changed' returning v").c_str(),
                         HostPath(path).c_str()),
            0u);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(db_.Value("select v from t"), "a");
}

TEST_F(ExportTest, QueryFailingMidwayKeepsItsRowsButIsNoSuccess) {
  db_.Exec("insert into t(id, v) values (1, 'a'), (2, 'b'), (3, 'c');");
  // abs() of the smallest integer fails with an integer overflow, here at the third row.
  const auto query =
      u"select case when id < 3 then v else abs(-9223372036854775807 - 1) end from t order by id";
  // Rows 1 and 2 are already in the file when the third step fails. The return value is still 0,
  // so a caller cannot take the partial file for a full export.
  EXPECT_EQ(Export(query), 0u);
  EXPECT_EQ(Output(), std::string(kBom) + "a\r\nb\r\n");

  const ExportOutcome outcome = ExportQuery(db_,
                                            "select case when id < 3 then v else "
                                            "abs(-9223372036854775807 - 1) end from t order by id",
                                            HostPath(output_).c_str());
  EXPECT_EQ(outcome.status, ExportStatus::StepFailed);
  // Unlike ExportToFile, the outcome keeps the count of rows written before the failure.
  EXPECT_EQ(outcome.rows, 2u);
}

#if !defined(_WIN32)
TEST_F(ExportTest, FullDiskGivesZero) {
  // This device opens normally but fails each write for lack of space, which separates write
  // errors from open errors.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  db_.Exec(
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 30000) "
      "insert into t(id, v) select i, 'row' || i from n;");
  const ExportOutcome outcome = ExportQuery(db_, "select v from t", HostPath("/dev/full").c_str());
  EXPECT_EQ(outcome.status, ExportStatus::WriteFailed);
  EXPECT_EQ(ExportToFile(db_, Host(u"select v from t").c_str(), HostPath("/dev/full").c_str()), 0u);
  // One short row must fail as well, so the error has to be noticed even when the output is only a
  // few bytes.
  EXPECT_EQ(ExportToFile(db_, Host(u"select 'a'").c_str(), HostPath("/dev/full").c_str()), 0u);
}
#endif

TEST_F(ExportTest, NullArgumentsGiveZeroAndTouchNothing) {
  const HostString query = Host(u"select 'a'");
  const HostString path = HostPath(output_);
  EXPECT_EQ(ExportToFile(nullptr, query.c_str(), path.c_str()), 0u);
  EXPECT_EQ(ExportToFile(db_, nullptr, path.c_str()), 0u);
  EXPECT_EQ(ExportToFile(db_, query.c_str(), nullptr), 0u);
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(ExportTest, RunsInTheHostsOpenTransaction) {
  db_.Exec("begin; insert into t(v) values ('uncommitted');");
  // The export runs on the host's own connection, which is why it sees a row that is not committed
  // yet.
  EXPECT_EQ(Export(u"select v from t"), 1u);
  EXPECT_EQ(Output(), std::string(kBom) + "uncommitted\r\n");
  // SQLite reports 0 here while a transaction is open; a commit or rollback inside the export
  // would turn it to 1.
  EXPECT_EQ(sqlite3_get_autocommit(db_), 0) << "the export must not end the host's transaction";
  db_.Exec("rollback;");
}

TEST_F(ExportTest, ProgressIsReportedPerBatch) {
  db_.Exec(
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 25000) "
      "insert into t(id, v) select i, i from n;");
  std::vector<uint64_t> seen;
  const ExportOutcome outcome = ExportQuery(
      db_, "select v from t", HostPath(output_).c_str(),
      [](void* context, uint64_t rows, uint64_t /*total*/) {
        // The callback is a plain function pointer and cannot capture, so the vector arrives
        // through the context argument. Returning 0 lets the export go on.
        static_cast<std::vector<uint64_t>*>(context)->push_back(rows);
        return 0;
      },
      &seen);
  EXPECT_EQ(outcome.status, ExportStatus::Complete);
  EXPECT_EQ(outcome.bytesWritten, std::filesystem::file_size(output_));
  // Each report carries the running total, not the batch size, and the last 5000 rows get a report
  // although they do not fill a batch.
  EXPECT_EQ(seen, (std::vector<uint64_t>{10000, 20000, 25000}));
}

}  // namespace
}  // namespace lexiport::testing
