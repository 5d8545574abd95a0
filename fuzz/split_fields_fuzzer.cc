// libFuzzer harness: SplitFields of any line at any separator byte.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lexiport::fuzz::AbortOnFailure("split_fields", lexiport::fuzz::CheckSplitFields(data, size));
  return 0;
}
