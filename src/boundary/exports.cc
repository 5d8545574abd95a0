// The library's exported entry points, CQuill and the Windows entry point.
#include "boundary/wide_to_utf8.h"
#include "export/query_export.h"
#include "import/import_driver.h"
#include "lexiport.h"

#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

extern "C" LEXIPORT_API uint64_t ExportToFile(sqlite3* connection, const LexiportChar* query,
                                              const LexiportChar* outputPath) {
  if (connection == nullptr || query == nullptr || outputPath == nullptr) return 0;
  try {
    const std::string sql = lexiport::WideToUtf8(query);
    const lexiport::ExportOutcome outcome =
        lexiport::ExportQuery(connection, sql.c_str(), outputPath);
    // Anything short of a whole file is no success: 0 means "nothing, or not all, was exported".
    return outcome.status == lexiport::ExportStatus::Complete ? outcome.rows : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" LEXIPORT_API ImportResult ImportToDB(sqlite3* connection, const LexiportChar* statement,
                                                const LexiportChar* inputPath,
                                                ImportLayout layout) {
  return lexiport::RunImport(connection, statement, inputPath,
                             lexiport::DefaultImportOptions(layout), nullptr);
}

namespace {
struct OldProgress {
  ImportProgressCallback callback;
  void* context;
};
int CallOldProgress(void* context, uint64_t done, uint64_t total) {
  const auto* old = static_cast<const OldProgress*>(context);
  old->callback(old->context, done, total);
  return 0;
}
}  // namespace

extern "C" LEXIPORT_API ImportResult ImportToDBWithReport(
    sqlite3* connection, const LexiportChar* statement, const LexiportChar* inputPath,
    ImportLayout layout, ImportProgressCallback progress, void* context, ImportReport* report) {
  OldProgress old{progress, context};
  LexiportImportOptions options = lexiport::DefaultImportOptions(layout);
  if (progress != nullptr) {
    options.progress = CallOldProgress;
    options.progressContext = &old;
  }
  LexiportImportReport full{};
  const ImportResult result = lexiport::RunImport(connection, statement, inputPath, options, &full);
  if (report != nullptr) {
    report->linesRead = full.linesRead;
    report->recordsExecuted = full.recordsExecuted;
    report->recordsRefused = full.recordsRefused;
    report->linesWithoutRecord = full.linesWithoutRecord;
    report->firstRefusalLine = full.firstRefusalLine;
    std::memcpy(report->firstRefusalMessage, full.firstRefusalMessage,
                sizeof report->firstRefusalMessage);
  }
  return result;
}

CQuill& CQuill::operator=(const CQuill&) { return *this; }
CQuill& CQuill::operator=(CQuill&&) { return *this; }

#if defined(_WIN32)
// Nothing of the library's own runs at load or unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
