/* lexiport.h - the public interface of lexiport: word lists between text files and SQLite. */
#ifndef LEXIPORT_H
#define LEXIPORT_H

#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
#endif

#if defined(LEXIPORT_STATIC)
#define LEXIPORT_API
#elif defined(_WIN32)
#if defined(LEXIPORT_BUILDING)
#define LEXIPORT_API __declspec(dllexport)
#else
#define LEXIPORT_API __declspec(dllimport)
#endif
#else
#define LEXIPORT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqlite3 sqlite3;

/* Host text: NUL-terminated UTF-16. wchar_t on Windows; elsewhere a 16-bit unit that is char16_t in
   C++ (so u"..." literals fit) and uint_least16_t, the same type as C11's char16_t, in C. */
#if defined(_WIN32)
typedef wchar_t LexiportChar;
#elif defined(__cplusplus)
typedef char16_t LexiportChar;
#else
typedef uint_least16_t LexiportChar;
#endif

/* How ImportToDB reads a line: 1 grouped, 2 bracketed, every other value flat. */
typedef int32_t ImportLayout;

/* Result of ImportToDB: 0 success; -1 the database refused the transaction or the statement;
   -2 the input file could not be opened, mapped or viewed; -3 the input text holds no line. */
typedef int64_t ImportResult;

/* Runs `query` and writes column 0 of every row as one line of a UTF-8 file with a byte-order mark
   and CR LF line ends. Returns the number of rows written; 0 when the query does not compile or
   when the file could not be written in full. */
LEXIPORT_API uint64_t ExportToFile(sqlite3* connection, const LexiportChar* query,
                                   const LexiportChar* outputPath);

/* Imports the text file at `inputPath` through `statement`, inside one transaction. */
LEXIPORT_API ImportResult ImportToDB(sqlite3* connection, const LexiportChar* statement,
                                     const LexiportChar* inputPath, ImportLayout layout);

/* Extended import: the same import as ImportToDB, with progress and a report of what happened. */

/* Called now and then during the import with the text bytes read so far and in all. */
typedef void (*ImportProgressCallback)(void* context, uint64_t bytesRead, uint64_t bytesTotal);

typedef struct ImportReport {
  uint64_t linesRead;            /* lines handed to the row binder */
  uint64_t recordsExecuted;      /* executions the database accepted */
  uint64_t recordsRefused;       /* executions the database refused (constraint, mismatch, ...) */
  uint64_t linesWithoutRecord;   /* lines that made no execution at all */
  uint64_t firstRefusalLine;     /* 1-based line of the first refusal; 0 when none */
  char firstRefusalMessage[256]; /* SQLite's message for it, UTF-8, NUL-terminated */
} ImportReport;

/* `progress` may be null; `report` may be null. Results as for ImportToDB. */
LEXIPORT_API ImportResult ImportToDBWithReport(sqlite3* connection, const LexiportChar* statement,
                                               const LexiportChar* inputPath, ImportLayout layout,
                                               ImportProgressCallback progress, void* context,
                                               ImportReport* report);

#ifdef __cplusplus
} /* extern "C" */

/* An empty class; its two assignment operators are exported and do nothing. */
class LEXIPORT_API CQuill {
 public:
  CQuill() = default;
  CQuill(const CQuill&) = default;
  CQuill(CQuill&&) = default;
  CQuill& operator=(const CQuill& other);
  CQuill& operator=(CQuill&& other);
};
#endif

#endif /* LEXIPORT_H */
