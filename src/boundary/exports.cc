// The library's exported entry points, CQuill and the Windows entry point.
#include <cstring>

#include "boundary/wide_to_utf8.h"
#include "export/query_export.h"
#include "import/import_driver.h"
#include "lexiport.h"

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
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.layout = layout;
  return lexiport::RunImport(connection, statement, inputPath, options, nullptr);
}

extern "C" LEXIPORT_API ImportResult ImportToDBWithReport(
    sqlite3* connection, const LexiportChar* statement, const LexiportChar* inputPath,
    ImportLayout layout, ImportProgressCallback progress, void* context, ImportReport* report) {
  struct Forward {
    ImportProgressCallback progress;
    void* context;
    static int Call(void* self, uint64_t done, uint64_t total) {
      auto* forward = static_cast<Forward*>(self);
      forward->progress(forward->context, done, total);
      return 0;
    }
  } forward{progress, context};
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.layout = layout;
  if (progress != nullptr) {
    options.progress = &Forward::Call;
    options.progressContext = &forward;
  }
  LexiportImportReport full{};
  const ImportResult result =
      lexiport::RunImport(connection, statement, inputPath, options, report ? &full : nullptr);
  if (report != nullptr) {
    *report = ImportReport{full.linesRead,          full.recordsExecuted,  full.recordsRefused,
                           full.linesWithoutRecord, full.firstRefusalLine, {}};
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
