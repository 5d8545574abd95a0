// The export's look at its output before opening it: never one of the connection's own database
// files, never a file that another writer (an import) holds.
#pragma once

#include <cstdint>

#include "lexiport.h"

struct sqlite3;

namespace lexiport {

enum class OutputVerdict {
  Free,      // nothing stands in the way of creating or truncating the output
  Database,  // the output is a database of the connection, or its journal, WAL or shared memory
  Held,      // another open holds the output for writing (an import's input, on Linux)
};

struct OutputCheck {
  OutputVerdict verdict = OutputVerdict::Free;
  int32_t osError = 0;  // the system's error number for Held
};

// Compares the file at `outputPath`, if there is one, with every file of every database attached
// to `connection` (main, temp and the attached ones) by file identity, so that a link or another
// spelling of the name is caught as well.
OutputCheck CheckOutput(sqlite3* connection, const LexiportChar* outputPath);

}  // namespace lexiport
