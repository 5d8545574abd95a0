// Whether bytes are well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
#pragma once

#include <string_view>

namespace lexiport {

bool IsValidUtf8(std::string_view text);

}  // namespace lexiport
