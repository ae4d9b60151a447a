#include <gtest/gtest.h>

#include <cerrno>

#include "run/report.h"
#include "run/work_list.h"

namespace morvane {
namespace {

void Fill(RunState& s, std::vector<std::string> rows) {
  s.workList = std::move(rows);
  s.selected.assign(s.workList.size(), 0);
  s.imageCount = static_cast<long long>(s.workList.size());
}

TEST(WorkList, ExcludeSelectedKeepsTheOthersInOrder) {
  std::vector<std::string> rows;
  for (int i = 0; i < 10; ++i) rows.push_back("\"http://h/" + std::to_string(i));
  RunState s;
  Fill(s, rows);
  SelectRow(s, 2);
  SelectRow(s, 5);
  SelectRow(s, 9);
  ExcludeSelected(s);
  EXPECT_EQ(s.imageCount, 7);
  EXPECT_EQ(s.workList, (std::vector<std::string>{"\"http://h/0", "\"http://h/1", "\"http://h/3", "\"http://h/4",
                                                  "\"http://h/6", "\"http://h/7", "\"http://h/8"}));
  EXPECT_FALSE(CurrentRow(s).has_value());
}

TEST(WorkList, CaseVariantsAreSeparateRows) {
  RunState s;
  Fill(s, {"\"http://h/A.jpg", "\"http://h/a.jpg"});
  SelectRow(s, 1);
  ExcludeSelected(s);
  EXPECT_EQ(s.workList, std::vector<std::string>{"\"http://h/A.jpg"});
}

TEST(WorkList, CurrentAddressIsTheTopmostSelectedWithoutDelimiter) {
  RunState s;
  Fill(s, {"\"http://h/0", ">http://h/1", "'http://h/2"});
  EXPECT_EQ(CurrentAddress(s), "");
  SelectRow(s, 2);
  SelectRow(s, 1);
  EXPECT_EQ(CurrentAddress(s), "http://h/1");
  EXPECT_EQ(RowAddress("\"" + std::string(1200, 'x')).size(), 1000u);
  ExcludeAll(s);
  EXPECT_TRUE(s.workList.empty());
  EXPECT_EQ(s.imageCount, 0);
  ExcludeAll(s);
  EXPECT_EQ(s.imageCount, 0);
}

TEST(CompletionReport, Labels) {
  RunCounters c;
  c.Reset(10);
  c.downloaded = 7;
  c.failed = 3;
  RunSettings settings;
  settings.failurePolicy = FailurePolicy::Keep;
  CompletionReport keep = BuildCompletionReport(c, settings);
  EXPECT_EQ(keep.total, "下载总数： 10");
  EXPECT_EQ(keep.success, "成功下载： 7");
  EXPECT_EQ(keep.failure, "下载失败： 3");
  EXPECT_EQ(keep.advice, "按搬家配置，下载失败的图片仍留在列表中，请再点开始处理进行重试！");
  settings.failurePolicy = FailurePolicy::Delete;
  EXPECT_EQ(BuildCompletionReport(c, settings).advice, keep.advice);  // nothing was blanked
  c.blanked = 3;
  EXPECT_EQ(BuildCompletionReport(c, settings).advice, "按搬家配置，下载失败的图片已被置空，文件已处理成功！");
  c.blanked = 1;  // two kept their address
  EXPECT_EQ(BuildCompletionReport(c, settings).advice,
            "按搬家配置，下载失败的图片已被置空，文件已处理成功！" + keep.advice);
  c.blanked = 0;
  settings.failurePolicy.reset();
  EXPECT_EQ(BuildCompletionReport(c, settings).advice, keep.advice);  // an unknown policy keeps
  settings.failurePolicy = FailurePolicy::Keep;

  c.uploadFailed = 2;
  EXPECT_EQ(BuildCompletionReport(c, settings).success, "成功下载： 7");
  settings.uploadToImageSpace = true;
  EXPECT_EQ(BuildCompletionReport(c, settings).success, "成功下载： 7   其中上传失账： 2 请点开始处理重新上传！");

  c.failed = 0;
  EXPECT_EQ(BuildCompletionReport(c, settings).advice, "");
}

// The figures of a stopped run and the save line, in Chinese.
TEST(CompletionReport, StopAndSaveNotes) {
  RunCounters c;
  c.Reset(40);
  c.downloaded = 7;
  c.rowsFailed = 1;
  RunSettings settings;
  CompletionReport r = BuildCompletionReport(c, settings);
  EXPECT_EQ(r.rows, 40);
  EXPECT_EQ(r.done, 8);
  EXPECT_EQ(r.failedRows, 1);
  EXPECT_EQ(StopNote(r), "");  // a finished run
  r.stopped = true;
  EXPECT_EQ(StopNote(r), "处理已中途停止：共 40 张，已处理 8 张（其中下载失败 1 张），还有 32 张未处理。"
                         "未处理的图片仍在列表中，再点“开始处理”可以接着处理。");
  EXPECT_EQ(SaveNote(r), "");
  r.saved = false;
  r.saveFailure = SaveFailure::Write;
  r.saveErrorNumber = ENOSPC;
  r.saveError = "cannot write /p/shop.csv: No space left on device";
  EXPECT_EQ(StopNote(r), "处理已中途停止：共 40 张，已处理 8 张（其中下载失败 1 张），还有 32 张未处理。");
  EXPECT_EQ(SaveNote(r), "文件保存失败，数据包没有改动：无法写入文件（磁盘空间不足）");
  r.saved = true;
  r.savedBeside = true;
  r.savedPath = "/p/shop_已搬家.csv";
  EXPECT_EQ(SaveNote(r), "数据包在处理期间被修改过，为免覆盖，结果已另存为：/p/shop_已搬家.csv");
}

}  // namespace
}  // namespace morvane
