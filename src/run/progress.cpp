/*
 * Turns a run's counters into figures and Chinese texts. FiguresOf reads the counters,
 * ProgressMeter derives a rate from timed samples, and SecondsLeft divides the remaining rows by
 * that rate. FiguresOf leaves stage, rate and time left at their defaults, so the caller has to
 * fill them in before ProgressLine can show them.
 */
#include "run/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvane {

int ProgressFigures::Percent() const {
  // A run without rows counts as complete, which also avoids dividing by zero.
  if (total <= 0) return 100;
  // Rounds down, so 19999 of 20000 is still 99 and 100 means that done has reached total.
  return static_cast<int>(std::clamp(done, 0LL, total) * 100 / total);
}

ProgressFigures FiguresOf(const RunCounters& c) {
  ProgressFigures f;
  f.total = c.total.load();
  f.failed = c.rowsFailed.load();
  // The counters are read one by one and may move in between; the cap keeps done from passing
  // total.
  f.done = std::min(f.total, c.downloaded.load() + f.failed);
  return f;
}

void ProgressMeter::Sample(long long done, Clock::time_point now) {
  samples_.emplace_back(now, done);
  // Keep the window, and always two samples to measure with.
  while (samples_.size() > 2 && now - samples_[1].first >= window_) samples_.pop_front();
}

std::optional<double> ProgressMeter::Rate() const {
  if (samples_.size() < 2) return std::nullopt;
  const auto span = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
  if (span < 1.0) return std::nullopt;
  // A count that went down gives 0, which SecondsLeft takes as no rate.
  return std::max(0.0, static_cast<double>(samples_.back().second - samples_.front().second) / span);
}

std::optional<long long> SecondsLeft(long long left, std::optional<double> rate) {
  if (!rate || *rate <= 0.0) return std::nullopt;
  // Rounds up: 10 rows at 3 a second are 4 seconds.
  return static_cast<long long>(std::ceil(static_cast<double>(std::max(0LL, left)) / *rate));
}

std::string DurationChinese(long long s) {
  char text[64];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%lld秒", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lld分%02lld秒", s / 60, s % 60);
  } else {
    // Seconds are dropped from an hour on: 3905 gives 1 hour and 305 / 60 = 5 minutes.
    std::snprintf(text, sizeof text, "%lld小时%02lld分", s / 3600, s % 3600 / 60);
  }
  return text;
}

namespace {

std::string Counts(const ProgressFigures& f) {
  return std::to_string(f.done) + "/" + std::to_string(f.total);
}

}  // namespace

std::string ProgressLine(const ProgressFigures& f) {
  using Stage = ProgressFigures::Stage;
  const std::string failed = "失败 " + std::to_string(f.failed) + " 张";
  switch (f.stage) {
    case Stage::Finished: return "处理结束：已处理 " + Counts(f) + " 张，" + failed;
    case Stage::Stopped: return "已停止：已处理 " + Counts(f) + " 张，" + failed;
    case Stage::Paused:
    case Stage::Running: break;
  }
  std::string line = "已处理 " + Counts(f) + " 张（" + std::to_string(f.Percent()) + "%）  " + failed + "  ";
  if (f.stage == Stage::Paused) return line + "已暂停";
  if (!f.rate) return line + "正在计算速度……";
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", *f.rate);
  line += "速度 " + std::string(rate) + " 张/秒";
  if (f.secondsLeft) line += "  剩余约 " + DurationChinese(*f.secondsLeft);
  return line;
}

std::string ProgressTip(const ProgressFigures& f) {
  const std::string head = f.stage == ProgressFigures::Stage::Paused ? "已暂停 " : "正在处理 ";
  return head + Counts(f) + "（" + std::to_string(f.Percent()) + "%），失败 " + std::to_string(f.failed);
}

}  // namespace morvane
