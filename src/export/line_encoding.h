// The lines of an extended export in the encoding and with the line end its options ask for.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lexiport.h"
#include "platform/platform.h"

namespace lexiport {

// The UTF-8 line with each LF of the value, and the line's end, written as the format's end.
inline void AppendUtf8Line(std::string& buffer, std::string_view value, bool crlf) {
  if (!crlf) {
    buffer.append(value);
    buffer.push_back('\n');
    return;
  }
  while (!value.empty()) {
    const void* lf = std::memchr(value.data(), '\n', value.size());
    if (lf == nullptr) {
      buffer.append(value);
      break;
    }
    const size_t before = static_cast<size_t>(static_cast<const char*>(lf) - value.data());
    buffer.append(value.data(), before);
    buffer.append("\r\n", 2);
    value.remove_prefix(before + 1);
  }
  buffer.append("\r\n", 2);
}

// How the export writes its lines.
struct ExportFormat {
  LexiportOutputEncoding encoding = LEXIPORT_OUTPUT_UTF8_BOM;
  bool crlf = true;
  std::string_view header;  // written first as one line, when not empty
  bool lossy = false;       // GBK: '?' for what it cannot hold (UTF-16: U+FFFD for bad UTF-8)
};

// Turns UTF-8 values into lines of the format.
class LineEncoder {
 public:
  explicit LineEncoder(const ExportFormat& format);
  ~LineEncoder();
  LineEncoder(const LineEncoder&) = delete;
  LineEncoder& operator=(const LineEncoder&) = delete;

  // False when the platform cannot encode GBK.
  bool Ready() const;
  // The byte-order mark the file opens with, if any.
  std::string_view ByteOrderMark() const;
  // Appends `value` as one line (its own LFs as line ends too). False, with nothing appended
  // unless the format is lossy, when the encoding cannot hold all of it or it is not UTF-8.
  bool Append(std::string& buffer, std::string_view value);

 private:
  ExportFormat format_;
  std::string line_;  // the UTF-8 line before encoding
  std::unique_ptr<platform::GbkEncoder> gbk_;
};

}  // namespace lexiport
