// Windows conversions of the platform seam: the system's code-page services.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace lexiport::platform {

size_t Utf16ToUtf8(const void* units, size_t count, bool bigEndian, char* out) {
  const auto* bytes = static_cast<const unsigned char*>(units);
  size_t written = 0;
  // The service takes aligned little-endian units and 32-bit counts: hand them over in chunks,
  // never cutting a surrogate pair.
  constexpr size_t kChunk = 4096;
  wchar_t chunk[kChunk];
  size_t done = 0;
  bool atZeroUnit = false;
  while (done < count && !atZeroUnit) {
    size_t take = count - done < kChunk ? count - done : kChunk;
    for (size_t i = 0; i < take; ++i) {
      const unsigned char* p = bytes + 2 * (done + i);
      chunk[i] = static_cast<wchar_t>(bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
      if (chunk[i] == 0) {  // the conversion ends at the first 0000 unit
        take = i;
        atZeroUnit = true;
        break;
      }
    }
    if (take == 0) break;
    if (!atZeroUnit && done + take < count && chunk[take - 1] >= 0xD800 &&
        chunk[take - 1] <= 0xDBFF) {
      --take;
    }
    written += static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, chunk, static_cast<int>(take),
                                                         out + written, static_cast<int>(take * 3),
                                                         nullptr, nullptr));
    done += take;
  }
  return written;
}

AnsiConverter::AnsiConverter() = default;
AnsiConverter::~AnsiConverter() = default;

bool AnsiConverter::Ready() const { return true; }

bool AnsiConverter::Convert(const char* bytes, size_t length, std::string& out) {
  if (length > static_cast<size_t>(INT_MAX) / 3) return false;
  out.clear();
  if (length == 0) return true;
  const int inLength = static_cast<int>(length);
  const int wideCount = ::MultiByteToWideChar(CP_ACP, 0, bytes, inLength, nullptr, 0);
  if (wideCount <= 0) return true;
  wide_.resize(static_cast<size_t>(wideCount));
  ::MultiByteToWideChar(CP_ACP, 0, bytes, inLength, reinterpret_cast<wchar_t*>(wide_.data()),
                        wideCount);
  const int utf8Count = ::WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<wchar_t*>(wide_.data()),
                                              wideCount, nullptr, 0, nullptr, nullptr);
  if (utf8Count <= 0) return true;
  out.resize(static_cast<size_t>(utf8Count));
  ::WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<wchar_t*>(wide_.data()), wideCount, out.data(),
                        utf8Count, nullptr, nullptr);
  return true;
}

}  // namespace lexiport::platform
