// libFuzzer harness: ParseBracketedTriple of any line.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lexiport::fuzz::AbortOnFailure("bracketed_triple",
                                 lexiport::fuzz::CheckBracketedTriple(data, size));
  return 0;
}
