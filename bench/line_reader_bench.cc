// Throughput of the text cursor over a word list of ~25-byte CR LF lines.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "text/text_cursor.h"

namespace lexiport {
namespace {

// The generator stops at the first line that reaches this size, so the UTF-8 text runs past it by
// less than one line.
constexpr size_t kTargetBytes = 100u << 20;  // of the UTF-8 text

// Each unit is encoded on its own, so a surrogate pair would not be joined; the generator draws no
// surrogates. 0x554A takes the last branch and gives E5 95 8A.
void AppendUtf8(std::string& out, char16_t unit) {
  if (unit < 0x80) {
    out.push_back(static_cast<char>(unit));
  } else if (unit < 0x800) {
    out.push_back(static_cast<char>(0xC0 | unit >> 6));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | unit >> 12));
    out.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }
}

// The same word list, "code TAB word TAB weight CR LF", in UTF-8 and in UTF-16LE (with a mark).
struct BenchFiles {
  std::filesystem::path folder;
  std::filesystem::path utf8;
  std::filesystem::path utf16;

  BenchFiles() {
    folder = std::filesystem::temp_directory_path() /
             ("lexiport-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    utf8 = folder / "list-utf8.txt";
    utf16 = folder / "list-utf16le.txt";
    // The fixed seed and the plain modulo below give the same word list on every run; the results
    // of a standard distribution may differ between libraries.
    std::mt19937 random(7);
    // Both ends are included: between(6, 14) can give 6 and 14.
    auto between = [&](int low, int high) {
      return low + static_cast<int>(random() % (high - low + 1));
    };
    std::string bytes8;
    std::string bytes16 = "\xFF\xFE";
    // The longest line has 14 letters, two three-byte characters, 7 digits, two tabs and CR LF, 31
    // bytes in all, so the spare 64 cover the overshoot without a reallocation.
    bytes8.reserve(kTargetBytes + 64);
    bytes16.reserve(2 * kTargetBytes);
    std::u16string line;
    while (bytes8.size() < kTargetBytes) {
      line.clear();
      for (int i = between(6, 14); i > 0; --i) {
        line.push_back(static_cast<char16_t>('a' + between(0, 25)));
      }
      line.push_back(u'\t');
      for (int i = 0; i < 2; ++i) line.push_back(static_cast<char16_t>(between(0x4E00, 0x9FA5)));
      line.push_back(u'\t');
      for (int i = between(3, 7); i > 0; --i) {
        line.push_back(static_cast<char16_t>('0' + between(0, 9)));
      }
      line += u"\r\n";
      // Both encodings are made from the same units, so the two files hold the same lines.
      for (char16_t unit : line) {
        AppendUtf8(bytes8, unit);
        bytes16.push_back(static_cast<char>(unit & 0xFF));
        bytes16.push_back(static_cast<char>(unit >> 8));
      }
    }
    // The temporary stream closes at the end of the statement, which flushes the file before a
    // benchmark opens it.
    std::ofstream(utf8, std::ios::binary)
        .write(bytes8.data(), static_cast<std::streamsize>(bytes8.size()));
    std::ofstream(utf16, std::ios::binary)
        .write(bytes16.data(), static_cast<std::streamsize>(bytes16.size()));
  }

  ~BenchFiles() {
    // With an error code, remove_all reports a failed removal without throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

const BenchFiles& Files() {
  // Built on the first call and shared by the benchmarks; the folder is removed when the static is
  // destroyed at normal exit.
  static const BenchFiles files;
  return files;
}

std::basic_string<LexiportChar> HostPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  std::basic_string<LexiportChar> host;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t extra = lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three. E5 95 8A starts
    // as 5 and ends as 0x554A.
    uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k) c = c << 6 | (utf8[i + k] & 0x3F);
    host.push_back(static_cast<LexiportChar>(c));
    i += extra + 1;
  }
  return host;
}

// The import's reader: windows read from the file, each line's end, separators and 00 bytes in
// one pass; UTF-16 lines converted to UTF-8.
template <TextKind kKind>
void CursorLines(benchmark::State& state, const std::filesystem::path& path) {
  TextCursor cursor;
  TextCloser closer(cursor);
  // The reader is chosen at compile time, so the detected kind must match it before a line is
  // read.
  if (OpenText(cursor, HostPath(path).c_str(), platform::FileAccess::Exclusive,
               LEXIPORT_ENCODING_DETECT, false) != kKind) {
    state.SkipWithError("cannot open the benchmark file");
    return;
  }
  cursor.separator = '\t';
  int64_t lines = 0;
  for (auto _ : state) {
    // Without the rewind, passes after the first would start at the end of the text and read
    // nothing.
    RewindText(cursor);
    TextLine line;
    lines = 0;
    while (NextLine<kKind>(cursor, line) == LineStatus::Line) {
      benchmark::DoNotOptimize(line);
      ++lines;
    }
  }
  // Bytes are counted in the file's own encoding: a line of 10 letters and 5 digits is 25 bytes in
  // UTF-8 but 42 in UTF-16, so equal rates do not mean equal lines per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TextBytesTotal(cursor)));
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_CursorUtf8(benchmark::State& state) { CursorLines<Utf8>(state, Files().utf8); }
BENCHMARK(BM_CursorUtf8)->Unit(benchmark::kMillisecond);

void BM_CursorUtf16(benchmark::State& state) { CursorLines<Utf16>(state, Files().utf16); }
BENCHMARK(BM_CursorUtf16)->Unit(benchmark::kMillisecond);

// Open, one pass and close: what an import pays for its text, the first window's storage and
// reads included (the file itself stays in the page cache).
void BM_OpenAndCursorUtf8(benchmark::State& state) {
  // Taken before the timed loop, so that making the files is not measured.
  const std::basic_string<LexiportChar> path = HostPath(Files().utf8);
  int64_t lines = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    // Declared inside the loop, so each iteration starts with a new cursor and also pays for its
    // destruction.
    TextCursor cursor;
    TextCloser closer(cursor);
    if (OpenText(cursor, path.c_str(), platform::FileAccess::Exclusive, LEXIPORT_ENCODING_DETECT,
                 false) != Utf8) {
      state.SkipWithError("cannot open the benchmark file");
      return;
    }
    TextLine line;
    lines = 0;
    while (NextLine<Utf8>(cursor, line) == LineStatus::Line) {
      benchmark::DoNotOptimize(line);
      ++lines;
    }
    // Kept for the rate below, because the cursor is gone once the iteration ends.
    bytes = TextBytesTotal(cursor);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_OpenAndCursorUtf8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lexiport
