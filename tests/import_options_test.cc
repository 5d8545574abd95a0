// The import with options and a report: forced encodings, UTF-8 checks, stopping, the rows
// changed, why a file or the database failed, and what each failure leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "import/import_driver.h"
#include "lexiport.h"
#include "platform/platform.h"
#include "support/captured_output.h"
#include "support/test_support.h"
#include "text/text_cursor.h"

namespace lexiport::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using namespace std::string_literals;

constexpr char16_t kThreeColumns[] = u"insert into t values (?1, ?2, ?3)";

class ImportOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Exec("create table t(a, b, c);"); }

  ImportResult Import(std::u16string_view statement, const std::string& bytes,
                      const LexiportImportOptions& options) {
    WriteFile(input_, bytes);
    return ImportPath(statement, options);
  }
  ImportResult ImportPath(std::u16string_view statement, const LexiportImportOptions& options) {
    ImportResult result = 0;
    output_ = CaptureStdoutBytes([&] {
      result = RunImport(db_, Host(statement).c_str(), HostPath(input_).c_str(), options, &report_);
    });
    return result;
  }
  static LexiportImportOptions Options(LexiportEncoding encoding = LEXIPORT_ENCODING_DETECT,
                                       LexiportUtf8Check check = LEXIPORT_UTF8_UNCHECKED,
                                       ImportLayout layout = LEXIPORT_LAYOUT_FLAT) {
    LexiportImportOptions options = DefaultImportOptions(layout);
    options.encoding = encoding;
    options.utf8Check = check;
    return options;
  }
  Rows T() { return db_.Rows("select a, b, c from t order by rowid"); }
  std::string Count() { return db_.Value("select count(*) from t"); }
  void ExpectUntouched() {
    EXPECT_EQ(Count(), "0");
    EXPECT_NE(sqlite3_get_autocommit(db_), 0);
    EXPECT_EQ(report_.rowsChanged, 0);
  }

  TempDir dir_;
  Database db_{(dir_ / "words.db").string()};
  std::filesystem::path input_ = dir_ / "input.txt";
  LexiportImportReport report_{};
  std::string output_;
};

// ASCII text as UTF-16 bytes.
std::string Wide(const std::string& ascii, bool bigEndian) {
  std::string out;
  for (const char c : ascii) out += bigEndian ? "\0"s + c : std::string(1, c) + '\0';
  return out;
}

TEST_F(ImportOptionsTest, ForcedEncodingChoosesTheReadingAndTheLabel) {
  struct EncodingCase {
    const char* name;
    std::string bytes;
    LexiportEncoding encoding;
    const char* label;
    Rows rows;
  };
  const std::vector<EncodingCase> cases = {
      {"detected utf8", "a\tb\r\n", LEXIPORT_ENCODING_DETECT, "utf8", {{"a", "b", ""}}},
      {"utf16be without a mark",
       Wide("a\tb\r\nc", true),
       LEXIPORT_ENCODING_UTF16BE,
       "utf16be",
       {{"a", "b", ""}, {"c", "", ""}}},
      {"utf16be with its mark",
       "\xFE\xFF" + Wide("x y", true),
       LEXIPORT_ENCODING_UTF16BE,
       "utf16bebom",
       {{"x", "y", ""}}},
      // The units 6261 and 0063, which the detection takes for "abc" and a 00: forced, UTF-16.
      {"utf16le the detection misses",
       "\x61\x62\x63\x00"s,
       LEXIPORT_ENCODING_UTF16LE,
       "utf16le",
       {{"\xE6\x89\xA1"
         "c",
         "", ""}}},
      {"utf16le with its mark",
       "\xFF\xFE" + Wide("k=v", false),
       LEXIPORT_ENCODING_UTF16LE,
       "utf16lebom",
       {{"k", "v", ""}}},
      {"utf8 with its mark",
       "\xEF\xBB\xBF"
       "a=b",
       LEXIPORT_ENCODING_UTF8,
       "utf8bom",
       {{"a", "b", ""}}},
      // GBK text that the detection takes for UTF-8 (C4 E3 is no UTF-8 pair, but the window ends
      // inside the sequence): forced, it is converted.
      {"ansi forced", "\xC4\xE3", LEXIPORT_ENCODING_ANSI, "ansi", {{"\xE4\xBD\xA0", "", ""}}},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t");
    ASSERT_EQ(Import(kThreeColumns, c.bytes, Options(c.encoding)), LEXIPORT_IMPORTED);
    EXPECT_STREQ(report_.encoding, c.label);
    EXPECT_EQ(T(), c.rows);
  }
}

TEST_F(ImportOptionsTest, Utf8ChecksCountOrStopAtTheFirstBadLine) {
  const std::string text = "ok\r\n\xC3\x28\r\nfine\xE4\xBD\xA0\r\n\xED\xA0\x80\r\n";
  struct CheckCase {
    LexiportUtf8Check check;
    ImportResult result;
    uint64_t invalid;
    uint64_t first;
    const char* stored;
  };
  const std::vector<CheckCase> cases = {
      {LEXIPORT_UTF8_UNCHECKED, LEXIPORT_IMPORTED, 0, 0, "4"},
      {LEXIPORT_UTF8_COUNT, LEXIPORT_IMPORTED, 2, 2, "4"},
      {LEXIPORT_UTF8_REQUIRE, LEXIPORT_INVALID_TEXT, 1, 2, "0"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.check);
    db_.Exec("delete from t");
    EXPECT_EQ(Import(kThreeColumns, text, Options(LEXIPORT_ENCODING_UTF8, c.check)), c.result);
    EXPECT_EQ(report_.invalidUtf8Lines, c.invalid);
    EXPECT_EQ(report_.firstInvalidUtf8Line, c.first);
    EXPECT_EQ(Count(), c.stored);
  }
  // Converted text is valid UTF-8 whatever it held: what does not convert becomes U+FFFD.
  EXPECT_EQ(Import(kThreeColumns, "\xC4\xE3\r\n\x80\r\n",
                   Options(LEXIPORT_ENCODING_ANSI, LEXIPORT_UTF8_REQUIRE)),
            LEXIPORT_IMPORTED);
  EXPECT_EQ(report_.invalidUtf8Lines, 0u);
}

struct ProgressLog {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  size_t stopAt = 0;  // 1-based call that asks to stop; 0 never
};

int LogProgress(void* context, uint64_t done, uint64_t total) {
  auto* log = static_cast<ProgressLog*>(context);
  log->calls.emplace_back(done, total);
  return log->stopAt != 0 && log->calls.size() >= log->stopAt ? 1 : 0;
}

TEST_F(ImportOptionsTest, ProgressReportsTheBytesAndCanStopTheImport) {
  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < 20000; ++i) text += "w" + std::to_string(i) + "\tx\r\n";
  const uint64_t total = text.size() - 3;
  for (const size_t stopAt : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
    SCOPED_TRACE(stopAt);
    db_.Exec("delete from t");
    ProgressLog log;
    log.stopAt = stopAt;
    LexiportImportOptions options = Options();
    options.progress = LogProgress;
    options.progressContext = &log;
    const ImportResult result = Import(kThreeColumns, text, options);
    if (stopAt == 0) {
      EXPECT_EQ(result, LEXIPORT_IMPORTED);
      EXPECT_EQ(Count(), "20000");
      EXPECT_EQ(report_.rowsChanged, 20000);
      // Every 8192 lines, then once at the end with everything read.
      ASSERT_EQ(log.calls.size(), 3u);
      EXPECT_EQ(log.calls.back(), std::make_pair(total, total));
    } else {
      // The third call is the one at the end: a stop there still rolls everything back.
      EXPECT_EQ(result, LEXIPORT_IMPORT_STOPPED);
      EXPECT_EQ(log.calls.size(), stopAt);
      ExpectUntouched();
    }
    for (size_t i = 0; i < log.calls.size(); ++i) {
      EXPECT_EQ(log.calls[i].second, total);
      if (i > 0) {
        EXPECT_GT(log.calls[i].first, log.calls[i - 1].first);
      }
    }
  }
}

TEST_F(ImportOptionsTest, RowsChangedTellsAnIgnoredInsertFromAStoredOne) {
  db_.Exec("create table u(a primary key, b);");
  EXPECT_EQ(
      Import(u"insert or ignore into u values (?1, ?2)", "a\t1\nb\t2\na\t3\nc\t4\n", Options()),
      LEXIPORT_IMPORTED);
  EXPECT_EQ(report_.recordsExecuted, 4u);
  EXPECT_EQ(report_.rowsChanged, 3);
  // Triggers' changes are not the import's rows... but sqlite3_total_changes64 counts them.
  db_.Exec(
      "create table log(x); create trigger tu after insert on u begin insert into log values (1); "
      "end;");
  EXPECT_EQ(Import(u"insert or ignore into u values (?1, ?2)", "d\t1\n", Options()),
            LEXIPORT_IMPORTED);
  EXPECT_EQ(report_.rowsChanged, 2);
}

// A refusal that ends the transaction (RAISE(ROLLBACK) in a trigger) stops the import at once:
// no later record of the line, or of any line, is run outside of it.
TEST_F(ImportOptionsTest, RefusalThatEndsTheTransactionStopsTheImport) {
  db_.Exec(
      "create trigger stop before insert on t when new.b = 'boom' "
      "begin select raise(rollback, 'no boom here'); end;");
  struct EndCase {
    const char* name;
    std::string text;
    ImportLayout layout;
    std::u16string statement;
  };
  const std::vector<EndCase> cases = {
      {"grouped, middle word", "a\tone\r\nb\tx\tboom\ty\tz\r\nc\tw\r\n", LEXIPORT_LAYOUT_GROUPED,
       u"insert into t values (?1, ?2, ?3)"},
      {"bracketed", "[\"a\",\"x\",\"1\"]\r\n[\"b\",\"boom\",\"2\"]\r\n[\"c\",\"y\",\"3\"]\r\n",
       LEXIPORT_LAYOUT_BRACKETED, u"insert into t values (?1, ?2, ?3)"},
      {"flat", "a\tx\r\nb\tboom\r\nc\ty\r\n", LEXIPORT_LAYOUT_FLAT, kThreeColumns},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Import(c.statement, c.text,
                     Options(LEXIPORT_ENCODING_DETECT, LEXIPORT_UTF8_UNCHECKED, c.layout)),
              LEXIPORT_DATABASE_FAILED);
    ExpectUntouched();
    EXPECT_EQ(report_.failureCode, SQLITE_CONSTRAINT_TRIGGER);
    EXPECT_STREQ(report_.failureMessage, "no boom here");
    EXPECT_EQ(report_.recordsRefused, 1u);
  }
}

// A value past the connection's length limit fails its bind: that record is refused with SQLite's
// message, the others are stored.
TEST_F(ImportOptionsTest, BindThatFailsRefusesItsRecordOnly) {
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 100);
  const std::string big(200, 'x');
  struct BindCase {
    const char* name;
    std::string text;
    ImportLayout layout;
    std::u16string statement;
    uint64_t refused;
    Rows rows;
  };
  const std::vector<BindCase> cases = {
      {"flat",
       "a\tb\r\n" + big + "\tc\r\nd\te\r\n",
       LEXIPORT_LAYOUT_FLAT,
       kThreeColumns,
       1,
       {{"a", "b", ""}, {"d", "e", ""}}},
      {"grouped code",
       big + "\tw1\tw2\r\nk\tv\r\n",
       LEXIPORT_LAYOUT_GROUPED,
       kThreeColumns,
       2,
       {{"k", "v", "1"}}},
      {"grouped word",
       "k\tw1\t" + big + "\tw3\r\n",
       LEXIPORT_LAYOUT_GROUPED,
       kThreeColumns,
       1,
       {{"k", "w1", "3"}, {"k", "w3", "1"}}},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.name);
    db_.Exec("delete from t");
    EXPECT_EQ(Import(c.statement, c.text,
                     Options(LEXIPORT_ENCODING_DETECT, LEXIPORT_UTF8_UNCHECKED, c.layout)),
              LEXIPORT_IMPORTED);
    EXPECT_EQ(report_.recordsRefused, c.refused);
    EXPECT_STREQ(report_.firstRefusalMessage, "string or blob too big");
    EXPECT_EQ(db_.Rows("select a, b, c from t order by rowid"), c.rows);
  }
}

TEST_F(ImportOptionsTest, StatementTextWithoutAStatement) {
  struct NoStatementCase {
    const char* name;
    std::u16string statement;
    std::string text;
    ImportResult result;
  };
  const std::vector<NoStatementCase> cases = {
      {"comment, lines", u"-- nothing to run", "a\tb\r\n", LEXIPORT_DATABASE_FAILED},
      {"blanks, lines", u"   ", "a\r\n", LEXIPORT_DATABASE_FAILED},
      {"comment, no line", u"/* nothing */", "\r\n", LEXIPORT_NO_LINE},
      {"blanks, only a mark", u" ", "\xEF\xBB\xBF", LEXIPORT_NO_LINE},
  };
  for (const NoStatementCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Import(c.statement, c.text, Options()), c.result);
    ExpectUntouched();
  }
}

// The message of the failure that stopped the import is SQLite's, kept before the rollback.
TEST_F(ImportOptionsTest, FailureThatStopsTheImportKeepsSqlitesMessage) {
  WriteFile(input_, "a\tb\r\nc\td\r\n");
  {
    Database other((dir_ / "words.db").string());
    other.Exec("begin immediate");
    EXPECT_EQ(ImportPath(kThreeColumns, Options()), LEXIPORT_DATABASE_FAILED);
    EXPECT_EQ(report_.failureCode & 0xFF, SQLITE_BUSY);
    EXPECT_STREQ(report_.failureMessage, "database is locked");
    other.Exec("rollback");
  }
  ExpectUntouched();
  // A commit that fails: a deferred foreign key left broken.
  db_.Exec(
      "pragma foreign_keys = on; create table p(id primary key);"
      "create table c(x references p(id) deferrable initially deferred);");
  EXPECT_EQ(ImportPath(u"insert into c values (?1)", Options()), LEXIPORT_DATABASE_FAILED);
  EXPECT_EQ(report_.failureCode, SQLITE_CONSTRAINT_FOREIGNKEY);
  EXPECT_STREQ(report_.failureMessage, "FOREIGN KEY constraint failed");
  EXPECT_EQ(db_.Value("select count(*) from c"), "0");
  // A statement that does not compile, and a transaction already open.
  EXPECT_EQ(ImportPath(u"insert into nowhere values (?1)", Options()), LEXIPORT_DATABASE_FAILED);
  EXPECT_STREQ(report_.failureMessage, "no such table: nowhere");
  db_.Exec("begin");
  EXPECT_EQ(ImportPath(kThreeColumns, Options()), LEXIPORT_DATABASE_FAILED);
  EXPECT_STREQ(report_.failureMessage, "cannot start a transaction within a transaction");
  db_.Exec("rollback");
}

TEST_F(ImportOptionsTest, FileFailuresSayWhy) {
  std::filesystem::create_directory(dir_ / "folder");
  struct FileCase {
    const char* name;
    std::filesystem::path path;
    LexiportFileError error;
  };
  WriteFile(dir_ / "empty.txt", "");
  const std::vector<FileCase> cases = {
      {"missing", dir_ / "missing.txt", LEXIPORT_FILE_MISSING},
      {"folder", dir_ / "folder", LEXIPORT_FILE_IS_FOLDER},
      {"empty", dir_ / "empty.txt", LEXIPORT_FILE_EMPTY},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImportResult result = 0;
    output_ = CaptureStdoutBytes([&] {
      result = RunImport(db_, Host(kThreeColumns).c_str(), HostPath(c.path).c_str(), Options(),
                         &report_);
    });
    EXPECT_EQ(result, LEXIPORT_FILE_FAILED);
    EXPECT_EQ(report_.fileError, c.error);
    EXPECT_FALSE(output_.empty());
    ExpectUntouched();
  }
}

// The reads after the open fail in turn: the first window, the identity at the end.
TEST_F(ImportOptionsTest, ReadThatFailsDuringTheImportRollsBack) {
  if (!platform::FailOsCallAfter(0, 0)) GTEST_SKIP() << "built without the failure countdown";
#if defined(_WIN32)
  // CreateFileW, GetFileInformationByHandle, CreateFileMappingW, MapViewOfFile, then the identity.
  const std::vector<std::pair<int, int32_t>> calls = {{5, ERROR_NOT_READY}};
#else
  // open, fstat, fcntl, pread of the head; then the first window and the identity at the end.
  const std::vector<std::pair<int, int32_t>> calls = {{5, EIO}, {6, ESTALE}};
#endif
  WriteFile(input_, "a\tb\r\nc\td\r\n");
  for (const auto& [call, error] : calls) {
    SCOPED_TRACE(call);
    platform::FailOsCallAfter(call, error);
    EXPECT_EQ(ImportPath(kThreeColumns, Options()), LEXIPORT_FILE_FAILED);
    platform::FailOsCallAfter(0, 0);
    EXPECT_EQ(report_.fileError, LEXIPORT_FILE_READ_FAILED);
    EXPECT_EQ(report_.osError, error);
    EXPECT_EQ(output_, "");
    ExpectUntouched();
  }
  EXPECT_EQ(ImportPath(kThreeColumns, Options()), LEXIPORT_IMPORTED);
}

// Another program changes the input while the import runs. On Linux the change is seen (a short
// read, or the identity at the end) and nothing is stored; on Windows the change is refused.
enum class Change { TruncateToZero, TruncateToHalf, Grow, OverwriteInPlace };

struct ChangeRun {
  std::filesystem::path path;
  Change change;
  uint64_t size;
  bool done = false;
  bool refused = false;
};

#if !defined(_WIN32)
// In a child process, so that the change comes from another program.
int ChangeFromAnotherProcess(void* context, uint64_t, uint64_t) {
  auto* run = static_cast<ChangeRun*>(context);
  if (run->done) return 0;
  run->done = true;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(run->path.c_str(), O_WRONLY | O_APPEND * (run->change == Change::Grow));
    bool ok = fd >= 0;
    switch (run->change) {
      case Change::TruncateToZero:
        ok = ok && ::ftruncate(fd, 0) == 0;
        break;
      case Change::TruncateToHalf:
        ok = ok && ::ftruncate(fd, static_cast<off_t>(run->size / 2)) == 0;
        break;
      case Change::Grow:
        ok = ok && ::write(fd, "more\tlines\n", 11) == 11;
        break;
      case Change::OverwriteInPlace:
        ok = ok && ::pwrite(fd, "X", 1, 0) == 1;
        break;
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  run->refused = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return 0;
}
#else
int ChangeFromAnotherProcess(void* context, uint64_t, uint64_t) {
  auto* run = static_cast<ChangeRun*>(context);
  if (run->done) return 0;
  run->done = true;
  // Another handle, as another program would open it: share mode 0 refuses every writer.
  HANDLE other =
      ::CreateFileW(run->path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  run->refused = other == INVALID_HANDLE_VALUE;
  if (!run->refused) ::CloseHandle(other);
  return 0;
}
#endif

TEST_F(ImportOptionsTest, InputChangedDuringTheImportIsNeverCommitted) {
  // Larger than one window, so that a cut file is also met by a read that comes back short.
  std::string text;
  for (int i = 0; text.size() < lexiport::kWindowBytes + lexiport::kWindowBytes / 4; ++i) {
    text += "word" + std::to_string(i) + "\tvalue\n";
  }
  for (const Change change :
       {Change::TruncateToZero, Change::TruncateToHalf, Change::Grow, Change::OverwriteInPlace}) {
    SCOPED_TRACE(static_cast<int>(change));
    WriteFile(input_, text);
#if !defined(_WIN32)
    // A modification time well before the change, whatever the clock's grain.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, input_.c_str(), old, 0), 0);
#endif
    ChangeRun run{input_, change, text.size()};
    LexiportImportOptions options = Options();
    options.progress = ChangeFromAnotherProcess;
    options.progressContext = &run;
    const ImportResult result = ImportPath(kThreeColumns, options);
    ASSERT_TRUE(run.done);
    if (testing::kWindows) {
      EXPECT_TRUE(run.refused);
      EXPECT_EQ(result, LEXIPORT_IMPORTED);
      db_.Exec("delete from t");
    } else {
      EXPECT_FALSE(run.refused);
      EXPECT_EQ(result, LEXIPORT_FILE_FAILED);
      EXPECT_EQ(report_.fileError, LEXIPORT_FILE_CHANGED);
      ExpectUntouched();
    }
    EXPECT_EQ(db_.Value("pragma integrity_check"), "ok");
  }
}

}  // namespace
}  // namespace lexiport::testing
