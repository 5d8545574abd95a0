// Times the code page 936 converter: line by line over a word list, and the setup of one converter.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

using lexiport::platform::AnsiConverter;

// About a million lines of ~23 bytes like a GBK word list: letters and apostrophes, a tab, two
// bytes of GB2312 level 1 per syllable, a tab, a weight (the line reader has taken off CR LF).
struct GbkLines {
  std::string text;
  std::vector<std::string_view> lines;
};

const GbkLines& Lines() {
  static const GbkLines list = [] {
    constexpr const char* kSyllables[] = {"a",    "ban",  "chang", "de",   "guo", "hao",
                                          "jian", "li",   "ming",  "qing", "shi", "tian",
                                          "xian", "yang", "zhong", "zi"};
    std::mt19937 random(936);
    GbkLines list;
    std::vector<size_t> ends;
    for (int i = 0; i < 1'000'000; ++i) {
      const int syllables = 1 + static_cast<int>(random() % 4);
      std::string word;
      for (int s = 0; s < syllables; ++s) {
        if (s > 0) list.text += '\'';
        list.text += kSyllables[random() % std::size(kSyllables)];
        word += static_cast<char>(0xB0 + random() % 0x28);
        word += static_cast<char>(0xA1 + random() % 0x5E);
      }
      list.text += '\t' + word + '\t' + std::to_string(random() % 100000);
      ends.push_back(list.text.size());
    }
    size_t start = 0;
    for (const size_t end : ends) {
      list.lines.emplace_back(list.text.data() + start, end - start);
      start = end;
    }
    return list;
  }();
  return list;
}

void BM_ConvertLines(benchmark::State& state) {
  const GbkLines& list = Lines();
  AnsiConverter converter;
  if (!converter.Ready()) {
    state.SkipWithError("code page 936 is not available");
    return;
  }
  std::string out;
  for (auto _ : state) {
    for (const std::string_view line : list.lines) {
      converter.Convert(line.data(), line.size(), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.text.size()));
}
BENCHMARK(BM_ConvertLines)->Unit(benchmark::kMillisecond);

// What one import pays before its first line.
void BM_CreateConverter(benchmark::State& state) {
  for (auto _ : state) {
    AnsiConverter converter;
    benchmark::DoNotOptimize(converter.Ready());
  }
}
BENCHMARK(BM_CreateConverter)->Unit(benchmark::kMicrosecond);

}  // namespace
