// The progress figures of a run: the rate over a window of samples, the
// time left and their Chinese texts.
#include "run/progress.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressMeter::Clock;

TEST(ProgressMeter, RateOverTheWindowWithoutTheTimeHeld) {
  ProgressMeter meter(10s);
  const Clock::time_point t0{};
  EXPECT_FALSE(meter.Rate());
  meter.Sample(0, t0);
  meter.Sample(5, t0 + 500ms);
  EXPECT_FALSE(meter.Rate());  // less than a second measured
  meter.Sample(20, t0 + 2s);
  ASSERT_TRUE(meter.Rate());
  EXPECT_DOUBLE_EQ(*meter.Rate(), 10.0);
  // Old samples leave the window: only the last ten seconds count.
  meter.Sample(40, t0 + 12s);
  meter.Sample(140, t0 + 22s);
  EXPECT_DOUBLE_EQ(*meter.Rate(), 10.0);
  meter.Sample(140, t0 + 32s);
  EXPECT_DOUBLE_EQ(*meter.Rate(), 0.0);
  // A pause: the time standing still does not lower the rate afterwards.
  meter.Hold();
  EXPECT_FALSE(meter.Rate());
  meter.Sample(140, t0 + 500s);
  meter.Sample(150, t0 + 502s);
  EXPECT_DOUBLE_EQ(*meter.Rate(), 5.0);
}

TEST(ProgressFigures, FromTheCountersAndTimeLeft) {
  RunCounters c;
  c.Reset(40);
  c.downloaded = 7;
  c.rowsFailed = 1;
  const ProgressFigures f = FiguresOf(c);
  EXPECT_EQ(f.total, 40);
  EXPECT_EQ(f.done, 8);
  EXPECT_EQ(f.failed, 1);
  EXPECT_EQ(f.Percent(), 20);
  EXPECT_EQ(SecondsLeft(32, 4.0), 8);
  EXPECT_EQ(SecondsLeft(33, 4.0), 9);
  EXPECT_FALSE(SecondsLeft(32, 0.0));
  EXPECT_FALSE(SecondsLeft(32, std::nullopt));
  ProgressFigures none;
  EXPECT_EQ(none.Percent(), 100);  // a run of no rows has nothing left
}

TEST(ProgressTexts, InChinese) {
  using Stage = ProgressFigures::Stage;
  struct Case { long long seconds; const char* text; } durations[] = {
      {0, "0秒"}, {45, "45秒"}, {60, "1分00秒"}, {425, "7分05秒"}, {3600, "1小时00分"}, {3900 + 59, "1小时05分"}};
  for (const auto& d : durations) EXPECT_EQ(DurationChinese(d.seconds), d.text);

  ProgressFigures f;
  f.total = 20000;
  f.done = 4706;
  f.failed = 12;
  EXPECT_EQ(ProgressLine(f), "已处理 4706/20000 张（23%）  失败 12 张  正在计算速度……");
  f.rate = 35.24;
  f.secondsLeft = 434;
  EXPECT_EQ(ProgressLine(f), "已处理 4706/20000 张（23%）  失败 12 张  速度 35.2 张/秒  剩余约 7分14秒");
  EXPECT_EQ(ProgressTip(f), "正在处理 4706/20000（23%），失败 12");
  f.stage = Stage::Paused;
  EXPECT_EQ(ProgressLine(f), "已处理 4706/20000 张（23%）  失败 12 张  已暂停");
  EXPECT_EQ(ProgressTip(f), "已暂停 4706/20000（23%），失败 12");
  f.stage = Stage::Stopped;
  EXPECT_EQ(ProgressLine(f), "已停止：已处理 4706/20000 张，失败 12 张");
  f.stage = Stage::Finished;
  f.done = 20000;
  EXPECT_EQ(ProgressLine(f), "处理结束：已处理 20000/20000 张，失败 12 张");
}

}  // namespace
}  // namespace morvane
