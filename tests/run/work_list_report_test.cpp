/*
 * Checks which rows of the image list are selected, excluded and taken as current, and the Chinese
 * texts built from a run's counters. The list tests fill a RunState and change it through the
 * selection and exclusion calls. The report tests set counters by hand and build a report from
 * them and the settings. They then reuse the same objects with a few values changed, so later
 * expectations depend on the earlier assignments.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "run/report.h"
#include "run/work_list.h"

namespace morvane {
namespace {

// Sets the three fields together because they must agree: one flag per row, all clear, and a count
// equal to the number of rows. The size is taken from s.workList, since rows has been moved from
// by then.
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
  // Taking out rows 2, 5 and 9 leaves 10 - 3 = 7. Deleting by index from the front would drift:
  // once row 2 is gone, the old row 5 sits at 4.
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
  // The lower row is selected first, so the result shows that the position in the list decides,
  // not the order of selection.
  SelectRow(s, 2);
  SelectRow(s, 1);
  EXPECT_EQ(CurrentAddress(s), "http://h/1");
  // One leading delimiter is dropped, and a long address is not cut.
  EXPECT_EQ(RowAddress("\"" + std::string(1500, 'x')), std::string(1500, 'x'));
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
  // The advice follows the blanked count, not the policy: with 3 failures, 0 blanked gives the
  // retry sentence, 3 blanked the other sentence, and 1 blanked gives both.
  settings.failurePolicy = FailurePolicy::Delete;
  EXPECT_EQ(BuildCompletionReport(c, settings).advice, keep.advice);  // nothing was blanked
  c.blanked = 3;
  EXPECT_EQ(BuildCompletionReport(c, settings).advice, "按搬家配置，下载失败的图片已被置空，文件已处理成功！");
  c.blanked = 1;  // two kept their address
  EXPECT_EQ(BuildCompletionReport(c, settings).advice,
            "按搬家配置，下载失败的图片已被置空，文件已处理成功！\n" + keep.advice);  // one sentence a line
  c.blanked = 0;
  settings.failurePolicy.reset();
  EXPECT_EQ(BuildCompletionReport(c, settings).advice, keep.advice);  // an unknown policy keeps
  settings.failurePolicy = FailurePolicy::Keep;

  c.uploadFailed = 2;
  EXPECT_EQ(BuildCompletionReport(c, settings).success, "成功下载： 7");

  // With no failed download the advice is empty although uploadFailed is still 2, since upload
  // mode is off.
  c.failed = 0;
  EXPECT_EQ(BuildCompletionReport(c, settings).advice, "");
}

// Upload mode speaks of uploads: the counts, the folder, and one advice per
// outcome in the order of the counts.
TEST(CompletionReport, UploadMode) {
  RunCounters c;
  c.Reset(12);
  RunSettings settings;
  settings.failurePolicy = FailurePolicy::Keep;
  settings.uploadToImageSpace = true;
  settings.imageSpaceFolder = "宝贝图片";
  c.downloaded = 12;
  CompletionReport all = BuildCompletionReport(c, settings);
  EXPECT_TRUE(all.upload);
  EXPECT_EQ(all.heading, "图片上传完成：");
  EXPECT_EQ(all.total, "图片总数： 12");
  EXPECT_EQ(all.success, "上传成功： 12");
  EXPECT_EQ(all.failure, "上传失败： 0");
  EXPECT_EQ(all.counts, std::vector<std::string>{"下载失败： 0"});
  EXPECT_EQ(all.folder, "图片空间文件夹：宝贝图片");
  EXPECT_EQ(all.advice, "");

  // 6 uploaded (2 of them removed as protected, 1 not checked), 2 failed
  // uploads, 1 failed download, and 3 rows never taken after a halt.
  settings.removeProtectedImages = true;
  c.downloaded = 6;
  c.uploadFailed = 2;
  // This covers both kinds of failure, 2 uploads and 1 download, so 12 - (6 + 3) = 3 rows count as
  // not processed.
  c.rowsFailed = 3;
  c.failed = 1;
  c.protectedRemoved = 2;
  c.unchecked = 1;
  c.Halt("图片空间登录已失效，请重新登录后再点开始处理");
  CompletionReport r = BuildCompletionReport(c, settings);
  EXPECT_EQ(r.heading, "图片上传已停止：");
  EXPECT_EQ(r.success, "上传成功： 6");
  EXPECT_EQ(r.failure, "上传失败： 2");
  EXPECT_EQ(r.counts, (std::vector<std::string>{"下载失败： 1", "删除受保护图片 2 张", "未能检查 1 张", "未处理 3 张"}));
  EXPECT_EQ(r.advice,
            "图片空间登录已失效，请重新登录后再点开始处理\n"
            "上传失败的图片仍留在列表中，地址保持不变，请再点开始处理重新上传！\n"
            "按搬家配置，下载失败的图片仍留在列表中，请再点开始处理进行重试！\n"
            "参加“图片护盾”或“实拍保护”的图片已上传，但已从数据包中删除。\n"
            "未能检查的图片保留了上传后的地址，请到图片空间核对它们是否受保护。");
  for (const CompletionReport& each : {all, r}) {
    EXPECT_EQ(each.success.find("失账"), std::string::npos);
    EXPECT_EQ(each.success.find("下载"), std::string::npos);
  }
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
  // The 7 downloaded and the 1 failed row make 8, so the stop note below speaks of 40 - 8 = 32
  // remaining.
  EXPECT_EQ(r.done, 8);
  EXPECT_EQ(r.failedRows, 1);
  EXPECT_EQ(StopNote(r), "");  // a finished run
  r.stopped = true;
  EXPECT_EQ(StopNote(r), "处理已中途停止：共 40 张，已处理 8 张（其中下载失败 1 张），还有 32 张未处理。"
                         "未处理的图片仍在列表中，再点“开始处理”可以接着处理。");
  EXPECT_EQ(SaveNote(r), "");
  // When the file is not saved, the stop note loses its sentence about carrying on, and the save
  // note gives the cause in Chinese instead of the English saveError.
  r.saved = false;
  r.saveFailure = SaveFailure::Write;
  r.saveErrorNumber = ENOSPC;
  r.saveError = "cannot write /p/shop.csv: No space left on device";
  EXPECT_EQ(StopNote(r), "处理已中途停止：共 40 张，已处理 8 张（其中下载失败 1 张），还有 32 张未处理。");
  EXPECT_EQ(SaveNote(r), "文件保存失败，数据包没有改动：无法写入文件（磁盘空间不足）");
  // A true saved outweighs the failure fields, which still hold their earlier values.
  r.saved = true;
  r.savedBeside = true;
  r.savedPath = "/p/shop_已搬家.csv";
  EXPECT_EQ(SaveNote(r), "数据包在处理期间被修改过，为免覆盖，结果已另存为：/p/shop_已搬家.csv");
}

}  // namespace
}  // namespace morvane
