// Small fixtures shared by the tests.
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace lexiport::testing {

HostString Host(std::u16string_view text) { return HostString(text.begin(), text.end()); }

// Decodes one sequence at a time and expects well-formed UTF-8; code points from 10000 up become
// two units.
HostString HostFromUtf8(std::string_view utf8) {
  HostString out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    uint32_t c = lead;
    size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // Keeps only the payload bits of the lead byte. For E8 AF 8D, `extra` is 2 and the mask 0F, so
    // c goes 8, 22F, 8BCD as the loop adds six bits a byte.
    if (extra > 0) c = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k) {
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += extra + 1;
    if (c >= 0x10000) {
      // Surrogate pair: 1F600 less 10000 is F600, whose upper bits 3D give D83D and whose low ten
      // bits 200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<LexiportChar>(0xD800 + (c >> 10)));
      out.push_back(static_cast<LexiportChar>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<LexiportChar>(c));
    }
  }
  return out;
}

HostString HostPath(const std::filesystem::path& path) {
#if defined(_WIN32)
  return path.wstring();
#else
  return HostFromUtf8(path.string());
#endif
}

TempDir::TempDir() {
  // Keeps names apart within one process even when two folders get the same time stamp.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::ostringstream name;
  name << "lexiport-test-" << random() << '-' << stamp << '-' << counter++;
  path_ = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure there instead of throwing, which a destructor
  // must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode, so the line ends a test writes reach the disk unchanged on Windows too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened reads as an empty string, without a test failure.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// For example "ni'hao" gives "n'h", "ni3" gives "n'" and "ni" gives "n"; characters before the
// first letter add nothing.
std::string InitialsRunByRun(std::string_view code) {
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::string out;
  for (size_t i = 0; i < code.size();) {
    if (!isLetter(code[i])) {
      ++i;
      continue;
    }
    out += code[i];
    while (i < code.size() && isLetter(code[i])) ++i;
    if (i < code.size()) out += '\'';
  }
  return out;
}

// For example "a" becomes 61 00, or 00 61 when big-endian.
std::string Utf16Bytes(std::string_view utf8, bool bigEndian) {
  const HostString units = HostFromUtf8(utf8);
  std::string bytes;
  for (LexiportChar unit : units) {
    const auto value = static_cast<uint16_t>(unit);
    const char low = static_cast<char>(value & 0xFF);
    const char high = static_cast<char>(value >> 8);
    bytes.push_back(bigEndian ? high : low);
    bytes.push_back(bigEndian ? low : high);
  }
  return bytes;
}

Database::Database(const std::string& name) {
  if (sqlite3_open(name.c_str(), &db_) != SQLITE_OK) {
    // SQLite normally leaves a handle even when the open fails: it carries the message here and is
    // closed by the destructor.
    ADD_FAILURE() << "cannot open " << name << ": " << sqlite3_errmsg(db_);
  }
}

Database::~Database() { sqlite3_close(db_); }

void Database::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (error ? error : "?");
  }
  // The message is SQLite's own allocation; freeing null, as after a success, does nothing.
  sqlite3_free(error);
}

std::vector<std::vector<std::string>> Database::Rows(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // Fetched before sqlite3_column_bytes, which then gives the length of this UTF-8 form, so a
      // value holding a 00 is kept whole. The text is copied because the next step invalidates it.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      row.emplace_back(
          text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, i)))
               : std::string("NULL"));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  return rows;
}

std::string Database::Value(const std::string& sql) {
  const auto rows = Rows(sql);
  // Demands exactly one row of one column; otherwise the test fails and the caller gets an empty
  // string.
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << sql << " gave " << rows.size() << " rows";
    return {};
  }
  return rows[0][0];
}

}  // namespace lexiport::testing
