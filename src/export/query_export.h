// Query export: column 0 of every result row as one CR LF line of a UTF-8 file with a BOM.
#pragma once

#include <cstdint>

#include "lexiport.h"

struct sqlite3;

namespace lexiport {

// Rows gathered in memory between two writes to the file.
inline constexpr uint64_t ExportBatchRows = 10000;

enum class ExportStatus {
  Complete,         // every row was written and the file closed
  QueryFailed,      // the query did not compile; nothing was opened
  OpenFailed,       // the output file could not be created; the query was not run
  WriteFailed,      // a write, flush or close failed
  StepFailed,       // the query failed after some rows; those rows were written
  RefusedDatabase,  // the output is a file of one of the connection's databases; nothing opened
};

struct ExportOutcome {
  ExportStatus status = ExportStatus::QueryFailed;
  uint64_t rows = 0;          // rows the query yielded
  uint64_t bytesWritten = 0;  // bytes handed to the file, byte-order mark included
  int32_t osError = 0;        // the system's error number for OpenFailed, when it has one
};

// Called after every batch with the rows written so far.
using ExportProgress = void (*)(void* context, uint64_t rows);

// Runs the first statement of `queryUtf8` on `connection` and writes the file at `outputPath`.
// Throws std::bad_alloc when memory runs out (the file and the statement are released first).
ExportOutcome ExportQuery(sqlite3* connection, const char* queryUtf8,
                          const LexiportChar* outputPath, ExportProgress progress = nullptr,
                          void* progressContext = nullptr);

}  // namespace lexiport
