// The import driver: one transaction over all lines of a file through the host's statement.
#include "import/import_driver.h"

namespace lexiport {

ImportResult RunImport(sqlite3*, const LexiportChar*, const LexiportChar*, ImportLayout,
                       ImportProgressCallback, void*, ImportReport*) noexcept {
  return -1;
}

}  // namespace lexiport
