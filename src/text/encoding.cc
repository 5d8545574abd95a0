// Encoding detection: byte-order marks, then a forgiving UTF-8 walk over the window.
#include "text/encoding.h"

namespace lexiport {
namespace {

bool IsContinuation(uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// Length of the sequence a lead byte of C0 or above starts, lead byte included. The walk takes
// C0, C1 and F5 to FF as leads too: it is a heuristic, not a validator.
int32_t SequenceLength(uint8_t lead) {
  if (lead <= 0xDF) return 2;
  if (lead <= 0xEF) return 3;
  if (lead <= 0xF7) return 4;
  if (lead <= 0xFB) return 5;
  return 6;
}

}  // namespace

EncodingLabel DetectEncoding(const uint8_t* bytes, int32_t length) {
  if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return kLabelUtf16LeBom;
  if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return kLabelUtf16BeBom;
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return kLabelUtf8Bom;
  }

  int32_t position = 0;
  while (position < length) {
    const uint8_t lead = bytes[position];
    if (lead == 0x00) return kLabelUtf16Le;
    if (lead <= 0x7F) {
      ++position;
      continue;
    }
    if (IsContinuation(lead)) return kLabelAnsi;
    const int32_t sequence = SequenceLength(lead);
    // A character cut off by the window's end says nothing against UTF-8.
    if (sequence > length - position) break;
    for (int32_t k = 1; k < sequence; ++k) {
      if (!IsContinuation(bytes[position + k])) return kLabelAnsi;
    }
    position += sequence;
  }
  return kLabelUtf8;
}

}  // namespace lexiport
