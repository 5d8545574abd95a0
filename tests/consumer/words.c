/* words.c - a host: imports words.txt into words.db, then exports its words to out.txt. */
#include <sqlite3.h>
#include <uchar.h>
#include "lexiport.h"

/* Runs one import and one export on the same connection and exits with 0 only if the import
   succeeded and at least one row came out. Rows from earlier runs stay in words.db and are
   exported too. */
int main(void) {
  sqlite3* db;
  sqlite3_open("words.db", &db);
  sqlite3_exec(db, "create table if not exists pinyin(code, word, weight, initials)", 0, 0, 0);
  ImportResult result =
      ImportToDB(db, (const LexiportChar*)u"insert into 'pinyin' values (?1, ?2, ?3, ?4)",
                 (const LexiportChar*)u"words.txt", LEXIPORT_LAYOUT_FLAT);
  uint64_t rows =
      ExportToFile(db, (const LexiportChar*)u"select code || char(9) || word from pinyin",
                   (const LexiportChar*)u"out.txt");
  sqlite3_close(db);
  return result == LEXIPORT_IMPORTED && rows > 0 ? 0 : 1;
}
