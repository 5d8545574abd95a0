// Tests of the mapped text file: labels and marks, failure messages, exclusivity and reopening.
#include "text/mapped_text_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "support/captured_output.h"
#include "support/test_support.h"
#include "text/line_reader.h"

namespace lexiport {
namespace {

using testing::CaptureStdoutBytes;
using testing::HostPath;
using testing::TempDir;
using testing::WriteFile;
using namespace std::string_literals;

// Writes small files into a temporary folder, opens them through OpenMappedText and checks the
// record it fills, the bytes it prints and the hold it keeps on the file. The fixture's Open
// captures standard output and replaces the caller's string on each call, so output speaks only of
// the latest open. A refused open returns -1, a refused mapping -2, and a good open the kind of
// text. After a close or a failure, ExpectClosed looks at the record and IsFree at the file
// itself, since either could be released without the other.
const std::string kOpenFailed = kOpenFailedMessage;
const std::string kMappingFailed = kMappingFailedMessage;

// The label is left out on purpose: a failed open keeps a label the caller had preset, so each
// test checks encoding by itself.
void ExpectClosed(const MappedTextFile& file) {
  EXPECT_EQ(file.fileHandle, nullptr);
  EXPECT_EQ(file.mappingHandle, nullptr);
  EXPECT_EQ(file.viewBase, nullptr);
  EXPECT_EQ(file.cursor, nullptr);
  EXPECT_EQ(file.byteSize, 0u);
}

// True when nothing holds the file: an exclusive open of it succeeds (and is released again).
bool IsFree(const std::filesystem::path& path) {
  const testing::HostString host = HostPath(path);
  platform::FileHandle handle = platform::OpenFileExclusive(host.c_str());
  // Any failed open counts as not free, a missing file included, so a false answer proves a hold
  // only for a file that exists and may be written.
  if (handle == nullptr) return false;
  // Without this the check would itself hold the file, and the open that follows it in some tests
  // would be refused.
  platform::CloseFile(handle);
  return true;
}

class MappedTextFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a file of the test's folder and returns its path as host text.
  testing::HostString File(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return HostPath(dir_ / name);
  }

  // Opens with standard output captured; the captured bytes land in `output`.
  int32_t Open(MappedTextFile& file, const testing::HostString& path, std::string& output) {
    int32_t result = 0;
    // The capture hands back the printed bytes, so the open's own result leaves the lambda through
    // the reference to result.
    output = CaptureStdoutBytes([&] { result = OpenMappedText(file, path.c_str()); });
    return result;
  }

  TempDir dir_;
};

TEST_F(MappedTextFileTest, LabelsSkipsTheMarkAndChoosesTheKind) {
  // The size and unit count leave out the mark. The unit count is half the byte size, rounded
  // down, for every kind: 5 bytes give 2, and a single byte gives 0.
  struct OpenCase {
    const char* name;
    std::string bytes;
    const char* label;
    uint64_t skipped;
    uint64_t byteSize;
    uint64_t unitCount;
    int32_t kind;
    bool bigEndian;
  };
  // These fill offsets 0 to 511, so a pair placed behind them goes unseen and the label stays
  // UTF-8. With 511 letters the pair's first byte sits at offset 511 and its second outside, which
  // still passes as UTF-8, while a lone 0x80 at that offset turns the label to ANSI.
  const std::string ascii512(512, 'a');
  // Texts with zero bytes need the s suffix: built from a plain literal, the string would end at
  // the first zero. The literal after the UTF-8 mark is split because a hex escape would swallow
  // the letters a to e as further digits.
  const std::vector<OpenCase> cases = {
      {"utf8 mark alone", "\xEF\xBB\xBF", kLabelUtf8Bom, 3, 0, 0, Utf8, false},
      {"utf8 mark and text",
       "\xEF\xBB\xBF"
       "abcde",
       kLabelUtf8Bom, 3, 5, 2, Utf8, false},
      {"utf16le mark, odd size", "\xFF\xFE\x41\x00\x42"s, kLabelUtf16LeBom, 2, 3, 1, Utf16, false},
      {"utf16le mark alone", "\xFF\xFE", kLabelUtf16LeBom, 2, 0, 0, Utf16, false},
      {"utf16be mark", "\xFE\xFF\x00\x41\x00\x42"s, kLabelUtf16BeBom, 2, 4, 2, Utf16, true},
      {"utf16le without mark", "\x41\x00\x42\x00\x43"s, kLabelUtf16Le, 0, 5, 2, Utf16, false},
      {"plain ascii", "abc", kLabelUtf8, 0, 3, 1, Utf8, false},
      {"cp936", "\xC4\xE3\xBA\xC3", kLabelAnsi, 0, 4, 2, Ansi, false},
      {"lone FF is no mark", "\xFF", kLabelUtf8, 0, 1, 0, Utf8, false},
      // Only the first 512 bytes are looked at.
      {"ascii window, cp936 after it", ascii512 + "\xC4\xE3", kLabelUtf8, 0, 514, 257, Utf8, false},
      {"ascii, then a pair cut by the window", std::string(511, 'a') + "\xC4\xE3", kLabelUtf8, 0,
       513, 256, Utf8, false},
      {"ascii, then a continuation inside the window", std::string(511, 'a') + "\x80", kLabelAnsi,
       0, 512, 256, Ansi, false},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::HostString path = File("case.txt", c.bytes);
    MappedTextFile file;
    std::string output;
    ASSERT_EQ(Open(file, path, output), c.kind);
    // Declared inside the loop, so that each case gives up case.txt before the next one writes it
    // again.
    MappedTextCloser closer(file);
    EXPECT_EQ(output, "");
    EXPECT_NE(file.fileHandle, nullptr);
    EXPECT_EQ(file.encoding, c.label);
    // The view starts at the file's first byte, mark included; skipping the mark only moves
    // textStart.
    EXPECT_EQ(file.textStart - file.viewBase, static_cast<ptrdiff_t>(c.skipped));
    EXPECT_EQ(file.cursor, file.textStart);
    EXPECT_EQ(file.byteSize, c.byteSize);
    EXPECT_EQ(file.unitCount, c.unitCount);
    EXPECT_EQ(file.bigEndian, c.bigEndian);
    // The view covers the whole file: in the case of a mark and five letters viewSize is 8 while
    // byteSize is 5.
    EXPECT_EQ(file.viewSize, c.bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.viewBase), c.bytes.size()), c.bytes);
  }
}

TEST_F(MappedTextFileTest, MissingFileFailsWithTheOpenMessage) {
  MappedTextFile file;
  std::string output;
  EXPECT_EQ(Open(file, HostPath(dir_ / "missing.txt"), output), -1);
  // The bytes are spelled out instead of taken from kOpenFailedMessage, so a change to that
  // constant shows here. The last one is a bare line feed; a carriage return before it would make
  // 16 bytes.
  EXPECT_EQ(output, "\xCE\xC4\xBC\xFE\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC\xA3\xA1\x0A");
  EXPECT_EQ(output.size(), 15u);
  ExpectClosed(file);
  EXPECT_EQ(file.encoding, "");
}

TEST_F(MappedTextFileTest, EmptyFileFailsAtTheMappingAndIsReleased) {
  const testing::HostString path = File("empty.txt", "");
  MappedTextFile file;
  std::string output;
  // The open succeeds, but neither mmap nor a Windows file mapping accepts a length of zero, hence
  // -2 and not -1.
  EXPECT_EQ(Open(file, path, output), -2);
  EXPECT_EQ(output, "\xC4\xDA\xB4\xE6\xD3\xB3\xC9\xE4\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC\xA3\xA1\x0A");
  EXPECT_EQ(output.size(), 19u);
  ExpectClosed(file);
  // The file was already open when the mapping failed, so this path has a handle to give back.
  EXPECT_TRUE(IsFree(dir_ / "empty.txt"));
}

TEST_F(MappedTextFileTest, PresetLabelIsUsedWithoutSniffing) {
  const testing::HostString path = File("preset.txt", "\xC4\xE3\xBA\xC3");
  MappedTextFile file;
  // The same four bytes are labelled ANSI when sniffed, so a UTF-8 result can only come from the
  // preset.
  file.encoding = kLabelUtf8;
  std::string output;
  EXPECT_EQ(Open(file, path, output), Utf8);
  MappedTextCloser closer(file);
  EXPECT_EQ(file.encoding, kLabelUtf8);
}

TEST_F(MappedTextFileTest, FailedOpenKeepsAPresetLabel) {
  MappedTextFile file;
  file.encoding = kLabelAnsi;
  std::string output;
  EXPECT_EQ(Open(file, HostPath(dir_ / "missing.txt"), output), -1);
  EXPECT_EQ(file.encoding, kLabelAnsi);
}

TEST_F(MappedTextFileTest, CloseReleasesAndTheSamePathOpensAgain) {
  const testing::HostString path = File("again.txt", "abc");
  MappedTextFile file;
  std::string output;
  ASSERT_EQ(Open(file, path, output), Utf8);
  // Shows that IsFree does see the hold, without which the true answer after the close would prove
  // nothing.
  EXPECT_FALSE(IsFree(dir_ / "again.txt"));
  CloseMappedText(file);
  ExpectClosed(file);
  EXPECT_EQ(file.encoding, "");
  EXPECT_TRUE(IsFree(dir_ / "again.txt"));
  ASSERT_EQ(Open(file, path, output), Utf8);
  EXPECT_EQ(output, "");
  CloseMappedText(file);
  CloseMappedText(file);  // a closed record is left alone
  ExpectClosed(file);
}

TEST_F(MappedTextFileTest, OpenOnAnOpenRecordClosesTheFirstFile) {
  const testing::HostString first = File("first.txt", "\xC4\xE3\xBA\xC3");
  const testing::HostString second = File("second.txt", "\xFF\xFE\x41\x00"s);
  MappedTextFile file;
  std::string output;
  ASSERT_EQ(Open(file, first, output), Ansi);
  // The first file's label is not carried over: the second is sniffed afresh.
  ASSERT_EQ(Open(file, second, output), Utf16);
  MappedTextCloser closer(file);
  EXPECT_EQ(file.encoding, kLabelUtf16LeBom);
  // Four bytes less the two of the mark.
  EXPECT_EQ(file.byteSize, 2u);
  EXPECT_TRUE(IsFree(dir_ / "first.txt"));
  EXPECT_FALSE(IsFree(dir_ / "second.txt"));
}

TEST_F(MappedTextFileTest, FailedReopenLeavesTheRecordClosedAndTheFirstFileFree) {
  const testing::HostString first = File("first.txt", "abc");
  MappedTextFile file;
  std::string output;
  ASSERT_EQ(Open(file, first, output), Utf8);
  // The first file is let go before the new path is known to open, so a caller cannot fall back on
  // the old view after a failure.
  EXPECT_EQ(Open(file, HostPath(dir_ / "missing.txt"), output), -1);
  EXPECT_EQ(output, kOpenFailed);
  ExpectClosed(file);
  EXPECT_EQ(file.encoding, "");
  EXPECT_TRUE(IsFree(dir_ / "first.txt"));
}

TEST_F(MappedTextFileTest, SecondOpenOfAHeldFileFails) {
  const testing::HostString path = File("held.txt", "line\r\n");
  MappedTextFile first;
  MappedTextFile second;
  std::string output;
  ASSERT_EQ(Open(first, path, output), Utf8);
  MappedTextCloser closer(first);
  EXPECT_EQ(Open(second, path, output), -1);
  EXPECT_EQ(output, kOpenFailed);
  ExpectClosed(second);
  // The holder is untouched by the refused open.
  std::string line;
  // The result is the length of the line without its CR LF, which is not stored either.
  EXPECT_EQ(ReadLine8(first, line), 4);
  EXPECT_EQ(line, "line");
}

#if !defined(_WIN32)
// Some locks bind a process and others an open file, so a refusal within one process does not show
// that a second process is refused too.
TEST_F(MappedTextFileTest, AnotherProcessCannotOpenAHeldFile) {
  const testing::HostString path = File("shared.txt", "abc");
  MappedTextFile file;
  std::string output;
  ASSERT_EQ(Open(file, path, output), Utf8);
  MappedTextCloser closer(file);
  // The child inherits a copy of any buffered output; flushing first leaves nothing that could be
  // written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit: returning would run the destructors, and with them the
  // removal of the folder the parent still uses, and would carry on with the remaining tests in a
  // second process.
  if (child == 0) {
    MappedTextFile other;
    const int32_t result = OpenMappedText(other, path.c_str());
    ::_exit(result == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process opened a file this process holds";
}
#endif

// The open asks for write access as well, so a file without it is refused just like a missing one.
TEST_F(MappedTextFileTest, ReadOnlyFileCannotBeOpened) {
#if !defined(_WIN32)
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to read-only files";
#endif
  namespace fs = std::filesystem;
  const fs::path name = dir_ / "readonly.txt";
  const testing::HostString path = File("readonly.txt", "abc");
  std::error_code error;
  fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, error);
  ASSERT_FALSE(error) << error.message();
  // Removes the mark again at the end, so that the folder can be removed.
  struct Restore {
    const fs::path& name;
    // Runs before the fixture's folder is destroyed, as locals go before members. Errors are
    // dropped because a destructor must not throw.
    ~Restore() {
      std::error_code ignored;
      fs::permissions(name, fs::perms::owner_write, fs::perm_options::add, ignored);
    }
  } restore{name};
#if defined(_WIN32)
  // Wine run by root lets every open write, read-only mark or not.
  if (std::ofstream(name, std::ios::binary | std::ios::app).is_open()) {
    GTEST_SKIP() << "this system lets the user write to read-only files";
  }
#endif
  MappedTextFile file;
  std::string output;
  EXPECT_EQ(Open(file, path, output), -1);
  EXPECT_EQ(output, kOpenFailed);
  ExpectClosed(file);
  CloseMappedText(file);  // should the open have succeeded, the mark could not be removed
}

// Files of 4 GiB and more are taken whole: sizes and the cursor's range are not cut to 32 bits.
// The file is sparse, so it costs no disk space, and only its first and last pages are touched.
TEST_F(MappedTextFileTest, FileOfFourGibibytesIsReadWhole) {
  const std::string tail = "q\nxyz\n";
  // 4294967302 bytes: cut to 32 bits this would be 6, the length of the tail alone.
  const uint64_t size = (uint64_t{1} << 32) + tail.size();
  const std::filesystem::path name = dir_ / "large.txt";
  // Gives the sniffed window plain letters; the hole made by the resize reads as zero bytes.
  const testing::HostString path = File("large.txt", std::string(512, 'a'));
  std::error_code error;
  std::filesystem::resize_file(name, size - tail.size(), error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  {
    // Append mode writes behind the hole, and the enclosing block closes the stream, so the tail
    // has reached the file before its size is checked and it is opened exclusively.
    std::ofstream out(name, std::ios::binary | std::ios::app);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(std::filesystem::file_size(name), size);

  MappedTextFile file;
  std::string output;
  ASSERT_EQ(Open(file, path, output), Utf8);
  MappedTextCloser closer(file);
  EXPECT_EQ(file.byteSize, size);
  EXPECT_EQ(file.unitCount, size / 2);
  EXPECT_EQ(file.viewSize, size);
  // Jumps over the hole to offset 4294967296, which would be 0 in 32 bits and would land on the
  // letters at the start.
  file.cursor = file.textStart + (size - tail.size());
  std::string line;
  EXPECT_EQ(ReadLine8(file, line), 1);
  EXPECT_EQ(line, "q");
  // Keeps the next check independent of whether ReadLine8 replaces the string or appends to it.
  line.clear();
  EXPECT_EQ(ReadLine8(file, line), 3);
  EXPECT_EQ(line, "xyz");
  EXPECT_EQ(ReadLine8(file, line), kEndOfText);
  EXPECT_EQ(file.cursor, file.viewBase + size);
}

}  // namespace
}  // namespace lexiport
