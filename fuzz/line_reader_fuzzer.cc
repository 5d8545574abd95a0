// libFuzzer harness: the 8- and 16-bit line readers over any text, both byte orders.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lexiport::fuzz::AbortOnFailure("line_reader", lexiport::fuzz::CheckLineReaders(data, size));
  return 0;
}
