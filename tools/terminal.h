// The tool's own needs of the operating system: terminals, standard output, wide arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lexiport::cli {

// True when `stream` is an interactive terminal (progress is drawn only there).
bool IsTerminal(std::FILE* stream);

// Sends the process's standard output to the null device from now on, so that nothing the
// library writes there reaches the user; false when that was not possible.
bool SilenceStandardOutput();

// The system's description of an error number the library reported (errno on POSIX,
// GetLastError() on Windows), in UTF-8; empty when the system has none.
std::string SystemErrorText(int32_t error);

#if defined(_WIN32)
// A wide command-line argument as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(const wchar_t* text);
#endif

}  // namespace lexiport::cli
