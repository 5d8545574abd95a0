// Opening, labelling and closing of the memory-mapped input file.
#include "text/mapped_text_file.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace lexiport {
namespace {

template <size_t N>
void WriteMessage(const char (&message)[N]) {
  platform::WriteStandardOutput(message, N - 1);  // the bytes up to and including the LF
}

bool Contains(const EncodingLabel& label, std::string_view part) {
  return label.find(part) != EncodingLabel::npos;
}

// Back to the closed state, keeping the label: a failed open leaves it as it was.
void ResetKeepingLabel(MappedTextFile& file) {
  EncodingLabel label = std::move(file.encoding);
  file = MappedTextFile{};
  file.encoding = std::move(label);
}

}  // namespace

int32_t OpenMappedText(MappedTextFile& file, const LexiportChar* path) {
  if (file.fileHandle != nullptr) CloseMappedText(file);

  file.fileHandle = platform::OpenFileExclusive(path);
  if (file.fileHandle == nullptr) {
    WriteMessage(kOpenFailedMessage);
    ResetKeepingLabel(file);
    return -1;
  }

  const uint64_t fileSize = platform::FileSize(file.fileHandle);
  file.byteSize = fileSize;

  file.mappingHandle = platform::CreateWholeFileMapping(file.fileHandle, fileSize);
  if (file.mappingHandle == nullptr) {
    WriteMessage(kMappingFailedMessage);
    platform::CloseFile(file.fileHandle);
    ResetKeepingLabel(file);
    return -2;
  }

  const uint8_t* view = platform::MapWholeView(file.mappingHandle, fileSize);
  if (view == nullptr) {
    WriteMessage(kViewFailedMessage);
    platform::CloseMapping(file.mappingHandle);
    platform::CloseFile(file.fileHandle);
    ResetKeepingLabel(file);
    return -3;
  }
  file.viewBase = view;
  file.textStart = view;
  file.viewSize = fileSize;

  if (file.encoding.empty()) {
    const auto window =
        static_cast<int32_t>(std::min<uint64_t>(fileSize, static_cast<uint64_t>(kDetectionWindow)));
    file.encoding = DetectEncoding(view, window);
  }
  file.bigEndian = file.encoding == kLabelUtf16BeBom;

  // Skip the mark the label names. A preset label is trusted to match the file; a file too short
  // for its mark is clamped rather than run past.
  uint64_t skip = 0;
  if (Contains(file.encoding, "bom")) skip = Contains(file.encoding, "utf8") ? 3 : 2;
  skip = std::min(skip, fileSize);
  file.textStart = view + skip;
  file.byteSize = fileSize - skip;
  file.unitCount = file.byteSize / 2;
  file.cursor = file.textStart;

  if (Contains(file.encoding, "utf16")) return Utf16;
  if (file.encoding == kLabelAnsi) return Ansi;
  return Utf8;
}

void CloseMappedText(MappedTextFile& file) {
  if (file.fileHandle == nullptr) return;
  platform::UnmapView(file.viewBase, file.viewSize);
  platform::CloseMapping(file.mappingHandle);
  platform::CloseFile(file.fileHandle);
  file = MappedTextFile{};
}

}  // namespace lexiport
