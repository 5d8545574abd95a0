// A one-line progress display on a terminal, redrawn at most ten times a second.
#include "progress.h"

#include <algorithm>
#include <utility>

#include "cli.h"

namespace lexiport::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarCells = 30;

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, bool enabled, std::string label)
    : out_(out), enabled_(enabled), label_(std::move(label)) {}

ProgressBar::~ProgressBar() { Finish(); }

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
  const bool last = done >= total;
  if (!last && done < nextCheck_) return;
  nextCheck_ = done + std::max<uint64_t>(total / 1000, 1);
  if (!last && !Due()) return;
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int filled = std::clamp(static_cast<int>(fraction * kBarCells), 0, kBarCells);
  std::string text = label_ + " [";
  text.append(static_cast<size_t>(filled), '#');
  text.append(static_cast<size_t>(kBarCells - filled), '.');
  char tail[96];
  std::snprintf(tail, sizeof tail, "] %3d%% %s / %s", static_cast<int>(fraction * 100.0),
                FormatBytes(done).c_str(), FormatBytes(total).c_str());
  text += tail;
  Draw(text);
}

void ProgressBar::UpdateRows(uint64_t rows) {
  if (!enabled_ || !Due()) return;
  Draw(label_ + " " + std::to_string(rows) + " rows");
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
  return 0;
}

int ProgressBar::OnExportProgress(void* context, uint64_t rows, uint64_t /*unknownTotal*/) {
  static_cast<ProgressBar*>(context)->UpdateRows(rows);
  return 0;
}

}  // namespace lexiport::cli
