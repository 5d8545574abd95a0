// The tool's own needs of the operating system: terminals, standard output, wide arguments.
#include "terminal.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#endif

namespace lexiport::cli {

#if defined(_WIN32)

// Wraps the few system calls the tool needs, once for Windows and once for POSIX, behind the same
// functions. The two halves share no state, so a change of behaviour in one needs its match in the
// other. On Windows, error texts pass through the wide-character conversion to come out as UTF-8.
bool IsTerminal(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  return descriptor >= 0 && _isatty(descriptor) != 0;
}

bool SilenceStandardOutput() {
  // Text still buffered belongs to the old output and would otherwise follow it to the null
  // device.
  std::fflush(stdout);
  const int null = _wopen(L"NUL", _O_WRONLY | _O_BINARY);
  if (null < 0) return false;
  // _dup2 returns 0 on success, unlike the POSIX dup2, which returns the new descriptor.
  const bool done = _dup2(null, _fileno(stdout)) == 0;
  _close(null);
  return done;
}

std::string Utf8FromWide(const wchar_t* text) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size includes the terminating NUL: 1 means an empty text, 0 a failed conversion.
  if (bytes <= 1) return {};
  std::string utf8(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
  utf8.pop_back();  // the terminating NUL
  return utf8;
}

std::string SystemErrorText(int32_t error) {
  wchar_t* text = nullptr;
  const DWORD units = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (units == 0 || text == nullptr) return {};
  std::string utf8 = Utf8FromWide(text);
  ::LocalFree(text);
  // System messages end in a full stop and a line break, which would break up a sentence built
  // around them.
  while (!utf8.empty() &&
         (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.')) {
    utf8.pop_back();
  }
  return utf8;
}

#else

bool IsTerminal(std::FILE* stream) {
  const int descriptor = ::fileno(stream);
  return descriptor >= 0 && ::isatty(descriptor) == 1;
}

bool SilenceStandardOutput() {
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return false;
  const bool done = ::dup2(null, STDOUT_FILENO) == STDOUT_FILENO;
  ::close(null);
  return done;
}

std::string SystemErrorText(int32_t error) {
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

#endif

}  // namespace lexiport::cli
