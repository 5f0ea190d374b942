#include "download_progress.h"

#include <cstdio>
#include <iostream>

#include "engine/log.h"

namespace example_game {

namespace {

constexpr int kBarWidth = 24;
// In seconds, the unit of each `now`.
constexpr double kSpeedWindow = 1.0;

}  // namespace

std::string ByteText(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

DownloadProgress::DownloadProgress(std::int64_t total, int files, bool terminal)
    : total_(total), files_(files), terminal_(terminal) {}

void DownloadProgress::Sample(std::int64_t bytes, double now) {
  if (started_ < 0) started_ = now;
  // Drops the oldest sample only while the one after it is already a full window old, so the rest
  // still span the window. With samples at 0, 0.4, 0.9 and 1.5, only the first goes, and the speed
  // covers 1.1 seconds.
  samples_.emplace_back(now, bytes);
  while (samples_.size() > 2 && now - samples_[1].first >= kSpeedWindow) samples_.pop_front();
}

double DownloadProgress::Speed() const {
  if (samples_.size() < 2) return 0;
  double seconds = samples_.back().first - samples_.front().first;
  // Two calls with the same `now` would otherwise divide by zero.
  if (seconds <= 0) return 0;
  return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

std::string DownloadProgress::Figures(std::int64_t bytes) const {
  std::string figures = ByteText(static_cast<double>(bytes)) + " of " +
                        ByteText(static_cast<double>(total_)) + ", " + ByteText(Speed()) + "/s";
  if (double speed = Speed(); speed > 0 && bytes < total_) {
    char left[32];
    std::snprintf(left, sizeof left, ", %.0f s left", static_cast<double>(total_ - bytes) / speed);
    figures += left;
  }
  return figures;
}

void DownloadProgress::Show(std::int64_t bytes, double now) {
  Sample(bytes, now);
  if (!terminal_) return;
  // A total of zero counts as complete. `bytes` must stay between 0 and the total, since both
  // repeat counts below have to be non-negative.
  double share = total_ > 0 ? static_cast<double>(bytes) / static_cast<double>(total_) : 1;
  int filled = static_cast<int>(share * kBarWidth);
  std::string bar = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(share * 100));
  // Shows the file in progress, not the number finished: with 2 of 5 arrived it reads 3/5, and
  // after the last it stays at 5/5.
  std::string line = "example game: download " + bar + percent + Figures(bytes) + ", file " +
                     std::to_string(arrived_ + (arrived_ < files_ ? 1 : 0)) + "/" +
                     std::to_string(files_);
  // The bar is the terminal's current line, redrawn every frame: a log line printed meanwhile
  // clears it first (quillmere run does so on a terminal), and the next frame draws it again.
  drawn_ = line;
  // Returns to the line's start and erases it, so a shorter text leaves no tail; without a
  // newline, the flush is what makes it appear.
  std::cout << "\r\033[K" << line << std::flush;
}

void DownloadProgress::FileArrived(std::int64_t bytes, double now) {
  ++arrived_;
  Sample(bytes, now);
  if (terminal_) return;
  engine::Log::Info("example game: download: file " + std::to_string(arrived_) + " of " +
                    std::to_string(files_) + " arrived, " + Figures(bytes));
}

void DownloadProgress::Finish(bool complete, std::int64_t bytes, double now) {
  Sample(bytes, now);
  // Clears the bar so that the summary starts on an empty line.
  if (terminal_ && !drawn_.empty()) std::cout << "\r\033[K" << std::flush;
  double seconds = started_ >= 0 ? now - started_ : 0;
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f s", seconds);
  // The average covers the whole time since the first sample, unlike Speed. If this call took the
  // first sample, no time has passed and a dash stands in.
  std::string average =
      seconds > 0 ? ByteText(static_cast<double>(bytes) / seconds) + "/s" : std::string("-");
  engine::Log::Info("example game: download " + std::string(complete ? "complete" : "incomplete") +
                    ": " + std::to_string(arrived_) + " of " + std::to_string(files_) + " files, " +
                    ByteText(static_cast<double>(bytes)) + " of " +
                    ByteText(static_cast<double>(total_)) + " in " + duration + " (" + average +
                    ")");
}

}  // namespace example_game
