// A one-line progress display on a terminal, redrawn at most ten times a second, and Ctrl-C.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lexiport::cli {

// Ctrl-C (SIGINT) while one is alive sets a flag instead of ending the process, so that a running
// import or export can stop cleanly and roll back; the previous handling comes back afterwards.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// True once Ctrl-C was pressed under an InterruptGuard.
bool Interrupted();

// The exit code of a run that Ctrl-C stopped, as a shell reports a process ended by SIGINT.
constexpr int kExitInterrupted = 130;

// "12.3 MiB/s"-style rates and "5 s left" for the bar and the summaries. Empty for runs too short
// to measure: a rate over a few milliseconds says nothing.
std::string FormatRate(double amount, double seconds, const char* unit);

class ProgressBar {
 public:
  // Draws on `out` only when `enabled`; a disabled bar costs one test per update.
  ProgressBar(std::FILE* out, bool enabled, std::string label);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool enabled() const { return enabled_; }

  // A known amount of work: `done` of `total` bytes.
  void UpdateBytes(uint64_t done, uint64_t total);
  // An open-ended count of rows.
  void UpdateRows(uint64_t rows);
  // A step without a measure ("storing rows"), drawn once.
  void Show(const std::string& text);
  // Wipes the bar so that the summary takes its place.
  void Finish();

  // Callbacks for the library: `context` is the ProgressBar. Both ask the call to stop (non-zero)
  // once Ctrl-C was pressed.
  static int OnImportProgress(void* context, uint64_t bytesRead, uint64_t bytesTotal);
  static int OnExportProgress(void* context, uint64_t rows, uint64_t unknownTotal);

 private:
  using Clock = std::chrono::steady_clock;

  // True when the last drawing is old enough for another one.
  bool Due();
  void Draw(const std::string& text);

  std::FILE* out_;
  bool enabled_;
  std::string label_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
  bool drawn_ = false;
  size_t drawnWidth_ = 0;
  // Below this many bytes the clock is not even read: a bar of 1000 steps shows nothing finer.
  uint64_t nextCheck_ = 0;
};

}  // namespace lexiport::cli
