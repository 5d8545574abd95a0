// Which existing file a path names, and whether another open holds it for writing: the export's
// guards against overwriting a database or an import's input.
#pragma once

#include <cstdint>

#include "lexiport.h"

namespace lexiport::platform {

// What tells one file from another whatever the names that lead to it: the device and inode, or on
// Windows the volume serial number and the file index.
struct FileKey {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileKey&) const = default;
};

// The key of the existing file at `path` (host text), links followed. False when there is no such
// file or it cannot be looked at.
bool KeyOfFile(const LexiportChar* path, FileKey& key);

// The same for a UTF-8 path, as SQLite names a connection's files.
bool KeyOfFileUtf8(const char* path, FileKey& key);

// True when another open holds a write lock on the existing regular file at `path`, as an import
// holds its input; `osError` then gets the system's error number for a busy file. Always false
// on Windows, where the sharing mode of such an open already refuses a second writer.
bool HeldByAnotherWriter(const LexiportChar* path, int32_t& osError);

}  // namespace lexiport::platform
