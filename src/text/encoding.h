// Encoding detection: labels a text from a window of its first bytes.
#pragma once

#include <cstdint>
#include <string>

namespace lexiport {

// One of the six encoding labels, spelled exactly as below.
using EncodingLabel = std::string;

inline constexpr const char kLabelUtf16LeBom[] = "utf16lebom";
inline constexpr const char kLabelUtf16BeBom[] = "utf16bebom";
inline constexpr const char kLabelUtf8Bom[] = "utf8bom";
inline constexpr const char kLabelUtf16Le[] = "utf16le";
inline constexpr const char kLabelAnsi[] = "ansi";
inline constexpr const char kLabelGb18030[] = "gb18030";
inline constexpr const char kLabelUtf8[] = "utf8";
// Only when the caller forces big-endian UTF-16 on a file without a mark; never detected.
inline constexpr const char kLabelUtf16Be[] = "utf16be";

// Bytes of the file that the detection looks at, at most.
inline constexpr int32_t kDetectionWindow = 512;

// Labels `length` bytes (never negative): byte-order marks first, then a UTF-8 scan.
EncodingLabel DetectEncoding(const uint8_t* bytes, int32_t length);

}  // namespace lexiport
