// libFuzzer harness: a whole ImportToDB of any file, in every layout.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lexiport::fuzz::AbortOnFailure("import", lexiport::fuzz::CheckImport(data, size));
  return 0;
}
