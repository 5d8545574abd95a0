/* The public header from C: every exported function called with C types, through the shared
   library, as a C host without u"" literals would call them. */
#include <stdio.h>
#include <string.h>

#include <sqlite3.h>

#include "lexiport.h"

/* Both counters are changed only by CHECK. main derives the passes as checks - failures and
   returns 1 when failures is not 0. */
static int failures = 0;
static int checks = 0;

/* A failed check is printed and counted but does not leave the function, so later checks still
   run, even those that depend on its result. The condition is evaluated once, which matters
   because several callers put the import or export call itself inside it. The do/while (0) makes
   the macro a single statement. */
#define CHECK(condition, what)                                        \
  do {                                                                \
    ++checks;                                                         \
    if (!(condition)) {                                               \
      ++failures;                                                     \
      fprintf(stderr, "c_interface_test:%d: %s\n", __LINE__, (what)); \
    }                                                                 \
  } while (0)

/* Host text from ASCII. */
static void ToHost(const char* ascii, LexiportChar* out) {
  /* Widens byte by byte, so only ASCII comes out as the right text. The assignment happens before
     the test, so the terminating zero is copied too. Nothing bounds the output: the caller's array
     needs room for the text plus one element. */
  while ((*out++ = (LexiportChar)(unsigned char)*ascii++) != 0) {
  }
}

static int WriteBytes(const char* path, const char* bytes, size_t length) {
  /* Binary mode keeps "\r\n" as two bytes on every platform; the byte counts checked later rely on
     that. */
  FILE* file = fopen(path, "wb");
  size_t written;
  if (file == NULL) return 0;
  written = fwrite(bytes, 1, length, file);
  /* fclose comes first in the condition so the file is closed even after a short write, and so an
     error while flushing buffered bytes also counts as failure. */
  return fclose(file) == 0 && written == length;
}

/* Returns 0 for a file that cannot be opened as well as for an empty one, and cuts a longer file
   at capacity. */
static size_t ReadBytes(const char* path, char* out, size_t capacity) {
  FILE* file = fopen(path, "rb");
  size_t length;
  if (file == NULL) return 0;
  length = fread(out, 1, capacity, file);
  fclose(file);
  return length;
}

static long long Count(sqlite3* db, const char* table) {
  /* A table name cannot be a bound parameter, so it is formatted into the SQL; the buffer suits
     short, fixed names only. */
  char sql[64];
  sqlite3_stmt* statement = NULL;
  /* Stays -1 if preparing or stepping fails, so an error cannot pass for an empty table. */
  long long count = -1;
  snprintf(sql, sizeof sql, "select count(*) from %s", table);
  if (sqlite3_prepare_v2(db, sql, -1, &statement, NULL) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return count;
}

/* Travels through progressContext to OnProgress, letting a test see how often it was called and
   with which last values. */
struct Calls {
  int count;
  int stopAt; /* the call that answers "stop"; 0 for never */
  uint64_t lastDone;
  uint64_t lastTotal;
};

static int OnProgress(void* context, uint64_t done, uint64_t total) {
  struct Calls* calls = (struct Calls*)context;
  calls->lastDone = done;
  calls->lastTotal = total;
  /* Nonzero asks for a stop. The count is incremented before the comparison, so it is at least 1
     and a stopAt of 0 never matches, while 1 matches the first call. */
  return ++calls->count == calls->stopAt;
}

static const char kInput[] = "c_interface_input.txt";
static const char kOutput[] = "c_interface_output.txt";
/* 32 bytes in two lines: 6 + 1 + 6 + 2 = 15, then 8 + 1 + 6 + 2 = 17. There is no weight column
   and no byte order mark. */
static const char kWords[] =
    "ni'hao\t\xE4\xBD\xA0\xE5\xA5\xBD\r\nzai'jian\t\xE5\x86\x8D\xE8\xA7\x81\r\n";

/* The four original functions: one import, one export, the exact bytes. */
static void OriginalInterface(sqlite3* db, const LexiportChar* inputPath,
                              const LexiportChar* outputPath) {
  LexiportChar statement[128], query[128];
  char content[64] = {0};
  size_t length;
  ToHost("insert into 'pinyin' values (?1, ?2, ?3, ?4)", statement);
  /* Joins both values into one column, so each row gives one line; rowid order keeps the lines in
     the order of insertion. */
  ToHost("select initials || '=' || weight from pinyin order by rowid", query);
  CHECK(ImportToDB(db, statement, inputPath, LEXIPORT_LAYOUT_FLAT) == LEXIPORT_IMPORTED,
        "ImportToDB imports");
  CHECK(ExportToFile(db, query, outputPath) == 2, "ExportToFile writes two rows");
  length = ReadBytes(kOutput, content, sizeof content - 1);
  /* 23 is the 3-byte mark plus two lines of 10 bytes. The input has no weights, so 5000 is what
     the import supplies. */
  CHECK(length == 23 && memcmp(content, "\xEF\xBB\xBFn'h=5000\r\nz'j=5000\r\n", 23) == 0,
        "the exported file holds the two lines");
}

static void ExtendedImport(sqlite3* db, const LexiportChar* inputPath) {
  LexiportChar statement[128];
  LexiportImportOptions options;
  LexiportImportReport report;
  struct Calls calls = {0, 0, 0, 0};
  ToHost("insert or ignore into 'pinyin' values (?1, ?2, ?3, ?4)", statement);

  /* Zeroing first leaves every option not named below at 0; size must then be set, as the memset
     clears it too. */
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.layout = LEXIPORT_LAYOUT_FLAT;
  options.encoding = LEXIPORT_ENCODING_UTF8;
  options.utf8Check = LEXIPORT_UTF8_COUNT;
  options.progress = OnProgress;
  options.progressContext = &calls;
  memset(&report, 0, sizeof report);
  report.size = sizeof report;
  /* The two rows are there already: two executions, nothing changed. */
  CHECK(ImportToDBEx(db, statement, inputPath, &options, &report) == LEXIPORT_IMPORTED,
        "ImportToDBEx imports");
  CHECK(report.size == sizeof report, "the report keeps its size");
  CHECK(strcmp(report.encoding, "utf8") == 0, "the report names the encoding");
  /* Executions count even when the unique(code, word) constraint makes SQLite ignore the row,
     hence 2 here and 0 for rowsChanged. */
  CHECK(report.linesRead == 2 && report.recordsExecuted == 2, "two lines, two executions");
  CHECK(report.rowsChanged == 0, "insert or ignore changed no row");
  CHECK(report.invalidUtf8Lines == 0, "every line is UTF-8");
  CHECK(
      calls.count == 1 && calls.lastDone == calls.lastTotal && calls.lastTotal == sizeof kWords - 1,
      "one progress report at the end, with the text's bytes");

  /* Without this reset the count would go from 1 to 2 and never equal stopAt. */
  calls.count = 0;
  calls.stopAt = 1;
  /* The appended 'x' makes new codes such as ni'haox, so the unique constraint cannot reject them.
     A count still at 2 therefore shows the rollback, not a conflict. */
  ToHost("insert into 'pinyin' values (?1 || 'x', ?2, ?3, ?4)", statement);
  CHECK(ImportToDBEx(db, statement, inputPath, &options, &report) == LEXIPORT_IMPORT_STOPPED,
        "a stop request stops the import");
  CHECK(Count(db, "pinyin") == 2, "the stopped import was rolled back");

  options.encoding = LEXIPORT_ENCODING_GB18030 + 1;
  CHECK(ImportToDBEx(db, statement, inputPath, &options, &report) == LEXIPORT_BAD_OPTIONS,
        "an unknown encoding is refused");
  CHECK(ImportToDBEx(db, statement, inputPath, NULL, NULL) == LEXIPORT_BAD_OPTIONS,
        "options are required");
}

static void ExtendedExport(sqlite3* db, const LexiportChar* outputPath) {
  LexiportChar query[128];
  LexiportExportOptions options;
  LexiportExportReport report;
  struct Calls calls = {0, 0, 0, 0};
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.progress = OnProgress;
  options.progressContext = &calls;
  memset(&report, 0, sizeof report);
  report.size = sizeof report;

  ToHost("select code from pinyin order by rowid", query);
  CHECK(ExportToFileEx(db, query, outputPath, &options, &report) == 2, "ExportToFileEx writes");
  CHECK(report.status == LEXIPORT_EXPORT_COMPLETE && report.rows == 2, "complete, two rows");
  /* 3 + 8 + 10 = 21 bytes: the mark, then each code with its "\r\n". */
  CHECK(report.bytesWritten == 3 + strlen("ni'hao\r\nzai'jian\r\n"), "the bytes written");
  /* For an export, done counts rows and total is 0, unlike the import, which reports bytes for
     both. */
  CHECK(calls.count == 1 && calls.lastDone == 2 && calls.lastTotal == 0,
        "one progress report with the rows");

  /* Reuses the report from the successful export, so the checks below also show that its old
     status is replaced. */
  ToHost("select code from nowhere", query);
  CHECK(ExportToFileEx(db, query, outputPath, &options, &report) == 0, "a bad query exports 0");
  CHECK(report.status == LEXIPORT_EXPORT_QUERY_INVALID, "the status names the query");
  /* The low byte is SQLite's primary result code; masking accepts an extended code as well. */
  CHECK((report.sqliteCode & 0xFF) == SQLITE_ERROR, "SQLite's code");
  CHECK(strstr(report.message, "no such table") != NULL, "SQLite's message");
}

static void Inspection(const LexiportChar* inputPath) {
  LexiportTextInfo info;
  LexiportChar missing[64];
  memset(&info, 0, sizeof info);
  info.size = sizeof info;
  CHECK(InspectTextFile(inputPath, LEXIPORT_ENCODING_DETECT, &info) == LEXIPORT_FILE_OK,
        "InspectTextFile reads the file");
  CHECK(strcmp(info.encoding, "utf8") == 0 && info.kind == LEXIPORT_TEXT_UTF8, "UTF-8");
  CHECK(info.byteOrderMark == 0 && info.separator == '\t', "no mark, tab separator");
  /* Length is in bytes without the line ending: 8 + 1 + 6 = 15 for the second line against 13 for
     the first. Line numbers start at 1. */
  CHECK(info.lineCount == 2 && info.longestLine == 15 && info.longestLineNumber == 2,
        "two lines, the second the longest");
  CHECK(info.fileBytes == sizeof kWords - 1 && info.invalidUtf8Lines == 0, "size and validity");
  CHECK(info.ansiCodePage != 0, "a code page for ANSI text");

  ToHost("c_interface_missing.txt", missing);
  CHECK(InspectTextFile(missing, LEXIPORT_ENCODING_DETECT, &info) == LEXIPORT_FILE_MISSING,
        "a missing file is missing");
  CHECK(info.fileError == LEXIPORT_FILE_MISSING && info.osError != 0, "with the system's error");
}

int main(void) {
  LexiportChar inputPath[64], outputPath[64];
  sqlite3* db = NULL;

  /* The - 1 leaves out the string's terminating zero, which would otherwise end up in the file. */
  if (!WriteBytes(kInput, kWords, sizeof kWords - 1)) {
    fputs("c_interface_test: cannot write the input\n", stderr);
    return 1;
  }
  ToHost(kInput, inputPath);
  ToHost(kOutput, outputPath);
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_exec(db, "create table pinyin(code, word, weight, initials, unique(code, word))",
                   NULL, NULL, NULL) != SQLITE_OK) {
    fputs("c_interface_test: cannot make the database\n", stderr);
    return 1;
  }
  /* The order matters: this call inserts the two rows that ExtendedImport expects as duplicates
     and ExtendedExport expects to write. Inspection needs only the input file, so both files are
     removed last. */
  OriginalInterface(db, inputPath, outputPath);
  ExtendedImport(db, inputPath);
  ExtendedExport(db, outputPath);
  Inspection(inputPath);
  sqlite3_close(db);
  remove(kInput);
  remove(kOutput);
  printf("%d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
