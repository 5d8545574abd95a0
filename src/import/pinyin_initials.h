// Pinyin initials: the first letter of every ASCII letter run of a code, joined by apostrophes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lexiport {

// Replaces `initials` with the initials of `code` (ni'hao gives n'h, ni3hao3 gives n'h').
void PinyinInitials(std::string_view code, std::string& initials);

// Writes the initials of `code` to `out`, which holds code.size() bytes; returns their length.
size_t PinyinInitials(std::string_view code, char* out);

// The same, as a new string.
std::string PinyinInitials(std::string_view code);

}  // namespace lexiport
