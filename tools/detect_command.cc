// The detect command: how the import would read a file (encoding, separator, lines), no database.
#include <cstdio>

#include "cli.h"

namespace lexiport::cli {
namespace {

// Runs the detect command: it parses the arguments, has the library inspect the one file named,
// and prints the findings to standard output as labelled lines. The small name functions turn the
// inspection's separator and text kind into the words that the help text uses. Usage and input
// failures return before any finding is printed.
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
      "  longest line     in bytes of its UTF-8 form\n"
      "  utf-8            valid, or how many lines are not valid UTF-8 and the first of them\n"
      "FILE is only read (it may be read-only, or open in another program).\n"
      "\n"
      "Options:\n"
      "  -h, --help   show this help\n"
      "\n",
      stdout);
  PrintExitCodes(stdout, kDetectExits);
}

// Tab is the fallback for every character but space and the equals sign.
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

const char* KindName(LexiportTextKind kind) {
  switch (kind) {
    case LEXIPORT_TEXT_ANSI:
      return "Ansi";
    case LEXIPORT_TEXT_UTF16:
      return "Utf16";
    default:
      return "Utf8";
  }
}

}  // namespace

int RunDetectCommand(std::span<const std::string> arguments, RunSettings /*settings*/) {
  ParsedArguments parsed;
  std::string error;
  // With an empty option list, any option beyond the built-in ones is an unknown option; -q is
  // accepted and changes nothing here.
  if (!ParseArguments(arguments, {}, parsed, error)) return UsageError("detect", error);
  // Help and version are answered before the positionals are counted, so "detect --help" works
  // without FILE.
  if (parsed.help) {
    PrintDetectHelp();
    return kExitSuccess;
  }
  if (parsed.version) {
    PrintVersion();
    return kExitSuccess;
  }
  if (parsed.positionals.size() != 1) {
    return UsageError("detect",
                      parsed.positionals.empty() ? "detect needs FILE" : "detect takes only FILE");
  }
  LexiportTextInfo info;
  // The inspection has already printed the reason for a failure, so only its exit code is passed
  // on.
  if (const int exit = InspectInputFile(parsed.positionals[0], info); exit != kExitSuccess) {
    return exit;
  }
  const std::string utf8 = info.invalidUtf8Lines == 0
                               ? std::string("valid")
                               : "not valid in " + std::to_string(info.invalidUtf8Lines) + " of " +
                                     std::to_string(info.lineCount) + " lines, the first is line " +
                                     std::to_string(info.firstInvalidUtf8Line);
  // ANSI text reads differently from one system to the next: name the code page it is read in.
  std::string encoding = info.encoding;
  if (info.kind == LEXIPORT_TEXT_ANSI) {
    encoding += " (code page " + std::to_string(info.ansiCodePage) + ")";
  }
  std::printf(
      "encoding: %s\n"
      "byte-order mark: %u bytes\n"
      "text kind: %s\n"
      "separator: %s\n"
      "lines: %llu\n"
      "longest line: %llu bytes\n"
      "utf-8: %s\n",
      encoding.c_str(), static_cast<unsigned>(info.byteOrderMark), KindName(info.kind),
      SeparatorName(info.separator), static_cast<unsigned long long>(info.lineCount),
      static_cast<unsigned long long>(info.longestLine), utf8.c_str());
  // Standard output may be buffered, so a failed write, on a full disk say, may show only at the
  // flush; the command then must not report success.
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitInternal;
}

}  // namespace lexiport::cli
