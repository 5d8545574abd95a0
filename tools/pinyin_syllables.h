// Whether a code is written in pinyin syllables: the toneless syllables of Mandarin, each with an
// optional tone digit, broken by apostrophes or spaces.
#pragma once

#include <string>
#include <string_view>

namespace lexiport::cli {

// Parts are read with the fewest syllables they split into: "xian" is one, "nihao" two.
enum class PinyinVerdict {
  Syllables,  // every part is one syllable (a tone digit may end each)
  Unbroken,   // a part holds several syllables with one fewest split: see `suggestion`
  Ambiguous,  // a part's fewest syllables split two ways: see `part` and `readings`
  NotPinyin,  // a part splits into no syllables at all: see `part`
};

struct PinyinCheck {
  PinyinVerdict verdict = PinyinVerdict::Syllables;
  std::string suggestion;   // the code with its splits written out: "ni'hao"
  std::string part;         // the part that is no pinyin, or that splits two ways
  std::string readings[2];  // two splits of the ambiguous part: "fang'an", "fan'gan"
};

// Checks `code` (UTF-8; 'ü' reads as 'v', letters in either case).
PinyinCheck CheckPinyin(std::string_view code);

}  // namespace lexiport::cli
