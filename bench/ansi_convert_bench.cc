// Times the conversions to UTF-8, line by line over word lists: code page 936 and UTF-16 in both
// byte orders, on lines of mostly ASCII, of mostly Chinese and of ASCII only; and the setup of one
// code page 936 converter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

using lexiport::platform::AnsiConverter;
using lexiport::platform::kUtf8BytesPerUnit;
using lexiport::platform::Utf16ToUtf8;

// What the lines of one list hold (the line reader has taken off CR LF in every case).
enum class Mix {
  WordList,  // pinyin code, tab, as many GB2312 characters as syllables, tab, weight: mostly ASCII
  Chinese,   // the code's initials, tab, a phrase of 6 to 16 characters, tab, weight
  Ascii,     // pinyin code, tab, the code without apostrophes, tab, weight
};

// One list of about a million lines, in three forms: code page 936, UTF-16LE and UTF-16BE.
struct Lines {
  std::string gbk;
  std::vector<std::string_view> gbkLines;
  std::u16string units;
  std::string utf16le;                               // the units as bytes, little-endian
  std::string utf16be;                               // the units as bytes, big-endian
  std::vector<std::pair<size_t, size_t>> unitLines;  // first unit and count of every line
};

void AppendGb2312(std::mt19937& random, std::string& gbk) {
  // Rows B0 to D7 of GB2312 level 1; the last row holds 89 characters only.
  const unsigned lead = 0xB0 + random() % 0x28;
  gbk += static_cast<char>(lead);
  gbk += static_cast<char>(0xA1 + random() % (lead == 0xD7 ? 0x59 : 0x5E));
}

// UTF-16 units of UTF-8 text of the basic plane.
void AppendUnits(std::string_view utf8, std::u16string& units) {
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    unsigned c = length == 1 ? lead : lead & (length == 2 ? 0x1F : 0x0F);
    for (size_t k = 1; k < length; ++k)
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    units += static_cast<char16_t>(c);
    i += length;
  }
}

Lines MakeLines(Mix mix) {
  constexpr const char* kSyllables[] = {"a",    "ban",  "chang", "de",   "guo", "hao",
                                        "jian", "li",   "ming",  "qing", "shi", "tian",
                                        "xian", "yang", "zhong", "zi"};
  std::mt19937 random(936);
  Lines list;
  std::vector<size_t> ends;
  for (int i = 0; i < 1'000'000; ++i) {
    // 1 to 4 syllables in 20, 45, 20 and 15 lines of 100.
    const unsigned roll = random() % 100;
    const int syllables = roll < 20 ? 1 : roll < 65 ? 2 : roll < 85 ? 3 : 4;
    std::string code;
    std::string plain;
    std::string initials;
    std::string word;
    for (int s = 0; s < syllables; ++s) {
      const char* syllable = kSyllables[random() % std::size(kSyllables)];
      if (s > 0) code += '\'';
      code += syllable;
      plain += syllable;
      initials += syllable[0];
      AppendGb2312(random, word);
    }
    switch (mix) {
      case Mix::WordList:
        list.gbk += code + '\t' + word;
        break;
      case Mix::Chinese: {
        list.gbk += initials;
        word.clear();
        const int characters = 6 + static_cast<int>(random() % 11);
        for (int c = 0; c < characters; ++c) AppendGb2312(random, word);
        list.gbk += '\t' + word;
        break;
      }
      case Mix::Ascii:
        list.gbk += code + '\t' + plain;
        break;
    }
    list.gbk += '\t' + std::to_string(1 + random() % 99999);
    ends.push_back(list.gbk.size());
  }
  AnsiConverter converter;
  std::string utf8;
  size_t start = 0;
  for (const size_t end : ends) {
    list.gbkLines.emplace_back(list.gbk.data() + start, end - start);
    converter.Convert(list.gbk.data() + start, end - start, utf8);
    const size_t first = list.units.size();
    AppendUnits(utf8, list.units);
    list.unitLines.emplace_back(first, list.units.size() - first);
    start = end;
  }
  for (const char16_t unit : list.units) {
    list.utf16le += static_cast<char>(unit & 0xFF);
    list.utf16le += static_cast<char>(unit >> 8);
    list.utf16be += static_cast<char>(unit >> 8);
    list.utf16be += static_cast<char>(unit & 0xFF);
  }
  return list;
}

const Lines& LinesOf(Mix mix) {
  static const Lines kLists[] = {MakeLines(Mix::WordList), MakeLines(Mix::Chinese),
                                 MakeLines(Mix::Ascii)};
  return kLists[static_cast<int>(mix)];
}

// Bytes processed count the input: code page 936 bytes, or two bytes a UTF-16 unit.
void BM_Cp936(benchmark::State& state, Mix mix) {
  const Lines& list = LinesOf(mix);
  AnsiConverter converter;
  if (!converter.Ready()) {
    state.SkipWithError("code page 936 is not available");
    return;
  }
  std::string out;
  for (auto _ : state) {
    for (const std::string_view line : list.gbkLines) {
      converter.Convert(line.data(), line.size(), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.gbk.size()));
}
BENCHMARK_CAPTURE(BM_Cp936, word_list, Mix::WordList)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cp936, chinese, Mix::Chinese)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cp936, ascii, Mix::Ascii)->Unit(benchmark::kMillisecond);

// The same into a buffer of the caller's, as a line cursor that owns its buffer converts.
void BM_Cp936IntoBuffer(benchmark::State& state, Mix mix) {
  const Lines& list = LinesOf(mix);
  AnsiConverter converter;
  if (!converter.Ready()) {
    state.SkipWithError("code page 936 is not available");
    return;
  }
  size_t longest = 0;
  for (const std::string_view line : list.gbkLines) longest = std::max(longest, line.size());
  std::string out(kUtf8BytesPerUnit * longest, '\0');
  for (auto _ : state) {
    for (const std::string_view line : list.gbkLines) {
      size_t written = 0;
      converter.Convert(line.data(), line.size(), out.data(), written);
      benchmark::DoNotOptimize(written);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.gbk.size()));
}
BENCHMARK_CAPTURE(BM_Cp936IntoBuffer, word_list, Mix::WordList)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cp936IntoBuffer, chinese, Mix::Chinese)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cp936IntoBuffer, ascii, Mix::Ascii)->Unit(benchmark::kMillisecond);

void BM_Utf16(benchmark::State& state, Mix mix, bool bigEndian) {
  const Lines& list = LinesOf(mix);
  const std::string& bytes = bigEndian ? list.utf16be : list.utf16le;
  size_t longest = 0;
  for (const auto& line : list.unitLines) longest = std::max(longest, line.second);
  std::string out(kUtf8BytesPerUnit * longest, '\0');
  for (auto _ : state) {
    for (const auto& [first, count] : list.unitLines) {
      benchmark::DoNotOptimize(Utf16ToUtf8(bytes.data() + 2 * first, count, bigEndian, out.data()));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(BM_Utf16, le_word_list, Mix::WordList, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Utf16, le_chinese, Mix::Chinese, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Utf16, le_ascii, Mix::Ascii, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Utf16, be_word_list, Mix::WordList, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Utf16, be_chinese, Mix::Chinese, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Utf16, be_ascii, Mix::Ascii, true)->Unit(benchmark::kMillisecond);

// What one import pays before its first line.
void BM_CreateConverter(benchmark::State& state) {
  for (auto _ : state) {
    AnsiConverter converter;
    benchmark::DoNotOptimize(converter.Ready());
  }
}
BENCHMARK(BM_CreateConverter)->Unit(benchmark::kMicrosecond);

}  // namespace
