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
enum {
  LEXIPORT_LAYOUT_FLAT = 0,     /* one record per line */
  LEXIPORT_LAYOUT_GROUPED = 1,  /* code SEP word1 SEP word2 ...: one record per word */
  LEXIPORT_LAYOUT_BRACKETED = 2 /* ["a","b","c"]: one record per line */
};

/* Result of ImportToDB and ImportToDBEx. Every result but LEXIPORT_IMPORTED leaves the connection
   as it was: the transaction is rolled back, nothing of the file is stored. */
typedef int64_t ImportResult;
enum {
  LEXIPORT_IMPORTED = 0,         /* the whole text was read and committed */
  LEXIPORT_DATABASE_FAILED = -1, /* the transaction, the statement or a write was refused */
  LEXIPORT_FILE_FAILED = -2,     /* the input could not be opened or read, or changed meanwhile */
  LEXIPORT_NO_LINE = -3,         /* the input text holds no line */
  /* Results of ImportToDBEx only. */
  LEXIPORT_IMPORT_STOPPED = -4, /* the progress callback asked to stop */
  LEXIPORT_INVALID_TEXT = -5,   /* a line is not valid UTF-8 and the options asked to stop there */
  LEXIPORT_BAD_OPTIONS = -6     /* the options are null, too small or hold an unknown value, or
                                   ask for an encoding this system cannot read */
};

/* Runs `query` and writes column 0 of every row as one line of a UTF-8 file with a byte-order mark
   and CR LF line ends. Returns the number of rows written; 0 when the query does not compile or
   when the file could not be written in full. */
LEXIPORT_API uint64_t ExportToFile(sqlite3* connection, const LexiportChar* query,
                                   const LexiportChar* outputPath);

/* Imports the text file at `inputPath` through `statement`, inside one transaction. */
LEXIPORT_API ImportResult ImportToDB(sqlite3* connection, const LexiportChar* statement,
                                     const LexiportChar* inputPath, ImportLayout layout);

/* ---- The extended interface -------------------------------------------------------------------
   Each record below begins with `size`, which the caller sets to sizeof the record as it knows it;
   the library reads and writes only that many bytes, so records can grow without breaking hosts
   built against an older header. Zero-initialise a record, set `size`, then fill what you need.
   A record smaller than the first release's that had it is refused (LEXIPORT_BAD_OPTIONS and
   its kin) and not written; fields past the host's `size` read as zero; a report keeps the
   `size` its host gave. */

/* The encoding of an input file: detected from its first 512 bytes, or given by the caller for
   files the detection gets wrong. A given encoding still skips a byte-order mark of its own. */
typedef int32_t LexiportEncoding;
enum {
  LEXIPORT_ENCODING_DETECT = 0,
  LEXIPORT_ENCODING_UTF8 = 1,
  LEXIPORT_ENCODING_UTF16LE = 2,
  LEXIPORT_ENCODING_UTF16BE = 3,
  LEXIPORT_ENCODING_ANSI = 4,   /* the system's ANSI code page; 936 (GBK) on Linux */
  LEXIPORT_ENCODING_GB18030 = 5 /* GB18030 with its four-byte sequences (code page 54936) */
};

/* Why an input file could not be opened or read. */
typedef int32_t LexiportFileError;
enum {
  LEXIPORT_FILE_OK = 0,
  LEXIPORT_FILE_MISSING = 1,           /* no such file or folder */
  LEXIPORT_FILE_IS_FOLDER = 2,         /* the path names a folder */
  LEXIPORT_FILE_PERMISSION_DENIED = 3, /* the file exists but may not be opened as asked */
  LEXIPORT_FILE_HELD = 4,              /* another program (or another import) holds it open */
  LEXIPORT_FILE_EMPTY = 5,             /* the file has 0 bytes */
  LEXIPORT_FILE_NO_SIZE = 6,           /* the file reports no size (not a regular file?) */
  LEXIPORT_FILE_CHANGED = 7,           /* another program changed the file during the import */
  LEXIPORT_FILE_READ_FAILED = 8,       /* the system could not map or read it (see osError) */
  LEXIPORT_FILE_TOO_LARGE = 9,         /* larger than this build can read */
  LEXIPORT_FILE_BAD_ARGUMENT = 10      /* InspectTextFile: a null path or info, a small info, an
                                          unknown encoding; nothing was read */
};

/* Called now and then during a long call: an import passes the text bytes read so far and in all,
   about every 8192 lines and once at the end, before the commit; an export the rows written so far
   and 0, after every 10000 rows and once at the end. Returning non-zero asks the call to stop: the
   import rolls back and returns LEXIPORT_IMPORT_STOPPED; the export stops with
   LEXIPORT_EXPORT_STOPPED, leaving the rows written so far in the file.
   The callback must not use the connection the call was given while the call runs:
   - it must not close it (sqlite3_close_v2 frees it under the call, which then reads freed memory;
     sqlite3_close fails with SQLITE_BUSY and changes nothing), nor finalize or reset a statement
     it did not prepare (sqlite3_next_stmt finds the call's own);
   - it must not begin, commit or roll back a transaction on it. The call looks at the connection's
     transaction state after every callback and stops when it changed: the import, whose
     transaction has ended, with LEXIPORT_DATABASE_FAILED (what the callback committed stays
     committed), the export with LEXIPORT_EXPORT_STOPPED and a message saying why. A "commit"
     followed by a "begin" in one callback leaves the state as it was and goes unnoticed.
   Other connections, other files and the host's own state are the callback's to use. */
typedef int (*LexiportProgress)(void* context, uint64_t done, uint64_t total);

/* UTF-8 checks of an import, after conversion. */
typedef int32_t LexiportUtf8Check;
enum {
  LEXIPORT_UTF8_UNCHECKED = 0, /* lines go to the statement as they are (ImportToDB's reading) */
  LEXIPORT_UTF8_COUNT = 1,     /* count lines that are not valid UTF-8 in the report */
  LEXIPORT_UTF8_REQUIRE = 2,   /* stop at the first such line: LEXIPORT_INVALID_TEXT */
  LEXIPORT_UTF8_SKIP = 3       /* skip such lines: counted, rejected, and no record made */
};

/* Why a line of an import made no record, as a reject callback is told. */
typedef int32_t LexiportRejectReason;
enum {
  LEXIPORT_REJECT_NO_SEPARATOR = 1, /* a line of one field where the binder needs more */
  LEXIPORT_REJECT_FIELD_COUNT = 2,  /* too many or too few fields */
  LEXIPORT_REJECT_TOO_LONG = 3,     /* longer than the import holds; its text is not given */
  LEXIPORT_REJECT_INVALID_UTF8 = 4, /* not valid UTF-8, with LEXIPORT_UTF8_SKIP */
  LEXIPORT_REJECT_REFUSED = 5       /* the database refused a record of it */
};

/* Called once for every line that made no record, or a record of which the database refused,
   in the order of the file. `line` is 1-based; `message` is UTF-8 ("no separator", "too many
   fields", "too few fields", "too long", "not valid UTF-8", or SQLite's message); `text` is the
   line's UTF-8 form without its line end, `textBytes` long, valid for the call only. Empty lines,
   comments and header lines are no rejects. The callback must not use the import's connection. */
typedef void (*LexiportReject)(void* context, uint64_t line, LexiportRejectReason reason,
                               const char* message, const char* text, uint64_t textBytes);

typedef struct LexiportImportOptions {
  uint32_t size;               /* sizeof(LexiportImportOptions) */
  ImportLayout layout;         /* as ImportToDB's layout argument */
  LexiportEncoding encoding;   /* LEXIPORT_ENCODING_DETECT for ImportToDB's detection */
  LexiportUtf8Check utf8Check; /* LEXIPORT_UTF8_UNCHECKED for ImportToDB's reading */
  LexiportProgress progress;   /* may be null */
  void* progressContext;
  /* Word lists as their maintainers keep them. A host record that ends before these fields, or
     leaves them zero, gets ImportToDB's reading. */
  char separator;            /* 0: detected; or '\t', ' ' or '=' */
  const char* commentPrefix; /* UTF-8; lines that begin with it are skipped; null or "": none */
  const char* headerEnd;     /* UTF-8; the lines up to the first that equals it, that one
                                included, are skipped; none when no line equals it; null: none */
  int32_t codeField;         /* 1-based field numbers of a flat line; all three 0: the layout's */
  int32_t wordField;         /* own reading. With a code and a word field, every record binds */
  int32_t weightField;       /* ?1 code, ?2 word, ?3 weight (text as given, or the default
                                weight when the line has no such field; 0: always the default)
                                and, for a 'pinyin' statement, ?4 the initials of the code */
  int32_t fieldCount;        /* most fields a line may hold; 0: the largest field number */
  int32_t setDefaultWeight;  /* non-zero: defaultWeight replaces 5000 for lines without one */
  int64_t defaultWeight;
  LexiportReject reject; /* may be null */
  void* rejectContext;
} LexiportImportOptions;

typedef struct LexiportImportReport {
  uint32_t size;                 /* sizeof(LexiportImportReport), set by the caller */
  char encoding[16];             /* the encoding label used, "utf8bom" say; empty before the open */
  uint64_t linesRead;            /* lines handed to the row binder */
  uint64_t recordsExecuted;      /* executions the database accepted */
  uint64_t recordsRefused;       /* executions the database refused (constraint, mismatch, ...) */
  uint64_t linesWithoutRecord;   /* lines that made no execution at all */
  uint64_t firstRefusalLine;     /* 1-based line of the first refusal; 0 when none */
  char firstRefusalMessage[256]; /* SQLite's message for it, UTF-8, NUL-terminated */
  int64_t rowsChanged;           /* sqlite3_total_changes64 after the import less before it */
  uint64_t invalidUtf8Lines;     /* with a UTF-8 check: lines that are not valid UTF-8 */
  uint64_t firstInvalidUtf8Line; /* 1-based; 0 when none */
  LexiportFileError fileError;   /* why the input failed, with LEXIPORT_FILE_FAILED */
  int32_t osError;               /* the system's error number for it (errno, GetLastError) */
  int32_t failureCode;           /* SQLite's extended result that stopped the import; 0 if none */
  char failureMessage[256];      /* SQLite's message for it, kept before the rollback */
  /* Filled when the host's record holds them. */
  uint64_t headerLines;   /* lines skipped as the header */
  uint64_t commentLines;  /* lines skipped as comments */
  uint64_t rejectedLines; /* lines that made no record or had a record refused (blank lines,
                             comments and the header not counted); counted when the options
                             give a reject callback, comments, a header or LEXIPORT_UTF8_SKIP */
} LexiportImportReport;

/* ImportToDB with options and a report. `options` is required; `report` may be null. With options
   that give layout L and nothing else, the import is exactly ImportToDB(connection, statement,
   inputPath, L). Results: the ImportResult values above. */
LEXIPORT_API ImportResult ImportToDBEx(sqlite3* connection, const LexiportChar* statement,
                                       const LexiportChar* inputPath,
                                       const LexiportImportOptions* options,
                                       LexiportImportReport* report);

/* Why an export stopped short. */
typedef int32_t LexiportExportStatus;
enum {
  LEXIPORT_EXPORT_COMPLETE = 0,      /* every row written and the file closed */
  LEXIPORT_EXPORT_QUERY_INVALID = 1, /* the query does not compile; nothing was opened */
  LEXIPORT_EXPORT_OPEN_FAILED = 2,   /* the output cannot be created or truncated, or another
                                        writer holds it, as an import holds its input (osError:
                                        EBUSY on Linux; Windows refuses the open itself) */
  LEXIPORT_EXPORT_WRITE_FAILED = 3,  /* a write, flush or close failed (a full disk, say) */
  LEXIPORT_EXPORT_QUERY_FAILED = 4,  /* the query failed after `rows` rows, which were written */
  LEXIPORT_EXPORT_STOPPED = 5,       /* the progress callback asked to stop */
  LEXIPORT_EXPORT_BAD_OPTIONS = 6,   /* the options are null, too small or hold an unknown value */
  LEXIPORT_EXPORT_REFUSED_DATABASE = 7, /* the output is a database file of the connection (main,
                                          attached, or its journal, WAL or shared memory), however
                                          named or linked; nothing was opened or run */
  LEXIPORT_EXPORT_UNENCODABLE = 8 /* a row (or the header) holds what the encoding cannot hold,
                                     and the options are not lossy: the file holds the rows before
                                     it; the others were counted, not written */
};

/* The text of an extended export's file. */
typedef int32_t LexiportOutputEncoding;
enum {
  LEXIPORT_OUTPUT_UTF8_BOM = 0, /* UTF-8 after a byte-order mark: ExportToFile's */
  LEXIPORT_OUTPUT_UTF8 = 1,     /* UTF-8 without one */
  LEXIPORT_OUTPUT_UTF16LE = 2,  /* UTF-16LE after its byte-order mark */
  LEXIPORT_OUTPUT_GBK = 3       /* code page 936, no best-fit guesses */
};

/* The line end of an extended export. */
typedef int32_t LexiportLineEnd;
enum { LEXIPORT_LINE_END_CRLF = 0, LEXIPORT_LINE_END_LF = 1 };

typedef struct LexiportExportOptions {
  uint32_t size;             /* sizeof(LexiportExportOptions) */
  LexiportProgress progress; /* may be null; called with the rows written so far */
  void* progressContext;
  /* The file's format. A host record that ends before these fields, or leaves them zero, gets
     ExportToFile's: UTF-8 with a byte-order mark, CR LF. */
  LexiportOutputEncoding encoding;
  LexiportLineEnd lineEnd; /* also what each LF inside a value becomes */
  const char* header;      /* UTF-8; written first as one line, after the mark; null: none */
  int32_t lossy;           /* non-zero: what GBK cannot hold becomes '?' (bytes that are not
                              UTF-8 become '?' in GBK, U+FFFD in UTF-16), counted, not stopped */
} LexiportExportOptions;

typedef struct LexiportExportReport {
  uint32_t size; /* sizeof(LexiportExportReport), set by the caller */
  LexiportExportStatus status;
  uint64_t rows;         /* rows the query yielded and the file received */
  uint64_t bytesWritten; /* bytes handed to the file, byte-order mark included */
  int32_t sqliteCode;    /* SQLite's extended result when the query failed; 0 otherwise */
  int32_t osError;       /* the system's error number when the file failed; 0 otherwise */
  char message[256];     /* SQLite's or the system's message, UTF-8; empty on success */
  /* Filled when the host's record holds them. */
  uint64_t unencodableRows; /* rows the encoding could not hold whole (the header not counted) */
  uint64_t firstUnencodableRow;   /* 1-based; 0 when none, or when it was the header */
  char firstUnencodableText[256]; /* its UTF-8 value, cut to fit; the header's when that failed */
} LexiportExportReport;

/* ExportToFile with progress and a status. `options` is required; `report` may be null. Returns
   the row count as ExportToFile does: the rows written when the status is
   LEXIPORT_EXPORT_COMPLETE, else 0. */
LEXIPORT_API uint64_t ExportToFileEx(sqlite3* connection, const LexiportChar* query,
                                     const LexiportChar* outputPath,
                                     const LexiportExportOptions* options,
                                     LexiportExportReport* report);

/* How the import reads a text: in the ANSI code page, as UTF-8, or in 16-bit units. */
typedef int32_t LexiportTextKind;
enum { LEXIPORT_TEXT_ANSI = 0, LEXIPORT_TEXT_UTF8 = 1, LEXIPORT_TEXT_UTF16 = 2 };

/* What InspectTextFile learns of a text file without importing it. */
typedef struct LexiportTextInfo {
  uint32_t size;                 /* sizeof(LexiportTextInfo), set by the caller */
  LexiportFileError fileError;   /* LEXIPORT_FILE_OK when the file was read */
  int32_t osError;               /* the system's error number for fileError */
  char encoding[16];             /* the label: "utf8", "utf8bom", "utf16le", "utf16lebom", ... */
  LexiportTextKind kind;         /* LEXIPORT_TEXT_ANSI, LEXIPORT_TEXT_UTF8 or LEXIPORT_TEXT_UTF16 */
  uint32_t byteOrderMark;        /* bytes of byte-order mark skipped: 0, 2 or 3 */
  uint32_t ansiCodePage;         /* the code page that ANSI text is read in (936, 1252, ...;
                                    54936 for LEXIPORT_ENCODING_GB18030) */
  char separator;                /* the field separator the first line gives: tab, space or '=' */
  uint64_t fileBytes;            /* the file's size */
  uint64_t lineCount;            /* lines an import would hand to the row binder */
  uint64_t longestLine;          /* bytes of the longest line's UTF-8 form */
  uint64_t longestLineNumber;    /* 1-based; 0 when there is no line */
  uint64_t invalidUtf8Lines;     /* lines whose UTF-8 form is not valid UTF-8 */
  uint64_t firstInvalidUtf8Line; /* 1-based; 0 when every line is valid */
} LexiportTextInfo;

/* Reads the file at `path` as an import would (`encoding` as in the import options), through a
   shared read-only open, and fills `info`. Writes nothing to standard output. Returns
   LEXIPORT_FILE_OK, or the reason the file could not be read (also in info->fileError). */
LEXIPORT_API LexiportFileError InspectTextFile(const LexiportChar* path, LexiportEncoding encoding,
                                               LexiportTextInfo* info);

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
