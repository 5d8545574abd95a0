// A C++ host of lexiport: the exported CQuill operators, a grouped import and an export, and a
// missing input file; prints what each call returned.
#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "lexiport.h"

#if defined(_WIN32)
// The prefix pastes onto the first literal alone, and C++ gives it to the adjacent literals that
// follow, so a query split over two strings still becomes one wide or UTF-16 string.
#define HOST_TEXT(text) L##text
#else
#define HOST_TEXT(text) u##text
#endif

// Only a failed sqlite3_open changes the exit code. The later calls report through the printed
// lines, so a failed import still ends with 0.
int main() {
  CQuill first;
  CQuill second;
  const bool copyReturnsSelf = &(first = second) == &first;
  const bool moveReturnsSelf = &(first = std::move(second)) == &first;
  std::printf("assignments return the object: %s\n",
              copyReturnsSelf && moveReturnsSelf ? "yes" : "no");

  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 2;
  sqlite3_exec(db, "create table pinyin(code, word, weight, initials)", nullptr, nullptr, nullptr);
  const ImportResult imported =
      ImportToDB(db, HOST_TEXT("insert into 'pinyin' values (?1, ?2, ?3, ?4)"),
                 HOST_TEXT("grouped.txt"), LEXIPORT_LAYOUT_GROUPED);
  std::printf("grouped import: %" PRId64 "\n", imported);
  const ImportResult missing =
      ImportToDB(db, HOST_TEXT("insert into 'pinyin' values (?1, ?2, ?3, ?4)"),
                 HOST_TEXT("no-such-file.txt"), LEXIPORT_LAYOUT_FLAT);
  std::printf("missing file: %" PRId64 "\n", missing);
  // The four columns are joined into one because the export writes column zero alone. Ordering by
  // rowid keeps the order of insertion.
  const uint64_t rows = ExportToFile(
      db,
      HOST_TEXT("select code || char(9) || word || char(9) || weight || char(9) || initials "
                "from pinyin order by rowid"),
      HOST_TEXT("grouped-out.txt"));
  std::printf("rows exported: %" PRIu64 "\n", rows);
  sqlite3_close(db);
  return 0;
}
