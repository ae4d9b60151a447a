/*
 * Pins the wording of time stamps and the behaviour of the operation log: a stamp goes before each
 * text passed to AppendLog, subscribers see lines until they unsubscribe, and appends from several
 * threads lose or tear no line.
 */
#include "util/operation_log.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvane {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so 4 here is May.
std::tm At(int h, int m, int s) {
  std::tm t{};
  t.tm_year = 2017 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 3;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

// A zero part goes only when all parts after it are zero too: 14:00:00 stops at the hour, but
// 14:00:30 keeps its 0分.
TEST(TimeStamp, NoLeadingZerosAndTrailingZeroPartsDropped) {
  EXPECT_EQ(TimeStampOf(At(14, 5, 9)), "2017年5月3日14时5分9秒");
  EXPECT_EQ(TimeStampOf(At(14, 5, 0)), "2017年5月3日14时5分");
  EXPECT_EQ(TimeStampOf(At(14, 0, 0)), "2017年5月3日14时");
  EXPECT_EQ(TimeStampOf(At(0, 0, 0)), "2017年5月3日");
  EXPECT_EQ(TimeStampOf(At(9, 7, 3)), "2017年5月3日9时7分3秒");
  EXPECT_EQ(TimeStampOf(At(0, 0, 7)), "2017年5月3日0时0分7秒");
  EXPECT_EQ(TimeStampOf(At(14, 0, 30)), "2017年5月3日14时0分30秒");
}

TEST(OperationLog, AppendLogPrefixesTheTimeStampAndObserversSeeEveryLine) {
  OperationLog log;
  std::vector<std::string> seen;
  int handle = log.Subscribe([&](const std::string& line) { seen.push_back(line); });
  AppendLog(log, "  开始\r\n");
  ASSERT_EQ(log.Size(), 1u);
  const std::string line = log.Lines()[0];
  EXPECT_EQ(line.find("年"), 4u);
  // Ten bytes: two spaces, two characters of three UTF-8 bytes each, and CR LF.
  EXPECT_EQ(line.substr(line.size() - 10), "  开始\r\n");
  log.Unsubscribe(handle);
  AppendLog(log, "  again\r\n");
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(log.Size(), 2u);
}

TEST(OperationLog, ConcurrentAppendsKeepWholeLines) {
  OperationLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 500; ++i) log.Append("worker " + std::to_string(t) + " line\r\n");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(log.Size(), 2000u);
  for (const auto& line : log.Lines()) EXPECT_EQ(line.substr(line.size() - 6), "line\r\n");
}

}  // namespace
}  // namespace morvane
