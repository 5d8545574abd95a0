// The field separator of an import: the first tab, space or "=" of the file's first line.
#pragma once

#include <string_view>

#include "text/line_reader.h"

namespace lexiport {

// The first tab, space or "=" of an 8-bit first line; tab when it holds none.
char FieldSeparatorOf(std::string_view firstLine);

// The same over a 16-bit first line, looked at only up to its first 0000 unit, where its UTF-8
// copy would end.
char FieldSeparatorOf(const Line16View& firstLine, bool bigEndian);

}  // namespace lexiport
