// Standard output captured byte for byte, with no line-end translation on the way back.
#pragma once

#include <functional>
#include <string>

namespace lexiport::testing {

// Runs `action` with standard output sent to a file in the runtime's default mode (text mode on
// Windows, where a careless writer would gain a CR before each LF) and returns the exact bytes
// that reached the file. GoogleTest's own capture reads back in text mode on Windows and so
// cannot see such a CR.
std::string CaptureStdoutBytes(const std::function<void()>& action);

}  // namespace lexiport::testing
