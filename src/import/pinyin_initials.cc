// Pinyin initials: the first letter of every ASCII letter run of a code, joined by apostrophes.
#include "import/pinyin_initials.h"

namespace lexiport {

void PinyinInitials(std::string_view code, std::string& initials) {
  // Never longer than the code: size it once and trim, rather than append byte by byte.
  initials.resize(code.size());
  char* const begin = initials.data();
  char* out = begin;
  // A run starts where a letter follows a non-letter (or the start of the code) and ends where a
  // non-letter follows a letter; every such change emits one byte. Written without a branch, as
  // the run lengths of real codes defeat branch prediction; the byte stored at `out` never lies
  // past the current one, so the store that is not kept stays inside the string.
  bool previousIsLetter = false;
  for (const char byte : code) {
    // ASCII letters only; each byte of a multi-byte character is a non-letter.
    const bool letter =
        static_cast<unsigned>((static_cast<unsigned char>(byte) | 0x20u) - 'a') < 26u;
    *out = letter ? byte : '\'';
    out += letter != previousIsLetter;
    previousIsLetter = letter;
  }
  initials.resize(static_cast<size_t>(out - begin));
}

std::string PinyinInitials(std::string_view code) {
  std::string initials;
  PinyinInitials(code, initials);
  return initials;
}

}  // namespace lexiport
