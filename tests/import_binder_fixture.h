// A table, a prepared insert and a binder context, fed line by line the way the import feeds them.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "import/row_binder.h"
#include "support/test_support.h"

namespace lexiport::testing {

// A cell as the binder tests compare it: "text:abc", "integer:5000", "NULL".
inline std::string Text(std::string_view value) { return "text:" + std::string(value); }
inline std::string Integer(long long value) { return "integer:" + std::to_string(value); }
inline const std::string kNull = "NULL";

using Records = std::vector<std::vector<std::string>>;

class BinderHarness {
 public:
  // Runs `schema` on a database (":memory:" by default) and prepares `insert` once for all lines.
  BinderHarness(const std::string& schema, const std::string& insert, char separator = '=',
                const std::string& databaseName = ":memory:")
      : db_(databaseName) {
    db_.Exec(schema);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, insert.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    statement_.reset(statement);
    context.statement = statement;
    context.separator = separator;
    context.parameterCount = sqlite3_bind_parameter_count(statement);
  }

  // Hands one line to the binder. Every line stays alive to the end, so a binding that a binder
  // failed to renew would show the earlier line's bytes instead of reading freed memory.
  // With `masked`, a line shorter than a block comes with its separators as a mask, as the text
  // cursor hands them over.
  BindOutcome Run(RowBinder binder, std::string_view line) {
    lines_.emplace_back(line);
    const std::string_view kept = lines_.back();
    context.separatorsKnown = false;
    context.separatorsInMask = false;
    if (masked && kept.size() < kMaskedLineBytes) {
      context.separatorsKnown = true;
      context.separatorsInMask = true;
      context.separatorMask = 0;
      for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == context.separator) context.separatorMask |= uint64_t{1} << i;
      }
    }
    // As the driver says it: a line that the reader saw without a 00 byte is not searched again.
    if (nulsKnown) context.lineMayHoldNul = kept.find('\0') != std::string_view::npos;
    return binder(context, kept);
  }

  void RunAll(RowBinder binder, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      EXPECT_EQ(Run(binder, line), BindOutcome::Continue) << line;
    }
  }

  // The rows of table t in insertion order, each named column as "type:value" or NULL.
  Records Read(const std::vector<std::string>& columns = {"a", "b", "c", "d"}) {
    std::string sql = "select ";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += "typeof(" + columns[i] + ") || ':' || " + columns[i];
    }
    return db_.Rows(sql + " from t order by rowid");
  }

  // The statement with its current bindings spliced in.
  std::string ExpandedSql() const {
    char* expanded = sqlite3_expanded_sql(statement_.get());
    std::string text = expanded ? expanded : "(none)";
    sqlite3_free(expanded);
    return text;
  }

  Database& db() { return db_; }

  BinderContext context;
  bool masked = false;
  bool nulsKnown = false;  // with `masked`, lineMayHoldNul as the cursor finds it, else left true

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  Database db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
  std::deque<std::string> lines_;
};

}  // namespace lexiport::testing
