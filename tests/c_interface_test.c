/* The public header from C: the exported functions called with C types, an import and an export. */
#include <stdio.h>
#include <string.h>

#include <sqlite3.h>

#include "lexiport.h"

/* Host text from ASCII, as a C host without u"" literals would make it. */
static void ToHost(const char* ascii, LexiportChar* out) {
  while ((*out++ = (LexiportChar)(unsigned char)*ascii++) != 0) {
  }
}

static int Fail(const char* what) {
  fprintf(stderr, "c_interface_test: %s\n", what);
  return 1;
}

int main(void) {
  const char* input = "c_interface_input.txt";
  const char* output = "c_interface_output.txt";
  LexiportChar statement[128], query[128], inputPath[64], outputPath[64];
  sqlite3* db = NULL;
  FILE* file = fopen(input, "wb");
  char content[64] = {0};
  size_t length = 0;
  ImportResult result;
  uint64_t rows;

  if (file == NULL) return Fail("cannot write the input");
  fputs("ni'hao\t\xE4\xBD\xA0\xE5\xA5\xBD\r\nzai'jian\t\xE5\x86\x8D\xE8\xA7\x81\r\n", file);
  fclose(file);
  ToHost("insert into 'pinyin' values (?1, ?2, ?3, ?4)", statement);
  ToHost("select initials || '=' || weight from pinyin order by rowid", query);
  ToHost(input, inputPath);
  ToHost(output, outputPath);

  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return Fail("cannot open a database");
  sqlite3_exec(db, "create table pinyin(code, word, weight, initials)", NULL, NULL, NULL);
  result = ImportToDB(db, statement, inputPath, (ImportLayout)0);
  if (result != 0) return Fail("ImportToDB did not return 0");
  rows = ExportToFile(db, query, outputPath);
  sqlite3_close(db);
  if (rows != 2) return Fail("ExportToFile did not write two rows");

  file = fopen(output, "rb");
  if (file == NULL) return Fail("no output file");
  length = fread(content, 1, sizeof content - 1, file);
  fclose(file);
  remove(input);
  remove(output);
  if (length != 23 || memcmp(content, "\xEF\xBB\xBFn'h=5000\r\nz'j=5000\r\n", 23) != 0) {
    return Fail("the output file is not as expected");
  }
  puts("1 passed, 0 failed");
  return 0;
}
