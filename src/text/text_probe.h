// What a text file holds, read as an import would read it, without importing it.
#pragma once

#include "lexiport.h"

namespace lexiport {

// Fills `info` (a complete record, zero-filled and sized here) from the file at `path`, read
// through a shared read-only open with `encoding` as in the import options. Writes nothing to
// standard output. Returns LEXIPORT_FILE_OK or why the file could not be read (also in
// info.fileError). Never throws.
LexiportFileError InspectText(const LexiportChar* path, LexiportEncoding encoding,
                              LexiportTextInfo& info) noexcept;

}  // namespace lexiport
