// Pinyin initials: the first letter of every ASCII letter run of a code, joined by apostrophes.
#include "import/pinyin_initials.h"

namespace lexiport {

void PinyinInitials(std::string_view code, std::string& initials) {
  // Never longer than the code: size it once and trim, rather than append byte by byte.
  initials.resize(code.size());
  initials.resize(PinyinInitials(code, initials.data()));
}

std::string PinyinInitials(std::string_view code) {
  std::string initials;
  PinyinInitials(code, initials);
  return initials;
}

}  // namespace lexiport
