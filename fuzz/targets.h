// The fuzz targets' checks, shared by the libFuzzer harnesses and the replay test of the suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lexiport::fuzz {

// The first invariant that one input broke, described; empty when every invariant held.
using Verdict = std::string;

// DetectEncoding over the input as a window, against the labelling rule written out afresh.
Verdict CheckDetectEncoding(const uint8_t* data, size_t size);

// The text cursor's NextLine over the input written as a file, read as UTF-8, ANSI and UTF-16 of
// both byte orders, in windows of every size: every line as the line-end rule gives it, with its
// text, 00 byte and separators, long lines skipped, the cursor only moving forward, the end
// reported again, and the first line the same after a rewind.
Verdict CheckLineReaders(const uint8_t* data, size_t size);

// SplitFields of the input's bytes after the first, cut at the first byte.
Verdict CheckSplitFields(const uint8_t* data, size_t size);

// ParseBracketedTriple of the input as one line.
Verdict CheckBracketedTriple(const uint8_t* data, size_t size);

// PinyinInitials of the input as a code.
Verdict CheckPinyinInitials(const uint8_t* data, size_t size);

// ImportToDB (or ImportToDBEx) of the input's bytes after the first, written as a file,
// into an in-memory database whose tables take anything. The first byte picks the layout (bits
// 0-1: 0, 1, 2 or -1), a statement naming 'pinyin' (bit 2), the extended entry point with a
// report and progress (bit 3) and, without 'pinyin', a two-parameter statement (bit 4).
Verdict CheckImport(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // the harness and its corpus folder: fuzz/corpus/<name>/
  Verdict (*check)(const uint8_t* data, size_t size);
};

// Every target, in a fixed order.
std::span<const Target> Targets();

// For the harnesses: a failed verdict is printed and the process aborts, so libFuzzer keeps the
// input as a crash.
void AbortOnFailure(const char* target, const Verdict& verdict);

}  // namespace lexiport::fuzz
