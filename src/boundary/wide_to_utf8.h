// Host text (UTF-16) to UTF-8, shared by both exported functions.
#pragma once

#include <cstddef>
#include <string>

#include "lexiport.h"

namespace lexiport {

// Number of units before the terminating 0000 unit.
size_t HostTextLength(const LexiportChar* text);

// A UTF-8 copy of NUL-terminated host text, unchanged: no normalisation, no trimming. An unpaired
// surrogate becomes U+FFFD. Throws std::bad_alloc when memory runs out.
std::string WideToUtf8(const LexiportChar* text);

}  // namespace lexiport
