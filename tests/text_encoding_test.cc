// Tests of the encoding detection: byte-order marks, the UTF-8 walk and the window's edges.
#include "text/encoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lexiport {
namespace {

// Table-driven tests feed byte strings to DetectEncoding and compare the label it returns with the
// expected one. The first table passes each string whole, through Detect, and covers marks, zero
// bytes, complete and broken sequences, and sequences that run past the end. The second passes
// only a leading part of a longer string, to show that the cut alone can change the label. Both
// tables carry a name per row, which is printed when that row fails.
struct DetectionCase {
  const char* name;
  std::string bytes;
  const char* label;
};

// The filler is below 0x80, so the bytes appended after it start at index count.
std::string Ascii(size_t count) { return std::string(count, 'a'); }

// The length comes from size(), so zero bytes inside the string count as input instead of ending
// it.
EncodingLabel Detect(const std::string& bytes) {
  return DetectEncoding(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<int32_t>(bytes.size()));
}

TEST(DetectEncodingTest, LabelsEveryCase) {
  using namespace std::string_literals;
  // Rows containing \x00 need the s suffix: a plain literal converts to std::string only up to its
  // first zero, so "ab\x00" would shrink to "ab" and expect the wrong label. The length check
  // comes before the continuation check: FF asks for six bytes, so FF 41 ends the walk as UTF-8,
  // while FF with five following bytes fits and fails on 41.
  const std::vector<DetectionCase> cases = {
      {"empty window", "", kLabelUtf8},
      {"plain ascii", "abc", kLabelUtf8},
      {"utf16le without mark", "\x41\x00\x42\x00"s, kLabelUtf16Le},
      {"zero first", "\x00\x41"s, kLabelUtf16Le},
      {"utf16le mark", "\xFF\xFE\x41\x00"s, kLabelUtf16LeBom},
      {"utf16le mark alone", "\xFF\xFE", kLabelUtf16LeBom},
      {"utf16be mark", "\xFE\xFF\x00\x41"s, kLabelUtf16BeBom},
      {"utf16be mark alone", "\xFE\xFF", kLabelUtf16BeBom},
      {"utf8 mark", "\xEF\xBB\xBF\x41", kLabelUtf8Bom},
      {"utf8 mark alone", "\xEF\xBB\xBF", kLabelUtf8Bom},
      // A mark wins without a scan, even over bytes the scan would refuse.
      {"utf8 mark before bad bytes", "\xEF\xBB\xBF\x80\x00"s, kLabelUtf8Bom},
      {"lone FF is a cut-off lead", "\xFF", kLabelUtf8},
      {"lone FE is a cut-off lead", "\xFE", kLabelUtf8},
      {"EF BB is a cut-off lead", "\xEF\xBB", kLabelUtf8},
      {"EF BB 41", "\xEF\xBB\x41", kLabelAnsi},
      {"FF FF is a cut-off six-byte lead", "\xFF\xFF", kLabelUtf8},
      {"FF 41 does not fit", "\xFF\x41", kLabelUtf8},
      {"FF 41 42 43 44 45 fits and fails", "\xFF\x41\x42\x43\x44\x45", kLabelAnsi},
      {"two chinese characters in utf8", "\xE4\xBD\xA0\xE5\xA5\xBD", kLabelUtf8},
      {"two chinese characters in cp936", "\xC4\xE3\xBA\xC3", kLabelAnsi},
      {"utf16le letter that looks like a lead", "\xE9\x00\x41\x00"s, kLabelAnsi},
      {"zero as continuation", "\xC3\x00\x41"s, kLabelAnsi},
      {"continuation at start", "\x80", kLabelAnsi},
      {"BF at start", "\xBF", kLabelAnsi},
      {"continuation after ascii", "ab\xBF", kLabelAnsi},
      {"zero after ascii", "ab\x00"s, kLabelUtf16Le},
      {"zero after a whole sequence", "\xC3\xA9\x00"s, kLabelUtf16Le},
      {"overlong form", "\xC0\x80", kLabelUtf8},
      {"C1 lead", "\xC1\xBF", kLabelUtf8},
      {"surrogate code point", "\xED\xA0\x80", kLabelUtf8},
      {"four-byte form", "\xF0\x9F\x98\x80", kLabelUtf8},
      {"F5 lead", "\xF5\x80\x80\x80", kLabelUtf8},
      {"five-byte form", "\xF8\x88\x80\x80\x80", kLabelUtf8},
      {"six-byte form", "\xFC\x84\x80\x80\x80\x80", kLabelUtf8},
      {"last continuation missing in the middle", "\xE4\xBD\x41\x41", kLabelAnsi},
      {"cut-off sequence after good text", "ab\xE4\xBD\xA0\xE5\xA5", kLabelUtf8},
      {"cut-off sequence with a bad byte stops first", "\xE4\xBD\xA0\xE5\x41", kLabelUtf8},
      {"lead after lead", "\xC3\xC3\xA9", kLabelAnsi},
  };
  for (const DetectionCase& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(Detect(c.bytes), c.label) << c.name;
  }
}

// The caller passes at most 512 bytes; the label depends on nothing beyond the window it is given.
TEST(DetectEncodingTest, LooksOnlyInsideTheWindow) {
  struct WindowCase {
    const char* name;
    std::string file;
    // Count of leading bytes handed over, from 0 up to the size of file.
    int32_t window;
    const char* label;
  };
  // With 511 filler bytes, C4 sits at index 511. A window of 512 cuts its pair, giving UTF-8; 513
  // brings in E3, which is no continuation byte, giving ANSI.
  const std::vector<WindowCase> cases = {
      {"lead cut off by the window's last byte", Ascii(511) + "\xE4\xBD\xA0", 512, kLabelUtf8},
      {"cp936 pair cut by the window", Ascii(511) + "\xC4\xE3", 512, kLabelUtf8},
      {"the same pair inside a larger window", Ascii(511) + "\xC4\xE3", 513, kLabelAnsi},
      {"continuation as the window's last byte", Ascii(511) + "\x80", 512, kLabelAnsi},
      {"ascii window before a zero", Ascii(512) + std::string(1, '\0'), 512, kLabelUtf8},
      {"ascii window before bad bytes", Ascii(512) + "\x80\x80", 512, kLabelUtf8},
      {"mark cut by a two-byte window", "\xEF\xBB\xBF", 2, kLabelUtf8},
      {"mark cut by a one-byte window", "\xFF\xFE", 1, kLabelUtf8},
      {"empty window over bytes", "\x80", 0, kLabelUtf8},
  };
  for (const WindowCase& c : cases) {
    // A larger window would move the iterator below past the end of file, so this must stop the
    // test rather than only record a failure.
    ASSERT_LE(c.window, static_cast<int32_t>(c.file.size())) << c.name;
    // The window is copied to a buffer of its own size so that a read past it is caught by the
    // sanitizers rather than passing unseen.
    const std::vector<uint8_t> window(c.file.begin(), c.file.begin() + c.window);
    // For the zero-length row the vector is empty and data() may be null.
    EXPECT_EQ(DetectEncoding(window.data(), c.window), c.label) << c.name;
  }
}

}  // namespace
}  // namespace lexiport
