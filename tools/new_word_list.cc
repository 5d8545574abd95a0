// The load of a word-list table that does not exist yet: lines straight in, the index built once.
#include "new_word_list.h"

#include <algorithm>
#include <functional>
#include <new>
#include <string_view>
#include <thread>

#include "cli.h"

namespace lexiport::cli {
namespace {

constexpr char kFunctionName[] = "lexiport_line_rowid";

// SQLite's sort for the index may use helper threads of its own. Measured on a list of 10^6 and
// of 10^7 lines, one helper takes a fifth off the sort and more take nothing further.
constexpr unsigned kMostSortThreads = 1;

uint64_t Mix(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33;
  return value;
}

uint64_t Fingerprint(std::string_view code, std::string_view word) {
  const std::hash<std::string_view> hash;
  const uint64_t fingerprint = Mix(hash(code) ^ Mix(hash(word) + 0x9e3779b97f4a7c15ULL));
  return fingerprint != 0 ? fingerprint : 1;  // 0 is an empty slot, and a record without a key
}

// The bytes of a text value. Read as a blob: SQLite does not change text read so, whereas reading
// it as text copies every value the library bound with its length to end it with a 00 byte.
std::string_view BytesOf(sqlite3_value* value) {
  const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
  return bytes != nullptr ? std::string_view(bytes, static_cast<size_t>(sqlite3_value_bytes(value)))
                          : std::string_view();
}

bool Execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

const char kLoadingStatement[] =
    "insert into main.lexiport_new_pinyin (rowid, code, word, weight, initials) "
    "values (lexiport_line_rowid(?1, ?2), ?1, ?2, ?3, ?4) -- word-list lines: 'pinyin'";

int CreateLoadingTable(sqlite3* db) {
  return sqlite3_exec(db,
                      "drop table if exists main.lexiport_new_pinyin; "
                      "create table main.lexiport_new_pinyin(code TEXT NOT NULL, "
                      "word TEXT NOT NULL, weight INTEGER, initials TEXT)",
                      nullptr, nullptr, nullptr);
}

LineKeys::~LineKeys() {
  if (db_ != nullptr) {
    sqlite3_create_function_v2(db_, kFunctionName, 2, SQLITE_UTF8, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
  }
}

int LineKeys::Register(sqlite3* db, uint64_t expectedRecords) {
  try {
    fingerprints_.reserve(expectedRecords);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::length_error&) {
    return SQLITE_NOMEM;
  }
  // Not deterministic: SQLite must call it for every record, never once for the statement.
  const int result = sqlite3_create_function_v2(db, kFunctionName, 2, SQLITE_UTF8, this,
                                                &LineKeys::Call, nullptr, nullptr, nullptr);
  if (result == SQLITE_OK) db_ = db;
  return result;
}

void LineKeys::Call(sqlite3_context* context, int, sqlite3_value** values) {
  auto* self = static_cast<LineKeys*>(sqlite3_user_data(context));
  // A record without a code or a word is refused by the table's NOT NULL: its note is 0.
  const bool keyed =
      sqlite3_value_type(values[0]) != SQLITE_NULL && sqlite3_value_type(values[1]) != SQLITE_NULL;
  try {
    self->fingerprints_.push_back(keyed ? Fingerprint(BytesOf(values[0]), BytesOf(values[1])) : 0);
  } catch (const std::bad_alloc&) {
    self->complete_ = false;
    sqlite3_result_error_nomem(context);
    return;
  }
  // The record's rowid is its place among the records.
  sqlite3_result_int64(context, static_cast<int64_t>(self->fingerprints_.size()));
}

std::vector<int64_t> LineKeys::TakeLaterRecords() {
  // An open-addressing set at most two thirds full, filled in file order: the first record of a
  // pair goes in, a later one is found. The slots are fetched a few records ahead, since they are
  // hit at random.
  uint64_t capacity = 1024;
  while (capacity < fingerprints_.size() + fingerprints_.size() / 2) capacity *= 2;
  std::vector<uint64_t> slots(capacity, 0);
  const uint64_t mask = capacity - 1;
  constexpr size_t kAhead = 16;
  std::vector<int64_t> later;
  const size_t count = fingerprints_.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(&slots[fingerprints_[i + kAhead] & mask]);
    const uint64_t fingerprint = fingerprints_[i];
    if (fingerprint == 0) continue;  // a record without a code or a word
    uint64_t slot = fingerprint & mask;
    while (slots[slot] != 0 && slots[slot] != fingerprint) slot = (slot + 1) & mask;
    if (slots[slot] == fingerprint) {
      later.push_back(static_cast<int64_t>(i) + 1);
    } else {
      slots[slot] = fingerprint;
    }
  }
  fingerprints_.clear();
  fingerprints_.shrink_to_fit();
  return later;
}

bool FinishNewTable(sqlite3* db, const std::vector<int64_t>& later,
                    const std::string& laterInsertSql, int (*checkInterrupt)(void*),
                    NewTableCounts& counts, std::string& error) {
  sqlite3_stmt* statement = nullptr;
  const auto fail = [&] {
    error = DatabaseMessage(db);
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    sqlite3_finalize(statement);
    if (sqlite3_get_autocommit(db) == 0) Execute(db, "rollback");
    return false;
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::string threads =
      "pragma threads = " + std::to_string(std::min(cores - 1, kMostSortThreads));
  if (!Execute(db, threads.c_str()) || !Execute(db, "begin immediate")) return fail();
  // About every 100,000 steps of SQLite's virtual machine.
  sqlite3_progress_handler(db, 100000, checkInterrupt, nullptr);
  counts = NewTableCounts{};

  if (!later.empty()) {
    // The later records move to a temporary table, in file order, until the index is there.
    if (!Execute(db, "create temp table lexiport_later_rowids(line INTEGER PRIMARY KEY)") ||
        sqlite3_prepare_v2(db, "insert into temp.lexiport_later_rowids values (?1)", -1, &statement,
                           nullptr) != SQLITE_OK) {
      return fail();
    }
    for (const int64_t rowid : later) {
      sqlite3_bind_int64(statement, 1, rowid);
      if (sqlite3_step(statement) != SQLITE_DONE) return fail();
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    statement = nullptr;
    if (!Execute(db,
                 "create temp table lexiport_later_lines as select t.code, t.word, t.weight, "
                 "t.initials from temp.lexiport_later_rowids l join main.lexiport_new_pinyin t "
                 "on t.rowid = l.line order by l.line") ||
        !Execute(db,
                 "delete from main.lexiport_new_pinyin where rowid in "
                 "(select line from temp.lexiport_later_rowids)")) {
      return fail();
    }
    counts.laterRemoved = sqlite3_changes64(db);
  }
  if (!Execute(db,
               "create unique index main.pinyin_code_word on lexiport_new_pinyin(code, word)")) {
    return fail();
  }
  if (!later.empty()) {
    if (!Execute(db, laterInsertSql.c_str())) return fail();
    counts.laterChanges = sqlite3_changes64(db);
    if (!Execute(db,
                 "drop table temp.lexiport_later_lines; drop table temp.lexiport_later_rowids")) {
      return fail();
    }
  }
  if (sqlite3_prepare_v2(db, "select count(*) from main.lexiport_new_pinyin", -1, &statement,
                         nullptr) != SQLITE_OK ||
      sqlite3_step(statement) != SQLITE_ROW) {
    return fail();
  }
  counts.rows = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  statement = nullptr;
  if (!Execute(db, "alter table main.lexiport_new_pinyin rename to pinyin") ||
      !Execute(db, "commit")) {
    return fail();
  }
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  return true;
}

bool DropLoadingTable(sqlite3* db) {
  return Execute(db, "drop table if exists main.lexiport_new_pinyin");
}

}  // namespace lexiport::cli
