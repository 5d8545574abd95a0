// Opening the input file for the import and detect commands, with a clear message on failure.
#include <filesystem>
#include <system_error>

#include "cli.h"
#include "text/mapped_text_file.h"

namespace lexiport::cli {

int OpenInputFile(MappedTextFile& file, const std::string& path, int32_t& kind) {
  kind = OpenMappedText(file, HostFromUtf8(path).c_str());
  if (kind >= 0) return kExitSuccess;
  if (kind == -1) {
    PrintError("cannot open input file '" + path +
               "': it is missing, cannot be opened for reading and writing, or another program "
               "holds it open");
    return kExitInputUnreadable;
  }
  // A mapping fails for an empty file above all; say so rather than blame the mapping.
  std::error_code error;
  const auto size = std::filesystem::file_size(
      std::filesystem::path(std::u8string(path.begin(), path.end())), error);
  if (!error && size == 0) {
    PrintError("input file '" + path + "' is empty");
    return kExitInputEmpty;
  }
  PrintError("cannot map input file '" + path + "' into memory");
  return kExitInputUnreadable;
}

}  // namespace lexiport::cli
