// The completion report: the texts of its labels, built from the counters and
// settings as they stand when it opens.
#pragma once

#include <string>
#include <vector>

#include "package/save.h"
#include "run/run_state.h"

namespace morvane {

struct CompletionReport {
  std::string caption = "处理完成！";
  std::string heading = "图片已下载完成：";
  // Local mode: "下载总数： " + total, "成功下载： " + downloaded, "下载失败： " +
  // failed. Upload mode: the pictures, the uploads that succeeded and those
  // that failed.
  std::string total;
  std::string success;
  std::string failure;
  // Upload mode: further counts, one a line (failed downloads, protected
  // pictures removed, pictures not checked, rows not taken), and the folder.
  std::vector<std::string> counts;
  std::string folder;
  // One sentence per outcome, in the order of the counts, "\n" between;
  // empty when nothing needs saying.
  std::string advice;
  bool upload = false;  // a run in upload mode

  // Beyond the labels: what the run came to.
  bool stopped = false;         // stopped by the user with the work done saved
  bool saved = true;            // the package text was written
  std::string saveError;        // why not (English), when not saved
  bool savedBeside = false;     // the package changed meanwhile: the text went to savedPath
  std::string savedPath;        // where the text went (UTF-8)
  std::string backupPath;       // where the earlier package was kept, if it was
  std::string imageFolder;      // where the pictures went (local mode)
  std::string addressNote;      // the local addresses are Linux paths: what that means on Windows
  // The run journal could not be written during the run, or could not be
  // removed after the save (Chinese, a line each); empty when neither.
  std::string journalNote;
  std::vector<FailedRow> failures;  // failed rows with their reasons
  SaveFailure saveFailure = SaveFailure::None;  // the kind of saveError
  int saveErrorNumber = 0;
  // The run's figures: its rows, those processed (downloaded or failed, also
  // before a stop), and the failed ones among them.
  long long rows = 0;
  long long done = 0;
  long long failedRows = 0;
  // Among the done rows: finished by an earlier run and reused, and
  // finished together with an earlier row of this run (one transfer).
  long long reused = 0;
  long long shared = 0;
  // What the description options changed (a finished run).
  RewriteCounts rewrites;
};

// Said once a run when local addresses are written as Linux paths.
inline constexpr std::string_view kLinuxAddressNote =
    "注意：图片地址写成了 Linux 路径，Windows 上的淘宝助理打不开。如果数据包要在 Windows 上使用，"
    "请用命令行的 --windows-path 或“搬家配置”页的“Windows 路径对应”把图片文件夹对应到 Windows 路径（例如 /srv/shop=Z:\\shop），"
    "在 WSL 中把数据包放在 /mnt/c 等 Windows 盘上即可。";

// The labels from the counters and settings.
CompletionReport BuildCompletionReport(const RunCounters& counters, const RunSettings& settings);

// The save line for people (Chinese): empty when the package was saved in
// place.
std::string SaveNote(const CompletionReport& report);

// The reason of a failed row for people: English for the command line,
// Chinese for the window.
std::string FailedRowReason(const FailedRow& row);
std::string FailedRowReasonChinese(const FailedRow& row);

// What the description options changed (Chinese), one sentence; empty when
// they changed nothing.
std::string RewriteNote(const CompletionReport& report);

// For a stopped run (Chinese): that it was stopped and how much was done;
// empty otherwise.
std::string StopNote(const CompletionReport& report);

}  // namespace morvane
