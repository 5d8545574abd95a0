// The library's exported entry points, CQuill and the Windows entry point.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "boundary/wide_to_utf8.h"
#include "export/query_export.h"
#include "import/import_driver.h"
#include "lexiport.h"
#include "text/text_probe.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

// The host's record over a complete one whose fields all hold their defaults: at most the bytes
// the host declares. False when the host's record is null or smaller than this release's, the
// first that has it; later ones only add fields at the end.
template <typename Record>
bool ReadHostRecord(const Record* host, Record& record, size_t smallest = sizeof(Record)) {
  if (host == nullptr || host->size < smallest) return false;
  record = Record{};
  std::memcpy(&record, host, std::min<size_t>(host->size, sizeof(Record)));
  record.size = sizeof(Record);
  return true;
}

// A record that the host gives to be filled is checked the same way: it must hold at least the
// fields of the first release that had it.
template <typename Record>
bool HostRecordFits(const Record* host, size_t smallest = sizeof(Record)) {
  return host == nullptr || host->size >= smallest;
}

// The import's records as the first release of the extended interface knew them.
constexpr size_t kFirstImportOptionsSize = offsetof(LexiportImportOptions, separator);
constexpr size_t kFirstImportReportSize = offsetof(LexiportImportReport, headerLines);

// The export's records as the first release of the extended interface knew them.
constexpr size_t kFirstExportOptionsSize = offsetof(LexiportExportOptions, encoding);
constexpr size_t kFirstExportReportSize = offsetof(LexiportExportReport, unencodableRows);

bool KnownExportFormat(const LexiportExportOptions& options) {
  return options.encoding >= LEXIPORT_OUTPUT_UTF8_BOM && options.encoding <= LEXIPORT_OUTPUT_GBK &&
         (options.lineEnd == LEXIPORT_LINE_END_CRLF || options.lineEnd == LEXIPORT_LINE_END_LF);
}

bool KnownSeparator(char separator) {
  return separator == 0 || separator == '\t' || separator == ' ' || separator == '=';
}

// Field roles name a code and a word field, distinct, for flat lines; the weight may be absent.
bool KnownFieldRoles(const LexiportImportOptions& options) {
  const int32_t code = options.codeField;
  const int32_t word = options.wordField;
  const int32_t weight = options.weightField;
  if (code == 0 && word == 0 && weight == 0 && options.fieldCount == 0) return true;
  if (code <= 0 || word <= 0 || weight < 0 || options.fieldCount < 0) return false;
  if (code == word || code == weight || word == weight) return false;
  if (options.layout == LEXIPORT_LAYOUT_GROUPED || options.layout == LEXIPORT_LAYOUT_BRACKETED) {
    return false;
  }
  return options.fieldCount == 0 || options.fieldCount >= std::max({code, word, weight});
}

// The library's complete record back into the host's: the bytes both know, the host's size kept.
template <typename Record>
void WriteHostRecord(const Record& record, Record* host) {
  if (host == nullptr) return;
  const uint32_t size = host->size;
  const size_t bytes = std::min<size_t>(size, sizeof(Record));
  std::memcpy(reinterpret_cast<unsigned char*>(host) + sizeof size,
              reinterpret_cast<const unsigned char*>(&record) + sizeof size, bytes - sizeof size);
}

bool KnownEncoding(LexiportEncoding encoding) {
  return encoding >= LEXIPORT_ENCODING_DETECT && encoding <= LEXIPORT_ENCODING_GB18030;
}

bool KnownUtf8Check(LexiportUtf8Check check) {
  return check >= LEXIPORT_UTF8_UNCHECKED && check <= LEXIPORT_UTF8_SKIP;
}

LexiportExportStatus PublicStatus(lexiport::ExportStatus status) {
  switch (status) {
    case lexiport::ExportStatus::Complete:
      return LEXIPORT_EXPORT_COMPLETE;
    case lexiport::ExportStatus::QueryFailed:
      return LEXIPORT_EXPORT_QUERY_INVALID;
    case lexiport::ExportStatus::OpenFailed:
      return LEXIPORT_EXPORT_OPEN_FAILED;
    case lexiport::ExportStatus::WriteFailed:
      return LEXIPORT_EXPORT_WRITE_FAILED;
    case lexiport::ExportStatus::StepFailed:
      return LEXIPORT_EXPORT_QUERY_FAILED;
    case lexiport::ExportStatus::Stopped:
      return LEXIPORT_EXPORT_STOPPED;
    case lexiport::ExportStatus::RefusedDatabase:
      return LEXIPORT_EXPORT_REFUSED_DATABASE;
    case lexiport::ExportStatus::Unencodable:
      return LEXIPORT_EXPORT_UNENCODABLE;
  }
  return LEXIPORT_EXPORT_QUERY_FAILED;
}

template <size_t N>
void CopyMessage(char (&out)[N], std::string_view text) {
  const size_t length = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

// The export behind both entry points; throws std::bad_alloc when memory runs out.
LexiportExportReport Export(sqlite3* connection, const LexiportChar* query,
                            const LexiportChar* outputPath, const LexiportExportOptions& options) {
  LexiportExportReport report{};
  report.size = sizeof report;
  if (connection == nullptr || query == nullptr) {
    report.status = LEXIPORT_EXPORT_QUERY_INVALID;
    return report;
  }
  if (outputPath == nullptr) {
    report.status = LEXIPORT_EXPORT_OPEN_FAILED;
    return report;
  }
  const std::string sql = lexiport::WideToUtf8(query);
  lexiport::ExportFormat format;
  format.encoding = options.encoding;
  format.crlf = options.lineEnd == LEXIPORT_LINE_END_CRLF;
  format.header = options.header != nullptr ? std::string_view(options.header) : std::string_view();
  format.lossy = options.lossy != 0;
  const lexiport::ExportOutcome outcome = lexiport::ExportQuery(
      connection, sql.c_str(), outputPath, options.progress, options.progressContext, format);
  report.status = PublicStatus(outcome.status);
  report.rows = outcome.rows;
  report.bytesWritten = outcome.bytesWritten;
  report.sqliteCode = outcome.sqliteCode;
  report.osError = outcome.osError;
  CopyMessage(report.message, outcome.message);
  report.unencodableRows = outcome.unencodableRows;
  report.firstUnencodableRow = outcome.firstUnencodableRow;
  CopyMessage(report.firstUnencodableText, outcome.firstUnencodableText);
  return report;
}

}  // namespace

extern "C" LEXIPORT_API uint64_t ExportToFile(sqlite3* connection, const LexiportChar* query,
                                              const LexiportChar* outputPath) {
  if (connection == nullptr || query == nullptr || outputPath == nullptr) return 0;
  try {
    LexiportExportOptions options{};
    options.size = sizeof options;
    const LexiportExportReport report = Export(connection, query, outputPath, options);
    // Anything short of a whole file is no success: 0 means "nothing, or not all, was exported".
    return report.status == LEXIPORT_EXPORT_COMPLETE ? report.rows : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" LEXIPORT_API uint64_t ExportToFileEx(sqlite3* connection, const LexiportChar* query,
                                                const LexiportChar* outputPath,
                                                const LexiportExportOptions* hostOptions,
                                                LexiportExportReport* hostReport) {
  if (!HostRecordFits(hostReport, kFirstExportReportSize)) return 0;
  LexiportExportReport report{};
  report.size = sizeof report;
  LexiportExportOptions options{};
  if (!ReadHostRecord(hostOptions, options, kFirstExportOptionsSize) ||
      !KnownExportFormat(options)) {
    report.status = LEXIPORT_EXPORT_BAD_OPTIONS;
    WriteHostRecord(report, hostReport);
    return 0;
  }
  try {
    report = Export(connection, query, outputPath, options);
  } catch (...) {
    // Out of memory: the file and the statement are released; the file is incomplete.
    report = LexiportExportReport{};
    report.size = sizeof report;
    report.status = LEXIPORT_EXPORT_WRITE_FAILED;
    CopyMessage(report.message, "out of memory");
  }
  WriteHostRecord(report, hostReport);
  return report.status == LEXIPORT_EXPORT_COMPLETE ? report.rows : 0;
}

extern "C" LEXIPORT_API ImportResult ImportToDB(sqlite3* connection, const LexiportChar* statement,
                                                const LexiportChar* inputPath,
                                                ImportLayout layout) {
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.layout = layout;
  return lexiport::RunImport(connection, statement, inputPath, options, nullptr);
}

extern "C" LEXIPORT_API ImportResult ImportToDBEx(sqlite3* connection,
                                                  const LexiportChar* statement,
                                                  const LexiportChar* inputPath,
                                                  const LexiportImportOptions* hostOptions,
                                                  LexiportImportReport* hostReport) {
  LexiportImportOptions options{};
  if (!ReadHostRecord(hostOptions, options, kFirstImportOptionsSize) ||
      !HostRecordFits(hostReport, kFirstImportReportSize) || !KnownEncoding(options.encoding) ||
      !KnownUtf8Check(options.utf8Check) || !KnownSeparator(options.separator) ||
      !KnownFieldRoles(options)) {
    return LEXIPORT_BAD_OPTIONS;
  }
  LexiportImportReport report{};
  const ImportResult result = lexiport::RunImport(connection, statement, inputPath, options,
                                                  hostReport != nullptr ? &report : nullptr);
  WriteHostRecord(report, hostReport);
  return result;
}

extern "C" LEXIPORT_API LexiportFileError InspectTextFile(const LexiportChar* path,
                                                          LexiportEncoding encoding,
                                                          LexiportTextInfo* hostInfo) {
  if (hostInfo == nullptr || !HostRecordFits(hostInfo)) return LEXIPORT_FILE_BAD_ARGUMENT;
  LexiportTextInfo info{};
  info.size = sizeof info;
  if (path == nullptr || !KnownEncoding(encoding)) {
    info.fileError = LEXIPORT_FILE_BAD_ARGUMENT;
    WriteHostRecord(info, hostInfo);
    return info.fileError;
  }
  const LexiportFileError result = lexiport::InspectText(path, encoding, info);
  WriteHostRecord(info, hostInfo);
  return result;
}

CQuill& CQuill::operator=(const CQuill&) { return *this; }
CQuill& CQuill::operator=(CQuill&&) { return *this; }

#if defined(_WIN32)
// Nothing of the library's own runs at load or unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
