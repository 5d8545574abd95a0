// The import driver: one transaction over all lines of a file through the host's statement.
#pragma once

#include "lexiport.h"

namespace lexiport {

// The whole import behind ImportToDB and ImportToDBEx. `options` is complete (its size is
// sizeof(LexiportImportOptions)) and already checked by the caller (encoding 0..4, utf8Check
// 0..2). `report`, when not null, is a complete record that is zero-filled, sized and filled.
// Never throws: running out of memory rolls the transaction back and gives -1.
ImportResult RunImport(sqlite3* connection, const LexiportChar* statement, const LexiportChar* path,
                       const LexiportImportOptions& options, LexiportImportReport* report) noexcept;

// The options that make RunImport exactly ImportToDB with `layout`.
LexiportImportOptions DefaultImportOptions(ImportLayout layout);

}  // namespace lexiport
