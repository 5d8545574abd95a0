// Windows file keys: the volume serial number and the file index of an existing file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/same_file.h"

namespace lexiport::platform {

bool KeyOfFile(const LexiportChar* path, FileKey& key) {
  if (path == nullptr || path[0] == 0) return false;
  // No access asked for, only the attributes, and every sharing mode allowed: the look succeeds
  // even on a file that an import or SQLite holds, and disturbs neither. The backup flag lets a
  // folder be looked at too.
  HANDLE file = ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known) return false;
  key.device = info.dwVolumeSerialNumber;
  key.index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

bool KeyOfFileUtf8(const char* path, FileKey& key) {
  if (path == nullptr || path[0] == '\0') return false;
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), units) != units) {
    return false;
  }
  return KeyOfFile(wide.c_str(), key);
}

bool HeldByAnotherWriter(const LexiportChar* /*path*/, int32_t& /*osError*/) { return false; }

}  // namespace lexiport::platform
