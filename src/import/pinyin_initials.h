// Pinyin initials: the first letter of every ASCII letter run of a code, joined by apostrophes.
#pragma once

#include <string>
#include <string_view>

namespace lexiport {

// Replaces `initials` with the initials of `code` (ni'hao gives n'h, ni3hao3 gives n'h').
void PinyinInitials(std::string_view code, std::string& initials);

// The same, as a new string.
std::string PinyinInitials(std::string_view code);

}  // namespace lexiport
