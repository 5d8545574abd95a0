// Standard output captured byte for byte.
#include "support/captured_output.h"

#include <cstdio>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lexiport::testing {
namespace {

#if defined(_WIN32)
int OpenForCapture(const std::filesystem::path& path) {
  // Text mode turns each LF into CR LF on its way to the file, so an `action` that writes CR LF
  // itself leaves CR CR LF there.
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600);
}
int Duplicate(int fd) { return ::_dup(fd); }
int DuplicateTo(int fd, int target) { return ::_dup2(fd, target); }
int Close(int fd) { return ::_close(fd); }
#else
int OpenForCapture(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}
int Duplicate(int fd) { return ::dup(fd); }
int DuplicateTo(int fd, int target) { return ::dup2(fd, target); }
int Close(int fd) { return ::close(fd); }
#endif

constexpr int kStdout = 1;

}  // namespace

std::string CaptureStdoutBytes(const std::function<void()>& action) {
  TempDir dir;
  const std::filesystem::path path = dir / "stdout";
  // Text still buffered from before would otherwise be written after the switch and land in the
  // capture file.
  std::fflush(stdout);
  const int saved = Duplicate(kStdout);
  const int capture = OpenForCapture(path);
  if (saved < 0 || capture < 0) {
    ADD_FAILURE() << "cannot redirect standard output";
    if (saved >= 0) Close(saved);
    if (capture >= 0) Close(capture);
    return {};
  }
  DuplicateTo(capture, kStdout);
  Close(capture);
  action();
  // Must come while descriptor 1 is still the file: output left in the buffer would go to the
  // restored stdout and be missing from the result.
  std::fflush(stdout);
  DuplicateTo(saved, kStdout);
  Close(saved);
  return ReadFile(path);
}

}  // namespace lexiport::testing
