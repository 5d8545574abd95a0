// A one-line progress display on a terminal, redrawn at most ten times a second, and Ctrl-C.
#include "progress.h"

#include <algorithm>
#include <csignal>
#include <utility>

#include "cli.h"

namespace lexiport::cli {
namespace {

// Draws import or export progress over one terminal line and turns Ctrl-C into a flag that running
// work polls. The library's callbacks update the bar, then return that flag as a request to stop.
// The time of the last drawing limits how often the line is redrawn, while the widest text so far
// lets later drawings and the final wipe cover it.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarCells = 30;
// Below this a rate is mostly the clock's noise and start-up cost.
constexpr double kShortestMeasured = 0.05;
// The bar shows a rate and the time left only once the rate has settled a little.
constexpr double kSettled = 0.5;

volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void OnInterrupt(int) { interruptRequested = 1; }

using SignalHandler = void (*)(int);
SignalHandler previousHandler = SIG_DFL;

}  // namespace

InterruptGuard::InterruptGuard() {
  // Cleared before the handler goes in, so a press from an earlier run cannot stop this one and a
  // press just after installation is not lost.
  interruptRequested = 0;
  // There is one slot for the earlier handler, so guards must not overlap: a second one would save
  // OnInterrupt itself.
  previousHandler = std::signal(SIGINT, OnInterrupt);
  if (previousHandler == SIG_ERR) previousHandler = SIG_DFL;
}

InterruptGuard::~InterruptGuard() { std::signal(SIGINT, previousHandler); }

bool Interrupted() { return interruptRequested != 0; }

std::string FormatRate(double amount, double seconds, const char* unit) {
  if (seconds < kShortestMeasured || amount <= 0) return {};
  const double rate = amount / seconds;
  char text[64];
  if (std::string_view(unit) == "B") {
    std::snprintf(text, sizeof text, "%s/s", FormatBytes(static_cast<uint64_t>(rate)).c_str());
  } else {
    std::snprintf(text, sizeof text, "%.0f %s/s", rate, unit);
  }
  return text;
}

ProgressBar::ProgressBar(std::FILE* out, bool enabled, std::string label)
    : out_(out), enabled_(enabled), label_(std::move(label)) {}

ProgressBar::~ProgressBar() { Finish(); }

// A true result also records the moment as the last drawing, so call this only right before
// drawing.
bool ProgressBar::Due() {
  const Clock::time_point now = Clock::now();
  if (drawn_ && now - lastDraw_ < kRedrawInterval) return false;
  lastDraw_ = now;
  drawn_ = true;
  return true;
}

void ProgressBar::Draw(const std::string& text) {
  std::string line = "\r" + text;
  // Pad over a longer earlier drawing so that none of it is left on the line.
  if (text.size() < drawnWidth_) line.append(drawnWidth_ - text.size(), ' ');
  drawnWidth_ = std::max(drawnWidth_, text.size());
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void ProgressBar::UpdateBytes(uint64_t done, uint64_t total) {
  if (!enabled_) return;
  // The last update passes both limits below, so the full bar is drawn. Before that, a step is a
  // thousandth of the total: with 5,000,000 bytes the clock is next read 5,000 bytes on.
  const bool last = done >= total;
  if (!last && done < nextCheck_) return;
  nextCheck_ = done + std::max<uint64_t>(total / 1000, 1);
  if (!last && !Due()) return;
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  // With more bytes done than the total, an unclamped value would make the count of dots negative,
  // and its cast to size_t huge.
  const int filled = std::clamp(static_cast<int>(fraction * kBarCells), 0, kBarCells);
  std::string text = label_ + " [";
  text.append(static_cast<size_t>(filled), '#');
  text.append(static_cast<size_t>(kBarCells - filled), '.');
  char tail[96];
  std::snprintf(tail, sizeof tail, "] %3d%% %s / %s", static_cast<int>(fraction * 100.0),
                FormatBytes(done).c_str(), FormatBytes(total).c_str());
  text += tail;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  if (seconds >= kSettled && done > 0) {
    text += ", " + FormatRate(static_cast<double>(done), seconds, "B");
    if (!last) {
      // Assumes the average speed so far: 25 of 100 bytes in 2 s leaves 75 * 2 / 25 = 6 s.
      const double left = static_cast<double>(total - done) * seconds / static_cast<double>(done);
      char eta[32];
      std::snprintf(eta, sizeof eta, ", %.0f s left", left + 0.5);
      text += eta;
    }
  }
  Draw(text);
}

void ProgressBar::UpdateRows(uint64_t rows) {
  if (!enabled_ || !Due()) return;
  std::string text = label_ + " " + std::to_string(rows) + " rows";
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  if (seconds >= kSettled) text += ", " + FormatRate(static_cast<double>(rows), seconds, "rows");
  Draw(text);
}

void ProgressBar::Show(const std::string& text) {
  if (!enabled_) return;
  Draw(text);
  drawn_ = true;
  // Drawn without asking Due, but recorded, so the next update keeps its distance.
  lastDraw_ = Clock::now();
}

void ProgressBar::Finish() {
  if (!enabled_ || drawnWidth_ == 0) return;
  std::string wipe = "\r";
  wipe.append(drawnWidth_, ' ');
  wipe += '\r';
  std::fwrite(wipe.data(), 1, wipe.size(), out_);
  std::fflush(out_);
  drawnWidth_ = 0;
}

int ProgressBar::OnImportProgress(void* context, uint64_t bytesRead, uint64_t bytesTotal) {
  static_cast<ProgressBar*>(context)->UpdateBytes(bytesRead, bytesTotal);
  return Interrupted() ? 1 : 0;
}

int ProgressBar::OnExportProgress(void* context, uint64_t rows, uint64_t /*unknownTotal*/) {
  static_cast<ProgressBar*>(context)->UpdateRows(rows);
  return Interrupted() ? 1 : 0;
}

}  // namespace lexiport::cli
