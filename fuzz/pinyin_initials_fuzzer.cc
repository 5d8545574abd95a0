// libFuzzer harness: PinyinInitials of any code.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lexiport::fuzz::AbortOnFailure("pinyin_initials",
                                 lexiport::fuzz::CheckPinyinInitials(data, size));
  return 0;
}
