// The toneless syllables of Mandarin pinyin and the splitting of codes into them.
#include "pinyin_syllables.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace lexiport::cli {
namespace {

// Written with 'v' for 'ü' (lv, nve), as input methods take them; "lue" and "nue" are common
// spellings of lüe and nüe.
constexpr std::string_view kSyllables[] = {
    "a",     "ai",    "an",     "ang",   "ao",     "ba",    "bai",   "ban",    "bang",  "bao",
    "bei",   "ben",   "beng",   "bi",    "bian",   "biao",  "bie",   "bin",    "bing",  "bo",
    "bu",    "ca",    "cai",    "can",   "cang",   "cao",   "ce",    "cen",    "ceng",  "cha",
    "chai",  "chan",  "chang",  "chao",  "che",    "chen",  "cheng", "chi",    "chong", "chou",
    "chu",   "chua",  "chuai",  "chuan", "chuang", "chui",  "chun",  "chuo",   "ci",    "cong",
    "cou",   "cu",    "cuan",   "cui",   "cun",    "cuo",   "da",    "dai",    "dan",   "dang",
    "dao",   "de",    "dei",    "den",   "deng",   "di",    "dia",   "dian",   "diao",  "die",
    "ding",  "diu",   "dong",   "dou",   "du",     "duan",  "dui",   "dun",    "duo",   "e",
    "ei",    "en",    "eng",    "er",    "fa",     "fan",   "fang",  "fei",    "fen",   "feng",
    "fo",    "fou",   "fu",     "ga",    "gai",    "gan",   "gang",  "gao",    "ge",    "gei",
    "gen",   "geng",  "gong",   "gou",   "gu",     "gua",   "guai",  "guan",   "guang", "gui",
    "gun",   "guo",   "ha",     "hai",   "han",    "hang",  "hao",   "he",     "hei",   "hen",
    "heng",  "hong",  "hou",    "hu",    "hua",    "huai",  "huan",  "huang",  "hui",   "hun",
    "huo",   "ji",    "jia",    "jian",  "jiang",  "jiao",  "jie",   "jin",    "jing",  "jiong",
    "jiu",   "ju",    "juan",   "jue",   "jun",    "ka",    "kai",   "kan",    "kang",  "kao",
    "ke",    "kei",   "ken",    "keng",  "kong",   "kou",   "ku",    "kua",    "kuai",  "kuan",
    "kuang", "kui",   "kun",    "kuo",   "la",     "lai",   "lan",   "lang",   "lao",   "le",
    "lei",   "leng",  "li",     "lia",   "lian",   "liang", "liao",  "lie",    "lin",   "ling",
    "liu",   "lo",    "long",   "lou",   "lu",     "luan",  "lue",   "lun",    "luo",   "lv",
    "lve",   "ma",    "mai",    "man",   "mang",   "mao",   "me",    "mei",    "men",   "meng",
    "mi",    "mian",  "miao",   "mie",   "min",    "ming",  "miu",   "mo",     "mou",   "mu",
    "na",    "nai",   "nan",    "nang",  "nao",    "ne",    "nei",   "nen",    "neng",  "ni",
    "nian",  "niang", "niao",   "nie",   "nin",    "ning",  "niu",   "nong",   "nou",   "nu",
    "nuan",  "nue",   "nun",    "nuo",   "nv",     "nve",   "o",     "ou",     "pa",    "pai",
    "pan",   "pang",  "pao",    "pei",   "pen",    "peng",  "pi",    "pian",   "piao",  "pie",
    "pin",   "ping",  "po",     "pou",   "pu",     "qi",    "qia",   "qian",   "qiang", "qiao",
    "qie",   "qin",   "qing",   "qiong", "qiu",    "qu",    "quan",  "que",    "qun",   "ran",
    "rang",  "rao",   "re",     "ren",   "reng",   "ri",    "rong",  "rou",    "ru",    "rua",
    "ruan",  "rui",   "run",    "ruo",   "sa",     "sai",   "san",   "sang",   "sao",   "se",
    "sen",   "seng",  "sha",    "shai",  "shan",   "shang", "shao",  "she",    "shei",  "shen",
    "sheng", "shi",   "shou",   "shu",   "shua",   "shuai", "shuan", "shuang", "shui",  "shun",
    "shuo",  "si",    "song",   "sou",   "su",     "suan",  "sui",   "sun",    "suo",   "ta",
    "tai",   "tan",   "tang",   "tao",   "te",     "tei",   "teng",  "ti",     "tian",  "tiao",
    "tie",   "ting",  "tong",   "tou",   "tu",     "tuan",  "tui",   "tun",    "tuo",   "wa",
    "wai",   "wan",   "wang",   "wei",   "wen",    "weng",  "wo",    "wu",     "xi",    "xia",
    "xian",  "xiang", "xiao",   "xie",   "xin",    "xing",  "xiong", "xiu",    "xu",    "xuan",
    "xue",   "xun",   "ya",     "yan",   "yang",   "yao",   "ye",    "yi",     "yin",   "ying",
    "yo",    "yong",  "you",    "yu",    "yuan",   "yue",   "yun",   "za",     "zai",   "zan",
    "zang",  "zao",   "ze",     "zei",   "zen",    "zeng",  "zha",   "zhai",   "zhan",  "zhang",
    "zhao",  "zhe",   "zhei",   "zhen",  "zheng",  "zhi",   "zhong", "zhou",   "zhu",   "zhua",
    "zhuai", "zhuan", "zhuang", "zhui",  "zhun",   "zhuo",  "zi",    "zong",   "zou",   "zu",
    "zuan",  "zui",   "zun",    "zuo",
};

// The length of the longest entries, such as "chuang" and "zhuang". It bounds the lengths tried at
// each position, so a longer entry added to the table would not be found until this grows too.
constexpr size_t kLongestSyllable = 6;

// Binary search needs the table in ascending byte order, with a prefix before its extensions
// ("lv", then "lve"). An entry put out of order can hide itself or others.
bool IsSyllable(std::string_view text) {
  return std::binary_search(std::begin(kSyllables), std::end(kSyllables), text);
}

// Tones run from 1 to 5. Any other digit belongs to no syllable, so a part that holds one comes
// out as NotPinyin.
bool IsToneDigit(char c) { return c >= '1' && c <= '5'; }

// The splits of `part` into syllables, each with an optional tone digit, that use the fewest
// syllables: how many there are (0, 1, or 2 for more than one) and, for up to two of them, where
// their syllables end.
int FewestSplits(std::string_view part, std::vector<size_t> (&breaks)[2]) {
  // Stands above realistic counts, so that the first split found at a position replaces it.
  constexpr int kNone = 1 << 20;
  const size_t n = part.size();
  struct Step {
    int syllables = kNone;    // fewest syllables that split part[i..]
    int ways = 0;             // splits with that many, capped at 2
    size_t next[2] = {0, 0};  // the first syllable's end in up to two of them
  };
  std::vector<Step> steps(n + 1);
  // At the end nothing is left to split: one way with no syllables, the base on which the other
  // counts build.
  steps[n].syllables = 0;
  steps[n].ways = 1;
  // Works from the end to the front, so steps[end] is final before an earlier position uses it.
  // For "xian", position 2 finds "an" with one syllable; position 0 first gets two through "xi",
  // then "xian" reaches the end with one and replaces that.
  for (size_t i = n; i-- > 0;) {
    Step& step = steps[i];
    for (size_t length = 1; length <= kLongestSyllable && i + length <= n; ++length) {
      if (!IsSyllable(part.substr(i, length))) continue;
      size_t end = i + length;
      // The digit goes with the syllable before it, since no syllable begins with one. In
      // "ni3hao3" the first syllable ends at 3, not at 2.
      if (end < n && IsToneDigit(part[end])) ++end;
      const Step& rest = steps[end];
      // What follows cannot be split, so this syllable leads nowhere: "xia" in "xian" leaves "n".
      if (rest.ways == 0) continue;
      const int count = rest.syllables + 1;
      // Fewer syllables discard the splits recorded so far; an equal count adds to them. In
      // "fangan", "fan" with "gan" comes first and makes two, then "fang" with "an" also makes
      // two, so ways becomes 2.
      if (count < step.syllables) {
        step = Step{count, rest.ways, {end, end}};
      } else if (count == step.syllables) {
        if (step.ways == 1) step.next[1] = end;
        step.ways = std::min(2, step.ways + rest.ways);
      }
    }
  }
  const int ways = steps[0].ways;
  for (int which = 0; which < std::min(ways, 2); ++which) {
    breaks[which].clear();
    // The first syllable as the split `which` has it, then the first split of what follows.
    for (size_t at = steps[0].next[which]; at < n; at = steps[at].next[0]) {
      // Just the inner ends are kept: "nihao" gives {2}, and a single syllable gives an empty
      // list.
      breaks[which].push_back(at);
    }
  }
  // With 0 neither list has been touched, and with 1 breaks[1] still holds whatever the caller
  // left there.
  return ways;
}

// `part` written with an apostrophe where a syllable ends without a tone digit.
std::string Written(std::string_view part, const std::vector<size_t>& breaks, bool& apart) {
  std::string out;
  size_t from = 0;
  for (const size_t at : breaks) {
    out.append(part.substr(from, at - from));
    from = at;
    if (IsToneDigit(part[at - 1])) continue;  // a tone digit already ends its syllable
    out.push_back('\'');
    // Set here but never cleared, so the caller starts it at false. "nihao" becomes "ni'hao" and
    // sets it; "ni3hao3" stays as it is and does not.
    apart = true;
  }
  out.append(part.substr(from));
  return out;
}

}  // namespace

// Folds the code, cuts it at apostrophes and spaces and splits each part on its own. The first
// part without a split ends the check; otherwise an ambiguous part outweighs an unbroken one. A
// code without parts, such as an empty one, keeps the default Syllables.
PinyinCheck CheckPinyin(std::string_view code) {
  static_assert(std::size(kSyllables) > 400);
  PinyinCheck check;
  // Lower-case letters, 'ü' as 'v'; apostrophes and spaces break parts.
  std::string folded;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    // 'ü' and 'Ü' are two bytes in UTF-8, C3 BC and C3 9C, so the second is skipped here. Other
    // bytes outside ASCII pass unchanged and match no syllable, which makes their part NotPinyin.
    if (c == '\xC3' && i + 1 < code.size() && (code[i + 1] == '\xBC' || code[i + 1] == '\x9C')) {
      folded.push_back('v');
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      folded.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      folded.push_back(c);
    }
  }
  std::string suggestion;
  bool unbroken = false;
  bool ambiguous = false;
  size_t start = 0;
  std::vector<size_t> breaks[2];
  // When the code ends in a separator, start equals the size once more; the part is then empty and
  // is passed over.
  while (start <= folded.size()) {
    size_t end = folded.find_first_of("' ", start);
    if (end == std::string::npos) end = folded.size();
    const std::string_view part = std::string_view(folded).substr(start, end - start);
    if (!part.empty()) {
      const int ways = FewestSplits(part, breaks);
      if (ways == 0) {
        // An earlier ambiguous part may have filled the readings already, so they have meaning
        // only with the verdict Ambiguous.
        check.verdict = PinyinVerdict::NotPinyin;
        check.part = std::string(part);
        return check;
      }
      bool apart = false;
      const std::string first = Written(part, breaks[0], apart);
      // The first ambiguous part is the one reported; later ones do not overwrite it.
      if (ways > 1 && !ambiguous) {
        ambiguous = true;
        check.part = std::string(part);
        check.readings[0] = first;
        check.readings[1] = Written(part, breaks[1], apart);
      }
      // Tone digits can already separate the syllables, so the part counts as unbroken only if an
      // apostrophe had to be added.
      unbroken = unbroken || (ways == 1 && apart);
      suggestion += first;
    }
    // The separator is copied as typed: "nihao ma" gives "ni'hao ma".
    if (end < folded.size()) suggestion.push_back(folded[end]);
    start = end + 1;
  }
  if (ambiguous) {
    check.verdict = PinyinVerdict::Ambiguous;
  } else if (unbroken) {
    check.verdict = PinyinVerdict::Unbroken;
    // Built from the folded text, so "NiHao" is answered with "ni'hao", and an 'ü' comes back as
    // 'v'.
    check.suggestion = suggestion;
  }
  return check;
}

}  // namespace lexiport::cli
