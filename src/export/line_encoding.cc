// Lines of an extended export: UTF-8 with or without a mark, UTF-16LE or GBK, CR LF or LF.
#include "export/line_encoding.h"

#include <cstring>

namespace lexiport {
namespace {

// Writes the low byte first. The unit must fit in 16 bits, because the second cast drops anything
// higher.
void PutUnit(std::string& out, uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

// UTF-8 to UTF-16LE; what is not UTF-8 becomes U+FFFD and makes the result false.
bool AppendUtf16Le(std::string& out, std::string_view utf8) {
  bool whole = true;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* const end = p + utf8.size();
  while (p < end) {
    const unsigned lead = *p;
    uint32_t c = 0;
    size_t length = 0;
    if (lead < 0x80) {
      c = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      c = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      c = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      c = lead & 0x07;
      length = 4;
    }
    // A length of 0 marks a byte that cannot start a sequence, such as a stray continuation byte
    // or 0xC0. The size test must precede the loop, which would otherwise read past the end on a
    // truncated sequence.
    bool valid = length != 0 && static_cast<size_t>(end - p) >= length;
    for (size_t i = 1; valid && i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) valid = false;
      c = c << 6 | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if (valid && ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                  (c >= 0xD800 && c <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      PutUnit(out, 0xFFFD);
      whole = false;
      // Only one byte is skipped, so a valid character right after a broken sequence survives: E4
      // B8 41 gives U+FFFD twice, then 'A'.
      ++p;
      continue;
    }
    if (c >= 0x10000) {
      // Surrogate pair: U+1F600 becomes 0xF600 here, whose top bits give D83D and whose low ten
      // bits give DE00.
      c -= 0x10000;
      PutUnit(out, 0xD800 | c >> 10);
      PutUnit(out, 0xDC00 | (c & 0x3FF));
    } else {
      PutUnit(out, c);
    }
    p += length;
  }
  return whole;
}

}  // namespace

LineEncoder::LineEncoder(const ExportFormat& format) : format_(format) {
  // For the other encodings gbk_ stays null, which Ready() takes as ready.
  if (format.encoding == LEXIPORT_OUTPUT_GBK) gbk_ = std::make_unique<platform::GbkEncoder>();
}

LineEncoder::~LineEncoder() = default;

bool LineEncoder::Ready() const { return gbk_ == nullptr || gbk_->Ready(); }

std::string_view LineEncoder::ByteOrderMark() const {
  switch (format_.encoding) {
    case LEXIPORT_OUTPUT_UTF8_BOM:
      return "\xEF\xBB\xBF";
    case LEXIPORT_OUTPUT_UTF16LE:
      return "\xFF\xFE";
    default:
      return {};
  }
}

bool LineEncoder::Append(std::string& buffer, std::string_view value) {
  switch (format_.encoding) {
    case LEXIPORT_OUTPUT_UTF8_BOM:
    case LEXIPORT_OUTPUT_UTF8:
      AppendUtf8Line(buffer, value, format_.crlf);
      // The bytes are copied without a validity check, so UTF-8 output never reports a failure.
      return true;
    default:
      break;
  }
  line_.clear();
  AppendUtf8Line(line_, value, format_.crlf);
  const size_t before = buffer.size();
  const bool whole = format_.encoding == LEXIPORT_OUTPUT_UTF16LE ? AppendUtf16Le(buffer, line_)
                                                                 : gbk_->Encode(line_, buffer);
  // The encoder may have appended part of the line before failing. Cutting back to the old size
  // removes just that part and keeps earlier lines. A lossy format keeps the replacements, yet the
  // result is still false.
  if (!whole && !format_.lossy) buffer.resize(before);
  return whole;
}

}  // namespace lexiport
