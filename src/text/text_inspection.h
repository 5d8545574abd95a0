// A text file read as an import would read it, without importing: labels, lines, UTF-8 validity.
#pragma once

#include <cstdint>
#include <string_view>

#include "lexiport.h"
#include "text/encoding.h"
#include "text/mapped_text_file.h"

namespace lexiport {

// Labels of encodings that only a caller's choice gives, never the detection.
inline constexpr const char kLabelUtf16Be[] = "utf16be";

// True when `bytes` is well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut short. 00 bytes are valid.
bool IsValidUtf8(std::string_view bytes);

// The label for reading `size` bytes that begin with `bytes` as `encoding`: `detected` for
// LEXIPORT_ENCODING_DETECT, else the chosen encoding, with its own byte-order mark when the bytes
// begin with it.
EncodingLabel LabelForEncoding(LexiportEncoding encoding, const uint8_t* bytes, uint64_t size,
                               const EncodingLabel& detected);

// Points an open record's text past the byte-order mark that `label` names (clamped to the file),
// sets its label and byte order, rewinds the cursor and returns the kind the label reads as.
TextKind PositionText(MappedTextFile& file, const EncodingLabel& label);

// Reads the file at `path` through a shared read-only open and fills `info` (zero-filled first,
// `size` set). Writes nothing to standard output. Returns info.fileError.
LexiportFileError InspectText(const LexiportChar* path, LexiportEncoding encoding,
                              LexiportTextInfo& info) noexcept;

}  // namespace lexiport
