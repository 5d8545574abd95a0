// libFuzzer harness: DetectEncoding over any window.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lexiport::fuzz::AbortOnFailure("detect_encoding",
                                 lexiport::fuzz::CheckDetectEncoding(data, size));
  return 0;
}
