// The progress of a run for people: rows processed and failed, the rate
// over the last seconds and the time left, and their Chinese texts for a
// status line and a short tip.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "run/run_state.h"

namespace morvane {

struct ProgressFigures {
  enum class Stage { Running, Paused, Finished, Stopped } stage = Stage::Running;
  long long total = 0;
  long long done = 0;    // rows downloaded or failed
  long long failed = 0;  // rows failed
  std::optional<double> rate;  // rows per second
  std::optional<long long> secondsLeft;

  int Percent() const;
};

// The figures the counters give (no rate, no time left).
ProgressFigures FiguresOf(const RunCounters& counters);

// The rate of a run over a sliding window of samples. Time while the run
// stands still (paused, or held by a question) does not count.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressMeter(Clock::duration window = std::chrono::seconds(10)) : window_(window) {}

  // Forgets every sample (a new run).
  void Start() { samples_.clear(); }
  // Rows processed at `now`, while the run moves.
  void Sample(long long done, Clock::time_point now);
  // The run stands still: the next sample begins a new window.
  void Hold() { samples_.clear(); }
  // Rows per second over the window; none until the samples span a second.
  std::optional<double> Rate() const;

 private:
  Clock::duration window_;
  std::deque<std::pair<Clock::time_point, long long>> samples_;
};

// Seconds for `left` rows at `rate`; none without a rate above zero.
std::optional<long long> SecondsLeft(long long left, std::optional<double> rate);

// "45秒", "7分05秒", "1小时05分".
std::string DurationChinese(long long seconds);

// The status line: "已处理 4706/20000 张（23%）  失败 12 张  速度 35.2 张/秒  剩余约 9分18秒".
std::string ProgressLine(const ProgressFigures& figures);

// The short form for a tip: "正在处理 4706/20000（23%），失败 12".
std::string ProgressTip(const ProgressFigures& figures);

}  // namespace morvane
