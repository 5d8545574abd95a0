// The lexiport tool's entry point: global options, the command's dispatch, the top-level help.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "terminal.h"

#ifndef LEXIPORT_VERSION
#error "LEXIPORT_VERSION comes from the build (the project's version)"
#endif

namespace lexiport::cli {

// Turns the command line into one command's run and its exit code. The platform's entry point
// gathers the arguments without the program name and hands them to RunGuarded, which calls Run and
// turns an escaping exception into a message and an exit code. Run reads the global options up to
// the first word that is not an option, takes that word as the command and passes the rest on with
// the settings.
void PrintVersion() { std::printf("lexiport %s\n", LEXIPORT_VERSION); }

namespace {

void PrintHelp() {
  std::fputs(
      "Usage: lexiport [--quiet] COMMAND ARGS... [OPTIONS]\n"
      "\n"
      "Moves input-method word lists (code, word, weight) between text files and SQLite.\n"
      "\n"
      "Commands:\n"
      "  import DB FILE   import the text file FILE into the database DB (Ctrl-C rolls it back)\n"
      "  export DB OUT    write the word list in DB to the text file OUT\n"
      "  detect FILE      show how FILE would be read, without touching any database\n"
      "  check FILE       report the problems of the word list FILE, without any database\n"
      "Run 'lexiport COMMAND --help' for a command's options.\n"
      "\n"
      "Options:\n"
      "  -q, --quiet   no progress bar and no summary; errors are still reported\n"
      "  -h, --help    show this help\n"
      "  --version     show the version\n"
      "\n"
      "A progress bar is drawn on standard error when it is a terminal; the summary of a\n"
      "command and every error go to standard error as well.\n"
      "\n",
      stdout);
  PrintExitCodes(stdout, {});
}

int Run(const std::vector<std::string>& arguments) {
  RunSettings settings;
  size_t next = 0;
  // Arguments are handled left to right, and help, version or an error ends the run at once: "-q
  // --help --bad" prints the help and never reaches "--bad".
  for (; next < arguments.size(); ++next) {
    const std::string& argument = arguments[next];
    if (argument == "-q" || argument == "--quiet") {
      settings.quiet = true;
    } else if (argument == "-h" || argument == "--help") {
      PrintHelp();
      return kExitSuccess;
    } else if (argument == "--version") {
      // "lexiport --version extra" is a mistake worth a message, not a silent success.
      if (next + 1 < arguments.size()) {
        return UsageError("", "'--version' takes no argument, got '" + arguments[next + 1] + "'");
      }
      PrintVersion();
      return kExitSuccess;
    } else if (argument.starts_with("-")) {
      // Tested after the known options, since they start with a dash too; a lone "-" also ends
      // here.
      return UsageError("", "unknown option '" + argument + "'");
    } else {
      // Leaves next at the command, so options after it are not read here but go to the command.
      break;
    }
  }
  // Reached with no arguments at all, or with only quiet options such as "-q".
  if (next == arguments.size()) return UsageError("", "no command given");
  const std::string& command = arguments[next];
  // A view into arguments, not a copy, so the vector must outlive the command's run. For "-q
  // import a.db b.txt" next is 1 and rest holds "a.db" and "b.txt"; it is empty when the command
  // comes last.
  const std::span<const std::string> rest(arguments.begin() + static_cast<ptrdiff_t>(next) + 1,
                                          arguments.end());
  if (command == "import") return RunImportCommand(rest, settings);
  if (command == "export") return RunExportCommand(rest, settings);
  if (command == "detect") return RunDetectCommand(rest, settings);
  if (command == "check") return RunCheckCommand(rest, settings);
  if (command == "help") {
    PrintHelp();
    return kExitSuccess;
  }
  return UsageError("", "unknown command '" + command + "'");
}

// No exception leaves the tool as a crash: it becomes a message and an exit code.
int RunGuarded(const std::vector<std::string>& arguments) {
  try {
    return Run(arguments);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must stand first or the general one
    // would take it.
    PrintError("out of memory");
  } catch (const std::exception& error) {
    PrintError(std::string("internal error: ") + error.what());
  } catch (...) {
    PrintError("internal error");
  }
  // Reached only after a handler above, as a normal run returns from inside the try.
  return kExitInternal;
}

}  // namespace
}  // namespace lexiport::cli

#if defined(_WIN32)
// Wide arguments, so that file names outside the ANSI code page arrive intact.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(lexiport::cli::Utf8FromWide(argv[i]));
  return lexiport::cli::RunGuarded(arguments);
}
#else
int main(int argc, char** argv) {
  return lexiport::cli::RunGuarded(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
