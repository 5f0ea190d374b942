// DownloadProgress: how the example game shows a download's bytes, total, speed and time left. On a
// terminal it redraws one progress-bar line in place; otherwise (a pipe, a log file) it writes a
// line through the engine log for each arrived file and one at the end, so a long download never
// floods a log. The speed is measured over the last second of engine time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace example_game {

// "812 B", "12.3 KiB", "4.0 MiB".
std::string ByteText(double bytes);

class DownloadProgress {
 public:
  // `total` bytes in `files` files; `terminal` chooses the redrawn bar over plain lines.
  DownloadProgress(std::int64_t total, int files, bool terminal);

  // Called every frame with the bytes received so far (arrived files and the one in flight).
  void Show(std::int64_t bytes, double now);
  // A file that came another way than planned (a patch that fell back) changes the total.
  void SetTotal(std::int64_t total) { total_ = total; }
  // Called when a file has arrived; `bytes` as for Show.
  void FileArrived(std::int64_t bytes, double now);
  // Ends the display with one line.
  void Finish(bool complete, std::int64_t bytes, double now);

  // Bytes per second over the last second.
  double Speed() const;

 private:
  void Sample(std::int64_t bytes, double now);
  std::string Figures(std::int64_t bytes) const;

  std::int64_t total_;
  int files_;
  int arrived_ = 0;
  bool terminal_;
  double started_ = -1;
  std::string drawn_;
  std::deque<std::pair<double, std::int64_t>> samples_;
};

}  // namespace example_game
