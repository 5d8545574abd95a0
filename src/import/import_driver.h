// The import driver: one transaction over all lines of a file through the host's statement.
#pragma once

#include "lexiport.h"

namespace lexiport {

// The whole import behind ImportToDB and ImportToDBWithReport. Never throws: running out of
// memory rolls the transaction back and gives -1. `progress` and `report` may be null.
ImportResult RunImport(sqlite3* connection, const LexiportChar* statement, const LexiportChar* path,
                       ImportLayout layout, ImportProgressCallback progress, void* progressContext,
                       ImportReport* report) noexcept;

}  // namespace lexiport
