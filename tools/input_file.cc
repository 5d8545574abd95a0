// The input file of the import and detect commands: read through the library's inspection, and
// a clear message for each reason it could not be.
#include <string>

#include "cli.h"
#include "terminal.h"

namespace lexiport::cli {

// Turns the library's inspection of an input file into an exit code and, on failure, one printed
// message. InspectInputFile runs the inspection and fills the caller's info; a reason other than
// OK goes to InputFileMessage for the text and to InputFileExit for the code.
std::string InputFileMessage(const std::string& path, LexiportFileError why, int32_t osError) {
  const std::string open = "cannot open input file '" + path + "': ";
  const std::string read = "cannot read input file '" + path + "'";
  std::string system = SystemErrorText(osError);
  // Only the default case appends this, so a system text of "Input/output error" ends that message
  // with " (Input/output error)"; with no text, no empty brackets appear.
  if (!system.empty()) system = " (" + system + ")";
  switch (why) {
    case LEXIPORT_FILE_MISSING:
      return open + "it is missing";
    case LEXIPORT_FILE_IS_FOLDER:
      return open + "it is a folder";
    case LEXIPORT_FILE_PERMISSION_DENIED:
      return open + "permission denied";
    case LEXIPORT_FILE_HELD:
      return open + "it is held by another program";
    case LEXIPORT_FILE_EMPTY:
      return "input file '" + path + "' is empty";
    case LEXIPORT_FILE_NO_SIZE:
      return read + ": it has no size (not a regular file?)";
    case LEXIPORT_FILE_CHANGED:
      return read + ": another program changed it during the import";
    case LEXIPORT_FILE_TOO_LARGE:
      return read + ": it is too large";
    default:
      return read + system;
  }
}

int InputFileExit(LexiportFileError why) {
  // An empty file has an exit code of its own; every other failure shares one.
  return why == LEXIPORT_FILE_EMPTY ? kExitInputEmpty : kExitInputUnreadable;
}

int InspectInputFile(const std::string& path, LexiportTextInfo& info) {
  info = LexiportTextInfo{};
  // The reset above also zeroes the size, so it is set afterwards and before the library receives
  // the struct.
  info.size = sizeof info;
  const LexiportFileError why =
      InspectTextFile(HostFromUtf8(path).c_str(), LEXIPORT_ENCODING_DETECT, &info);
  if (why == LEXIPORT_FILE_OK) return kExitSuccess;
  PrintError(InputFileMessage(path, why, info.osError));
  return InputFileExit(why);
}

}  // namespace lexiport::cli
