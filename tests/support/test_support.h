// Small fixtures shared by the tests: temporary folders, files, host text, an SQLite connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "lexiport.h"

namespace lexiport::testing {

using HostString = std::basic_string<LexiportChar>;

// Host text from a u"" literal or UTF-8.
HostString Host(std::u16string_view text);
HostString HostFromUtf8(std::string_view utf8);
// A path as host text.
HostString HostPath(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// UTF-8 text as UTF-16 bytes, little- or big-endian, without a byte-order mark.
std::string Utf16Bytes(std::string_view utf8, bool bigEndian = false);

// The pinyin initials of `code` found the plain way, run by run: each run of ASCII letters gives
// its first letter, and an apostrophe when something else follows it.
std::string InitialsRunByRun(std::string_view code);

// An SQLite connection, closed at the end.
class Database {
 public:
  // ":memory:" or a file path (UTF-8).
  explicit Database(const std::string& name = ":memory:");
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* get() const { return db_; }
  operator sqlite3*() const { return db_; }

  // Runs SQL and fails the test when SQLite refuses it.
  void Exec(const std::string& sql);
  // Every row of a query, each column as text ("NULL" for SQL NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  // The single value of a query.
  std::string Value(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// True when the tests run as Windows programs (under Wine in CI).
constexpr bool kWindows =
#if defined(_WIN32)
    true;
#else
    false;
#endif

}  // namespace lexiport::testing
