// POSIX implementation of the platform seam: exclusive mapped files, UTF-16 and CP936 conversion.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // F_OFD_SETLK
#endif

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace lexiport::platform {
namespace {

// A descriptor is stored as fd + 1 so that null stays "no file" and descriptor 0 stays usable.
FileHandle HandleFromDescriptor(int fd) { return reinterpret_cast<FileHandle>(intptr_t{fd} + 1); }
int DescriptorFromHandle(FileHandle file) {
  return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
}

size_t HostTextLength(const LexiportChar* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

std::string PathToUtf8(const LexiportChar* path) {
  const size_t units = HostTextLength(path);
  std::string utf8(units * kUtf8BytesPerUnit, '\0');
  utf8.resize(Utf16ToUtf8(path, units, false, utf8.data()));
  return utf8;
}

inline uint16_t LoadUnit(const unsigned char* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                   : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// The replacement character U+FFFD in UTF-8.
constexpr char kReplacement[3] = {'\xEF', '\xBF', '\xBD'};

}  // namespace

FileHandle OpenFileExclusive(const LexiportChar* path) {
  const std::string name = PathToUtf8(path);
  const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // An open-file-description lock belongs to this open, so a second open in the same process is
  // refused as well as one in another process; it goes away with the descriptor.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return nullptr;
  }
  return HandleFromDescriptor(fd);
}

namespace {

LexiportFileError ReasonOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return LEXIPORT_FILE_MISSING;
    case EISDIR:
      return LEXIPORT_FILE_IS_FOLDER;
    case EACCES:
    case EPERM:
    case EROFS:
      return LEXIPORT_FILE_PERMISSION_DENIED;
    case ETXTBSY:
    case EAGAIN:
      return LEXIPORT_FILE_HELD;
    default:
      return LEXIPORT_FILE_READ_FAILED;
  }
}

void Fail(OpenFailure& failure, LexiportFileError reason, int error) {
  failure.reason = reason;
  failure.osError = error;
}

}  // namespace

FileHandle OpenFileShared(const LexiportChar* path, OpenFailure& failure) {
  failure = OpenFailure{};
  const std::string name = PathToUtf8(path);
  // O_NONBLOCK: a FIFO named by mistake must not hang the open; it is refused below.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    Fail(failure, ReasonOfErrno(error), error);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    Fail(failure, LEXIPORT_FILE_READ_FAILED, error);
    return nullptr;
  }
  // Linux opens a folder for reading; it is no text file all the same.
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    Fail(failure, LEXIPORT_FILE_IS_FOLDER, EISDIR);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    Fail(failure, LEXIPORT_FILE_NO_SIZE, 0);
    return nullptr;
  }
  return HandleFromDescriptor(fd);
}

MappingHandle CreateReadOnlyFileMapping(FileHandle file, uint64_t size, OpenFailure& failure) {
  failure = OpenFailure{};
  if (size == 0) {
    Fail(failure, LEXIPORT_FILE_EMPTY, 0);
    return nullptr;
  }
  if (size > SIZE_MAX) {
    Fail(failure, LEXIPORT_FILE_TOO_LARGE, 0);
    return nullptr;
  }
  void* range = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED,
                       DescriptorFromHandle(file), 0);
  if (range == MAP_FAILED) {
    const int error = errno;
    Fail(failure, LEXIPORT_FILE_READ_FAILED, error);
    return nullptr;
  }
  ::madvise(range, static_cast<size_t>(size), MADV_SEQUENTIAL);
  return range;
}

uint32_t AnsiCodePage() { return 936; }

uint64_t FileSize(FileHandle file) {
  struct stat info {};
  if (::fstat(DescriptorFromHandle(file), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

// POSIX has no mapping object apart from the mapped range, so the mapping is the range itself.
MappingHandle CreateWholeFileMapping(FileHandle file, uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return nullptr;
  // Faulting the pages in up front costs one call instead of one fault per page; a very large file
  // is left to fault in as it is read, so that it never has to be resident all at once.
  constexpr uint64_t kPopulateUpTo = uint64_t{256} << 20;
  const int flags = MAP_SHARED | (size <= kPopulateUpTo ? MAP_POPULATE : 0);
  void* range =
      ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, flags, DescriptorFromHandle(file), 0);
  if (range == MAP_FAILED) return nullptr;
  ::madvise(range, static_cast<size_t>(size), MADV_SEQUENTIAL);
  return range;
}

const uint8_t* MapWholeView(MappingHandle mapping, uint64_t /*size*/) {
  return static_cast<const uint8_t*>(mapping);
}

void UnmapView(const uint8_t* view, uint64_t size) {
  if (view != nullptr) ::munmap(const_cast<uint8_t*>(view), static_cast<size_t>(size));
}

void CloseMapping(MappingHandle /*mapping*/) {}

void CloseFile(FileHandle file) {
  if (file != nullptr) ::close(DescriptorFromHandle(file));
}

void WriteStandardOutput(const char* bytes, size_t length) {
  std::fwrite(bytes, 1, length, stdout);
  std::fflush(stdout);
}

bool IsTerminal(std::FILE* stream) {
  const int descriptor = ::fileno(stream);
  return descriptor >= 0 && ::isatty(descriptor) == 1;
}

std::FILE* OpenOutputStream(const LexiportChar* path) {
  return std::fopen(PathToUtf8(path).c_str(), "wb");
}

namespace {

template <bool kBigEndian>
size_t Utf16ToUtf8In(const unsigned char* p, size_t count, char* out) {
  const unsigned char* const end = p + 2 * count;
  char* o = out;
  while (p < end) {
    uint32_t c = LoadUnit(p, kBigEndian);
    p += 2;
    if (c < 0x80) {
      if (c == 0) break;
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | c >> 6);
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      const bool high = c <= 0xDBFF;
      const uint32_t next = p < end ? LoadUnit(p, kBigEndian) : 0;
      if (!high || next < 0xDC00 || next > 0xDFFF) {
        std::memcpy(o, kReplacement, 3);  // an unpaired surrogate
        o += 3;
        continue;
      }
      p += 2;
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      *o++ = static_cast<char>(0xF0 | c >> 18);
      *o++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
      *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    *o++ = static_cast<char>(0xE0 | c >> 12);
    *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

size_t Utf16ToUtf8(const void* units, size_t count, bool bigEndian, char* out) {
  const auto* bytes = static_cast<const unsigned char*>(units);
  return bigEndian ? Utf16ToUtf8In<true>(bytes, count, out)
                   : Utf16ToUtf8In<false>(bytes, count, out);
}

// Linux has no system ANSI code page; lexiport's own language is Simplified Chinese, so the ANSI
// code page is taken to be 936 (GBK), as on a Simplified Chinese Windows.
//
// glibc's iconv takes some 4 ns per byte of CP936, enough to slow a GBK import down by nearly half.
// So each converter asks iconv once for its whole mapping, every byte alone and every pair a lead
// byte can start, and decodes lines from those tables: the code points are iconv's own, and so is
// the outcome of iconv's loop that replaces the first byte of a bad sequence with U+FFFD and goes
// on at the next byte. CP936 is a double-byte code page: no character is longer than two bytes.
namespace {

// The second bytes iconv's CP936 accepts after a lead lie in 40-FE (those below are ASCII, and
// 30-39 start the four-byte sequences of GB18030 only); the tests hold every pair against iconv.
constexpr unsigned kFirstTrail = 0x40;
constexpr unsigned kTrails = 0xFF - kFirstTrail;

// Lines up to this many bytes are decoded into the converter's own buffer and copied to `out`:
// growing `out` to three bytes a byte for every line would zero-fill it every time.
constexpr size_t kBufferedLine = 1024;

struct Cp936State {
  // Bytes 80-FF on their own: the code point, or U+FFFD for a lead byte or an invalid byte.
  uint16_t single[128] = {};
  // Byte 80-FF followed by any byte, at [(first - 0x80) << 8 | second]: the code point of the
  // pair, or 0 when the two are not one character.
  uint16_t pair[128 * 256] = {};
  char line[kUtf8BytesPerUnit * kBufferedLine];
};

// Reads one code point of at most three bytes from iconv's UTF-8 output at `p`, which ends at
// `end`, and moves past it; 0 when there is none.
uint32_t TakeCodePoint(const char*& p, const char* end) {
  if (p == end) return 0;
  const auto lead = static_cast<unsigned char>(*p);
  const size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  if (extra == 3 || static_cast<size_t>(end - p) <= extra) return 0;
  uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) c = c << 6 | (static_cast<unsigned char>(p[k]) & 0x3F);
  p += extra + 1;
  return c;
}

// Null when iconv gives something the tables cannot hold: a character outside the BMP, one byte
// or a pair that becomes more than one character.
std::unique_ptr<Cp936State> BuildCp936State(iconv_t descriptor) {
  auto state = std::make_unique<Cp936State>();
  // Every byte alone; one that iconv calls incomplete there is a lead byte.
  std::string leads;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    char byte = static_cast<char>(b);
    char* in = &byte;
    size_t inLeft = 1;
    char converted[8];
    char* o = converted;
    size_t outLeft = sizeof converted;
    uint32_t c = 0xFFFD;
    if (::iconv(descriptor, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) {
      const char* p = converted;
      c = TakeCodePoint(p, o);
      if (c == 0 || p != o) return nullptr;
    } else if (errno == EINVAL) {
      leads += byte;
    }
    state->single[b - 0x80] = static_cast<uint16_t>(c);
  }
  // Every lead with every trail, a pair a slot, in one buffer. An invalid pair stops iconv at its
  // lead; it stays 0 and iconv goes on at the next slot. A valid pair is one character.
  std::string input;
  input.reserve(2 * kTrails * leads.size());
  for (const char lead : leads) {
    for (unsigned trail = kFirstTrail; trail < kFirstTrail + kTrails; ++trail) {
      input += lead;
      input += static_cast<char>(trail);
    }
  }
  std::string output(2 * input.size(), '\0');
  const size_t slots = input.size() / 2;
  for (size_t slot = 0; slot < slots;) {
    char* in = input.data() + 2 * slot;
    size_t inLeft = input.size() - 2 * slot;
    char* o = output.data();
    size_t outLeft = output.size();
    const bool stopped = ::iconv(descriptor, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1);
    if (stopped && errno != EILSEQ) return nullptr;
    const size_t reached = static_cast<size_t>(in - input.data());
    if (reached % 2 != 0) return nullptr;
    const char* p = output.data();
    for (; slot < reached / 2; ++slot) {
      const uint32_t c = TakeCodePoint(p, o);
      if (c == 0) return nullptr;
      const unsigned lead = static_cast<unsigned char>(leads[slot / kTrails]) - 0x80;
      state->pair[lead << 8 | (kFirstTrail + slot % kTrails)] = static_cast<uint16_t>(c);
    }
    if (p != o) return nullptr;
    if (stopped) ++slot;
  }
  return state;
}

// Decodes `length` bytes into `out`, which holds three bytes for each; returns the end.
char* DecodeCp936(const Cp936State& state, const char* bytes, size_t length, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = p + length;
  char* o = out;
  while (p < end) {
    const unsigned first = *p++;
    if (first < 0x80) {
      *o++ = static_cast<char>(first);
      continue;
    }
    uint32_t c = state.single[first - 0x80];
    if (p < end) {
      const uint32_t pair = state.pair[(first - 0x80) << 8 | *p];
      if (pair != 0) {
        c = pair;
        ++p;
      }
    }
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | c >> 6);
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | c >> 12);
      *o++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return o;
}

}  // namespace

AnsiConverter::AnsiConverter() {
  iconv_t descriptor = ::iconv_open("UTF-8", "CP936");
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return;
  state_ = BuildCp936State(descriptor).release();
  ::iconv_close(descriptor);
}

AnsiConverter::~AnsiConverter() { delete static_cast<Cp936State*>(state_); }

bool AnsiConverter::Ready() const { return state_ != nullptr; }

bool AnsiConverter::Convert(const char* bytes, size_t length, std::string& out) {
  auto* state = static_cast<Cp936State*>(state_);
  if (state == nullptr) return false;
  if (length <= kBufferedLine) {
    out.assign(state->line,
               static_cast<size_t>(DecodeCp936(*state, bytes, length, state->line) - state->line));
    return true;
  }
  // A byte of CP936 never becomes more than three bytes of UTF-8, a replacement included.
  out.resize(length * kUtf8BytesPerUnit);
  out.resize(static_cast<size_t>(DecodeCp936(*state, bytes, length, out.data()) - out.data()));
  return true;
}

}  // namespace lexiport::platform
