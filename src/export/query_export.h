// Query export: column 0 of every result row as one CR LF line of a UTF-8 file with a BOM.
#pragma once

#include <cstdint>
#include <string>

#include "export/line_encoding.h"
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
  Stopped,          // the progress callback asked to stop; the rows so far were written
  RefusedDatabase,  // the output is a file of one of the connection's databases; nothing opened
  Unencodable,      // a row or the header does not fit the encoding; the rows before it written
};

struct ExportOutcome {
  ExportStatus status = ExportStatus::QueryFailed;
  uint64_t rows = 0;             // rows the query yielded
  uint64_t bytesWritten = 0;     // bytes handed to the file, byte-order mark included
  int sqliteCode = 0;            // SQLite's extended result when the query failed to compile or run
  int osError = 0;               // errno when the file could not be opened or written
  std::string message;           // SQLite's or the system's message for the failure, UTF-8
  uint64_t unencodableRows = 0;  // rows the encoding could not hold whole
  uint64_t firstUnencodableRow = 0;  // 1-based; 0 for none or the header
  std::string firstUnencodableText;  // that row's value (or the header)
  bool headerUnencodable = false;
};

// Called after every batch, and once at the end, with the rows written so far and 0; a non-zero
// return stops the export.
using ExportProgress = LexiportProgress;

// Runs the first statement of `queryUtf8` on `connection` and writes the file at `outputPath`.
// Throws std::bad_alloc when memory runs out (the file and the statement are released first).
// `format` gives the encoding and line end (ExportToFile's by default).
ExportOutcome ExportQuery(sqlite3* connection, const char* queryUtf8,
                          const LexiportChar* outputPath, ExportProgress progress = nullptr,
                          void* progressContext = nullptr, const ExportFormat& format = {});

}  // namespace lexiport
