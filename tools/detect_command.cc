// The detect command: how the import would read a file (encoding, separator, lines), no database.
#include <algorithm>
#include <cstdio>

#include "cli.h"
#include "import/field_separator.h"
#include "text/line_reader.h"
#include "text/mapped_text_file.h"

namespace lexiport::cli {
namespace {

constexpr ExitCode kDetectExits[] = {kExitSuccess, kExitInternal, kExitUsage, kExitInputUnreadable,
                                     kExitInputEmpty};

void PrintDetectHelp() {
  std::fputs(
      "Usage: lexiport detect FILE\n"
      "\n"
      "Shows how 'lexiport import' would read FILE, without touching any database:\n"
      "  encoding         the encoding label (utf8bom, utf8, utf16lebom, utf16bebom, utf16le, "
      "ansi)\n"
      "  byte-order mark  bytes skipped at the start\n"
      "  text kind        Utf8, Utf16 or Ansi (the system's ANSI code page; GBK on Linux)\n"
      "  separator        tab, space or =: the first of them on the first line (tab when none)\n"
      "  lines            the number of lines the import hands on\n"
      "  longest line     in bytes, or in 16-bit units for UTF-16 text\n"
      "FILE is opened as the import opens it: for reading and writing, shared with nobody.\n"
      "\n"
      "Options:\n"
      "  -h, --help   show this help\n"
      "\n",
      stdout);
  PrintExitCodes(stdout, kDetectExits);
}

const char* SeparatorName(char separator) {
  switch (separator) {
    case ' ':
      return "space";
    case '=':
      return "=";
    default:
      return "tab";
  }
}

const char* KindName(int32_t kind) {
  switch (kind) {
    case Ansi:
      return "Ansi";
    case Utf16:
      return "Utf16";
    default:
      return "Utf8";
  }
}

struct LineStats {
  uint64_t lines = 0;
  uint64_t longest = 0;
  char separator = '\t';
};

LineStats ScanLines(MappedTextFile& file, int32_t kind) {
  LineStats stats;
  int64_t length = 0;
  if (kind == Utf16) {
    Line16View line;
    while ((length = NextLine16(file, line)) != kEndOfText) {
      if (stats.lines == 0) stats.separator = FieldSeparatorOf(line, file.bigEndian);
      ++stats.lines;
      stats.longest = std::max(stats.longest, static_cast<uint64_t>(length));
    }
  } else {
    std::string_view line;
    while ((length = NextLine8(file, line)) != kEndOfText) {
      if (stats.lines == 0) stats.separator = FieldSeparatorOf(line);
      ++stats.lines;
      stats.longest = std::max(stats.longest, static_cast<uint64_t>(length));
    }
  }
  return stats;
}

}  // namespace

int RunDetectCommand(std::span<const std::string> arguments, RunSettings /*settings*/) {
  ParsedArguments parsed;
  std::string error;
  if (!ParseArguments(arguments, {}, parsed, error)) return UsageError("detect", error);
  if (parsed.help) {
    PrintDetectHelp();
    return kExitSuccess;
  }
  if (parsed.positionals.size() != 1) {
    return UsageError("detect",
                      parsed.positionals.empty() ? "detect needs FILE" : "detect takes only FILE");
  }
  const std::string& path = parsed.positionals[0];
  MappedTextFile file;
  MappedTextCloser closer(file);
  int32_t kind = 0;
  if (const int exit = OpenInputFile(file, path, kind); exit != kExitSuccess) return exit;
  const uint64_t markBytes = static_cast<uint64_t>(file.textStart - file.viewBase);
  const LineStats stats = ScanLines(file, kind);
  std::printf(
      "encoding: %s\n"
      "byte-order mark: %llu bytes\n"
      "text kind: %s\n"
      "separator: %s\n"
      "lines: %llu\n"
      "longest line: %llu %s\n",
      file.encoding.c_str(), static_cast<unsigned long long>(markBytes), KindName(kind),
      SeparatorName(stats.separator), static_cast<unsigned long long>(stats.lines),
      static_cast<unsigned long long>(stats.longest), kind == Utf16 ? "16-bit units" : "bytes");
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitInternal;
}

}  // namespace lexiport::cli
