// The export command's output: looked at before anything is written, then written to a temporary
// file beside it that replaces it only once the export is complete. The tool's only file system
// code of its own, for POSIX and for Windows.
#include "output_target.h"

#if defined(_WIN32)
#include <filesystem>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "cli.h"
#else
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_GETLK
#endif
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lexiport::cli {

#if defined(_WIN32)

namespace {

std::wstring Wide(const std::string& utf8) {
  const HostString host = HostFromUtf8(utf8);
  return std::wstring(host.begin(), host.end());
}

std::string Utf8(const std::wstring& wide) {
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes,
                        nullptr, nullptr);
  return utf8;
}

std::string SystemMessage(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "held by another program";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      return "no such file or folder";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "the disk is full";
    default:
      return "system error " + std::to_string(error);
  }
}

struct Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

bool KeyOf(HANDLE file, uint64_t& volume, uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file, &info) == 0) return false;
  volume = info.dwVolumeSerialNumber;
  index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

// The key of an existing file, looked at for its attributes only, so that it works on files that
// SQLite or an import holds.
bool KeyOfPath(const std::string& path, uint64_t& volume, uint64_t& index) {
  Handle file;
  file.handle =
      ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return file.handle != INVALID_HANDLE_VALUE && KeyOf(file.handle, volume, index);
}

}  // namespace

OutputTarget ExamineTarget(const std::string& target,
                           const std::vector<std::string>& databaseFiles) {
  OutputTarget result;
  result.path = target;
  // The export's own open asks for writing with every other writer allowed: the same open tells
  // whether the export could write it, and a sharing violation tells an import's input.
  Handle file;
  file.handle =
      ::CreateFileW(Wide(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return result;
    // A database that SQLite holds is opened with every sharing mode; a refusal here may still be
    // one of its files, which must be named as such.
    uint64_t volume = 0, index = 0;
    if (KeyOfPath(target, volume, index)) {
      for (const std::string& name : databaseFiles) {
        uint64_t otherVolume = 0, otherIndex = 0;
        if (KeyOfPath(name, otherVolume, otherIndex) && otherVolume == volume &&
            otherIndex == index) {
          result.state = TargetState::Database;
          return result;
        }
      }
    }
    result.state = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                       ? TargetState::Held
                       : TargetState::NotWritable;
    result.reason = SystemMessage(error);
    return result;
  }
  uint64_t volume = 0, index = 0;
  if (KeyOf(file.handle, volume, index)) {
    for (const std::string& name : databaseFiles) {
      uint64_t otherVolume = 0, otherIndex = 0;
      if (KeyOfPath(name, otherVolume, otherIndex) && otherVolume == volume &&
          otherIndex == index) {
        result.state = TargetState::Database;
        return result;
      }
    }
  }
  if (::GetFileType(file.handle) != FILE_TYPE_DISK) result.state = TargetState::InPlace;
  return result;
}

ReplacementFile::~ReplacementFile() {
  if (!path_.empty()) ::DeleteFileW(Wide(path_).c_str());
}

bool ReplacementFile::Create(const std::string& target, std::string& error) {
  std::filesystem::path folder = std::filesystem::path(Wide(target)).parent_path();
  if (folder.empty()) folder = L".";
  wchar_t name[MAX_PATH + 1] = {};
  if (::GetTempFileNameW(folder.c_str(), L"lxp", 0, name) == 0) {
    error = SystemMessage(::GetLastError());
    return false;
  }
  target_ = target;
  path_ = Utf8(name);
  return true;
}

bool ReplacementFile::Replace(std::string& error) {
  const std::wstring from = Wide(path_);
  const std::wstring to = Wide(target_);
  {
    Handle file;
    file.handle = ::CreateFileW(from.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE || ::FlushFileBuffers(file.handle) == 0) {
      error = SystemMessage(::GetLastError());
      return false;
    }
  }
  // The replaced file's attributes (hidden, archive, ...) carry over; it was writable, so it was
  // not read-only.
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    ::SetFileAttributesW(from.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    error = SystemMessage(::GetLastError());
    return false;
  }
  path_.clear();
  return true;
}

#else

namespace {

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool SameFile(const struct stat& a, const std::string& name) {
  struct stat other {};
  return ::stat(name.c_str(), &other) == 0 && other.st_dev == a.st_dev && other.st_ino == a.st_ino;
}

// True when another open holds a write lock on the file, as an import holds its input.
bool HeldForWriting(const std::string& path) {
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(file.fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// The permission bits a file created by the export's own open would get.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputTarget ExamineTarget(const std::string& target,
                           const std::vector<std::string>& databaseFiles) {
  OutputTarget result;
  result.path = target;
  if (target.empty()) {
    result.state = TargetState::NotWritable;
    result.reason = std::strerror(ENOENT);
    return result;
  }
  struct stat link {};
  if (::lstat(target.c_str(), &link) != 0) return result;  // no file yet (or no folder)
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    result.state = TargetState::InPlace;  // a dangling link: the export's open creates its target
    return result;
  }
  for (const std::string& name : databaseFiles) {
    if (SameFile(info, name)) {
      result.state = TargetState::Database;
      return result;
    }
  }
  if (!S_ISREG(info.st_mode)) {
    result.state = TargetState::InPlace;
    return result;
  }
  if (S_ISLNK(link.st_mode)) {
    // Replacing the link itself would cut it from the file it names: replace that file instead.
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) == nullptr) {
      result.state = TargetState::InPlace;
      return result;
    }
    result.path = resolved;
  }
  if (HeldForWriting(result.path)) {
    result.state = TargetState::Held;
    result.reason = "held by another program";
    return result;
  }
  // Renaming needs only the folder's permission: the file itself must be writable, as the export's
  // own open would need it to be.
  Descriptor probe;
  probe.fd = ::open(result.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe.fd < 0) {
    result.state = TargetState::NotWritable;
    result.reason = std::strerror(errno);
  }
  return result;
}

ReplacementFile::~ReplacementFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool ReplacementFile::Create(const std::string& target, std::string& error) {
  // A hidden name beside the target: ".NAME.XXXXXX".
  const size_t slash = target.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string name = target.substr(0, nameStart) + "." + target.substr(nameStart) + ".XXXXXX";
  Descriptor file;
  file.fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (file.fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  target_ = target;
  path_ = name;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    // The owner may carry over only for a privileged user; a failure leaves the file this user's.
    if (::fchown(file.fd, info.st_uid, info.st_gid) != 0) {
    }
    ::fchmod(file.fd, info.st_mode & 07777);
  } else {
    ::fchmod(file.fd, NewFileMode());
  }
  return true;
}

bool ReplacementFile::Replace(std::string& error) {
  {
    Descriptor file;
    file.fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // Flushed before the rename, so that a crash never leaves an empty file in the target's place.
    if (file.fd < 0 || ::fsync(file.fd) != 0) {
      error = std::strerror(errno);
      return false;
    }
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  path_.clear();
  return true;
}

#endif

}  // namespace lexiport::cli
