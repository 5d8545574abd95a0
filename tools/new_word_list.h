// A word-list table that does not exist yet, loaded at plain speed: every line goes into a table of
// its own without an index, in file order; the lines whose code and word came earlier are found in
// memory from a fingerprint of each line and go in again through the duplicates policy once the
// unique index is built; the table takes its name only when everything is in it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lexiport::cli {

// The table the lines are loaded into; renamed to pinyin once it is complete.
inline constexpr char kLoadingTable[] = "lexiport_new_pinyin";

// Creates the loading table (removing one that a killed run left behind) inside the caller's
// transaction; SQLite's result.
int CreateLoadingTable(sqlite3* db);

// The library's statement for the load: each line's row gets the rowid `lexiport_line_rowid`
// gives it, which notes the line's code and word.
extern const char kLoadingStatement[];

// lexiport_line_rowid(code, word): 1, 2, 3, ... for the records in the order they come, noting a
// 64-bit fingerprint of each code and word. Two different pairs that share a fingerprint (for a
// list of 10^7 lines, about 3 chances in a million) are taken for one; the later line then goes in
// again through the duplicates policy, which stores such a pair as a row of its own at the end.
class LineKeys {
 public:
  LineKeys() = default;
  ~LineKeys();
  LineKeys(const LineKeys&) = delete;
  LineKeys& operator=(const LineKeys&) = delete;

  // Registers the function on `db`, with room for `expectedRecords`; SQLite's result
  // (SQLITE_NOMEM when the room cannot be had). The function is removed again when the notes go.
  int Register(sqlite3* db, uint64_t expectedRecords);
  // False once noting a line ran out of memory; the load then fails.
  bool complete() const { return complete_; }
  // The rowids of the records whose code and word an earlier record has, in ascending order. Uses
  // up the notes.
  std::vector<int64_t> TakeLaterRecords();

 private:
  static void Call(sqlite3_context* context, int count, sqlite3_value** values);

  sqlite3* db_ = nullptr;
  std::vector<uint64_t> fingerprints_;  // of the record with rowid i + 1 at i; 0 when keyless
  bool complete_ = true;
};

// What the last step of a new table's load did.
struct NewTableCounts {
  int64_t rows = 0;          // rows of the finished table
  int64_t laterRemoved = 0;  // rows of later records taken out before the index was built
  int64_t laterChanges = 0;  // rows those records then inserted or updated by the policy
};

// In one transaction: takes the `later` records out of the loading table, builds the unique index,
// stores them again by `laterInsertSql` (an insert into the loading table from
// temp.lexiport_later_lines in rowid order, following the duplicates policy), and renames the table
// to pinyin. `checkInterrupt` is SQLite's progress handler meanwhile: non-zero stops the work. On
// failure the transaction is rolled back and SQLite's message is in `error`.
bool FinishNewTable(sqlite3* db, const std::vector<int64_t>& later,
                    const std::string& laterInsertSql, int (*checkInterrupt)(void*),
                    NewTableCounts& counts, std::string& error);

// Removes the loading table of a load that failed; false when SQLite refuses.
bool DropLoadingTable(sqlite3* db);

}  // namespace lexiport::cli
