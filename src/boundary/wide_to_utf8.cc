// Host text (UTF-16) to UTF-8.
#include "boundary/wide_to_utf8.h"

#include "platform/platform.h"

namespace lexiport {

size_t HostTextLength(const LexiportChar* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

std::string WideToUtf8(const LexiportChar* text) {
  const size_t units = HostTextLength(text);
  // The buffer is sized up front for the largest possible result, then cut to the byte count the
  // conversion returns, so no padding zeros remain.
  std::string utf8(units * platform::kUtf8BytesPerUnit, '\0');
  utf8.resize(platform::Utf16ToUtf8(text, units, false, utf8.data()));
  return utf8;
}

}  // namespace lexiport
