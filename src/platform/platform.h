// The one seam between lexiport and the operating system; posix/ and win32/ implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "lexiport.h"

namespace lexiport::platform {

// Opaque handles; null means "none".
using FileHandle = void*;
using MappingHandle = void*;

// Why an input file could not be opened or read, with the system's own error number (errno,
// GetLastError), kept as SQLite keeps lastErrno.
struct FileFailure {
  LexiportFileError error = LEXIPORT_FILE_OK;
  int32_t osError = 0;
};

// The step of the open chain that failed; each has its own message and result for the import.
enum class OpenStep {
  Done,     // open, sized and (on Windows) mapped
  Open,     // the file could not be opened (or locked)
  Size,     // it could not be sized or mapped: empty, no size, too large
  Contents  // its first bytes could not be read (or, on Windows, viewed)
};

enum class FileAccess {
  Exclusive,  // read and write access, shared with nobody (the import)
  Shared      // read-only, shared with every other reader and writer (the inspection)
};

// What says that a file is still the one that was opened: compared at the end of a read and
// whenever a read comes back short.
struct FileIdentity {
  uint64_t size = 0;
  uint64_t device = 0;   // device (volume serial on Windows)
  uint64_t index = 0;    // inode (file index on Windows)
  int64_t modified = 0;  // nanoseconds (100 ns units on Windows)
  int64_t changed = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An open input file. On Windows `view` maps the whole file (share mode 0 keeps writers out and a
// mapped file cannot be truncated); elsewhere `view` is null and the file is read with ReadInput,
// so that another program truncating it can never fault this one.
struct InputFile {
  FileHandle handle = nullptr;
  MappingHandle mapping = nullptr;
  const uint8_t* view = nullptr;
  FileIdentity identity;  // as taken at the open
};

// True where an open input is one view of the whole file.
#if defined(_WIN32)
inline constexpr bool kInputIsViewed = true;
#else
inline constexpr bool kInputIsViewed = false;
#endif

// Opens `path`, takes its identity and, on Windows, maps and views it. On failure returns the step
// that failed, fills `failure` and leaves `file` closed.
OpenStep OpenInput(InputFile& file, const LexiportChar* path, FileAccess access,
                   FileFailure& failure);

// Reads up to `length` bytes at `offset` into `buffer` (not on a viewed file). Returns the bytes
// read, fewer only at the end of the file, or -1 with `failure` set.
int64_t ReadInput(const InputFile& file, uint64_t offset, uint8_t* buffer, size_t length,
                  FileFailure& failure);

// The file's identity now; false with `failure` set.
bool CurrentIdentity(const InputFile& file, FileIdentity& identity, FileFailure& failure);

// Releases the view, the mapping and the file, in that order; nothing on a closed record.
void CloseInput(InputFile& file);

// The code page that ANSI text is read in: GetACP() on Windows, 936 (GBK) elsewhere.
uint32_t AnsiCodePage();

// For tests: the `calls`-th operating-system call of the input functions from now on fails with
// `osError` (errno or GetLastError), as if the system had refused it; 0 turns it off. Only in
// builds with LEXIPORT_OS_FAULTS; elsewhere it does nothing and returns false.
bool FailOsCallAfter(int calls, int32_t osError);

// Writes raw bytes to the process's standard output, unconverted (no CR is added), and flushes.
void WriteStandardOutput(const char* bytes, size_t length);

// Opens a binary output stream by UTF-16 name: created or truncated, other readers and writers
// allowed. Null on failure.
std::FILE* OpenOutputStream(const LexiportChar* path);

// Largest number of UTF-8 bytes one UTF-16 unit can become.
constexpr size_t kUtf8BytesPerUnit = 3;

// Converts UTF-16 units to UTF-8 into `out`, which holds at least kUtf8BytesPerUnit * count bytes;
// returns the bytes written. Conversion ends after `count` units or at the first 0000 unit, which
// is not converted. The units are read from `units` in little-endian order, or big-endian when
// `bigEndian` is set; `units` need not be aligned. An unpaired surrogate becomes U+FFFD.
size_t Utf16ToUtf8(const void* units, size_t count, bool bigEndian, char* out);

// The code page of GB18030, whose four-byte sequences reach every Unicode character.
inline constexpr uint32_t kGb18030CodePage = 54936;

// A pair of bytes that is not one character, in AnsiConverter::Utf8Pairs: no bytes, and a count
// of 64, more than any short line holds.
inline constexpr uint32_t kNotAPair = uint32_t{64} << 24;

// Converts text in the system's ANSI code page (or in GB18030, kGb18030CodePage) to UTF-8. One
// converter serves one import; its buffers are reused from line to line. What does not convert
// becomes U+FFFD.
class AnsiConverter {
 public:
  // 0: the system's ANSI code page.
  explicit AnsiConverter(uint32_t codePage = 0);
  uint32_t CodePage() const { return codePage_; }
  ~AnsiConverter();
  AnsiConverter(const AnsiConverter&) = delete;
  AnsiConverter& operator=(const AnsiConverter&) = delete;

  // False when the code page is not available on this system.
  bool Ready() const;

  // Replaces `out` with the UTF-8 form of `length` bytes; false when the conversion failed.
  bool Convert(const char* bytes, size_t length, std::string& out);

  // Writes the UTF-8 form of `length` bytes to `out`, which holds at least
  // kUtf8BytesPerUnit * length bytes, and sets `written`; false when the conversion failed.
  bool Convert(const char* bytes, size_t length, char* out, size_t& written);

  // Where this platform decodes the code page from tables of its own: the UTF-8 form of every
  // pair of bytes that starts 80-FF, at [(first - 0x80) << 8 | second], as Convert stores it (the
  // bytes from the lowest, their count in the top byte), kNotAPair for two bytes that are not one
  // character. Null where the conversion goes another way.
  const uint32_t* Utf8Pairs() const;

 private:
  uint32_t codePage_ = 0;
  void* state_ = nullptr;  // the platform's conversion state (tables built by iconv on POSIX)
  std::u16string wide_;    // intermediate UTF-16 where the platform converts in two steps
};

// Converts UTF-8 to GBK (code page 936) for an export, with no best-fit guesses: a character that
// GBK cannot hold, or bytes that are not UTF-8, become '?'.
class GbkEncoder {
 public:
  GbkEncoder();
  ~GbkEncoder();
  GbkEncoder(const GbkEncoder&) = delete;
  GbkEncoder& operator=(const GbkEncoder&) = delete;

  // False when the code page is not available on this system.
  bool Ready() const;
  // Appends the GBK form of `utf8` to `out`; false when any of it became '?'.
  bool Encode(std::string_view utf8, std::string& out);

 private:
  void* state_ = nullptr;  // the platform's conversion state
  std::u16string wide_;    // intermediate UTF-16 where the platform converts in two steps
};

}  // namespace lexiport::platform
