// Inspection of a text file: its reading, first-line separator, lines and UTF-8 validity.
#include "text/text_probe.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "text/text_cursor.h"
#include "text/utf8_validity.h"

namespace lexiport {
namespace {

// Opens a text through a cursor, copies what the open found into the caller's record, and then
// reads line by line to count lines, the longest one and invalid UTF-8. The separator is taken
// from the first line before the counting loop starts. Failures pass through one helper that
// copies the cursor's failure and puts a read failure in place of a missing reason, so a failed
// inspection never returns OK. InspectText clears the record first, which the counting relies on.
LexiportFileError Fail(LexiportTextInfo& info, const platform::FileFailure& failure) {
  info.fileError = failure.error != LEXIPORT_FILE_OK ? failure.error : LEXIPORT_FILE_READ_FAILED;
  info.osError = failure.osError;
  return info.fileError;
}

LexiportFileError Inspect(const LexiportChar* path, LexiportEncoding encoding,
                          LexiportTextInfo& info) {
  TextCursor cursor;
  // Declared right after the cursor, so it is destroyed before it on each return, failed opens
  // included.
  TextCloser closer(cursor);
  // A choice of GB18030 reports that code page in place of the system's ANSI one.
  info.ansiCodePage =
      encoding == LEXIPORT_ENCODING_GB18030 ? platform::kGb18030CodePage : platform::AnsiCodePage();
  if (OpenText(cursor, path, platform::FileAccess::Shared, encoding, false) < 0) {
    return Fail(info, cursor.failure);
  }
  // Leaves at least one byte of the zero-filled field as the terminator.
  const size_t label = std::min(cursor.encoding.size(), sizeof info.encoding - 1);
  std::memcpy(info.encoding, cursor.encoding.data(), label);
  info.kind = cursor.kind;
  info.byteOrderMark = cursor.byteOrderMark;
  info.fileBytes = cursor.fileSize;

  char separator = '\t';
  const LineStatus first = FirstLineSeparator(cursor, separator);
  if (first == LineStatus::Failed) return Fail(info, cursor.failure);
  info.separator = separator;
  cursor.separator = separator;

  TextLine line;
  LineStatus status;
  while ((status = NextLineAnyKind(cursor, line)) == LineStatus::Line) {
    const uint64_t number = ++info.lineCount;
    // A skipped line is not held: its length is its length in the file.
    const uint64_t length = line.skipped ? line.units : line.text.size();
    if (length > info.longestLine || info.longestLineNumber == 0) {
      info.longestLine = length;
      info.longestLineNumber = number;
    }
    // The order matters: a skipped line has no text to validate, and the count grows only for an
    // invalid line.
    if (!line.skipped && !IsValidUtf8(line.text) && info.invalidUtf8Lines++ == 0) {
      info.firstInvalidUtf8Line = number;
    }
  }
  // Reaching the end is not enough: TextUnchanged must also agree, or the result is a failure with
  // the counts left in `info`.
  if (status == LineStatus::Failed || !TextUnchanged(cursor)) return Fail(info, cursor.failure);
  return LEXIPORT_FILE_OK;
}

}  // namespace

LexiportFileError InspectText(const LexiportChar* path, LexiportEncoding encoding,
                              LexiportTextInfo& info) noexcept {
  info = LexiportTextInfo{};
  info.size = sizeof(LexiportTextInfo);
  if (path == nullptr) {
    info.fileError = LEXIPORT_FILE_MISSING;
    return info.fileError;
  }
  try {
    return Inspect(path, encoding, info);
  } catch (...) {
    // Out of memory.
    info.fileError = LEXIPORT_FILE_READ_FAILED;
    return info.fileError;
  }
}

}  // namespace lexiport
