// The import driver: one transaction over all lines of a file through the host's statement.
#pragma once

#include "lexiport.h"

namespace lexiport {

// The whole import behind ImportToDB and ImportToDBEx. `options` is complete and validated by the
// caller (encoding and UTF-8 check in range). `report`, when not null, is a complete record that
// is zero-filled first and then filled. Never throws: running out of memory rolls the transaction
// back and gives LEXIPORT_DATABASE_FAILED.
ImportResult RunImport(sqlite3* connection, const LexiportChar* statement, const LexiportChar* path,
                       const LexiportImportOptions& options, LexiportImportReport* report) noexcept;

}  // namespace lexiport
