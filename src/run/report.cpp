/*
 * Builds the texts that tell people how a run came out. BuildCompletionReport fills the labels
 * from the counters, worded separately for upload and local mode. It does not set what became of
 * the save, the stop or the rewrites: the caller adds those, and SaveNote, StopNote and
 * RewriteNote read them. Until then the defaults read as saved in place, not stopped and nothing
 * rewritten.
 */
#include "run/report.h"

#include <algorithm>

namespace morvane {

namespace {

void AddAdvice(CompletionReport& r, const std::string& sentence) {
  if (!r.advice.empty()) r.advice += "\n";
  r.advice += sentence;
}

// Each advice about failed downloads only when it applies: failed rows whose
// address was removed, and failed rows that keep theirs (any policy keeps an
// address when the server never said the picture is gone).
void DownloadAdvice(CompletionReport& r, long long failed, long long blanked) {
  // With 12 failed and 5 of them blanked both sentences appear; with all 12 blanked only the
  // first, since 12 - 12 leaves nothing to retry.
  if (blanked > 0) AddAdvice(r, "按搬家配置，下载失败的图片已被置空，文件已处理成功！");
  if (failed - blanked > 0) AddAdvice(r, "按搬家配置，下载失败的图片仍留在列表中，请再点开始处理进行重试！");
}

void UploadReport(CompletionReport& r, const RunCounters& c, const RunSettings& settings) {
  // In upload mode the downloaded counter stands for pictures uploaded, and rowsFailed covers
  // failed downloads and failed uploads together.
  const long long total = c.total.load(), uploaded = c.downloaded.load(), failedUploads = c.uploadFailed.load();
  // Counted as they happen, so that a stopped run's report is right too.
  const long long failedDownloads = c.rowsFailed.load() - failedUploads;
  // Rows that neither succeeded nor failed: 200 in all, 150 uploaded and 10 failed leave 40. The
  // floor of zero covers counters that move between the reads.
  const long long untried = std::max(0LL, total - uploaded - c.rowsFailed.load());
  const bool halted = c.halted();
  r.upload = true;
  r.heading = halted ? "图片上传已停止：" : "图片上传完成：";
  r.total = "图片总数： " + std::to_string(total);
  r.success = "上传成功： " + std::to_string(uploaded);
  r.failure = "上传失败： " + std::to_string(failedUploads);
  r.counts.push_back("下载失败： " + std::to_string(failedDownloads));
  // Shown even at zero when the option is on, while the matching advice below needs a count above
  // zero.
  if (settings.removeProtectedImages) {
    r.counts.push_back("删除受保护图片 " + std::to_string(c.protectedRemoved.load()) + " 张");
    r.counts.push_back("未能检查 " + std::to_string(c.unchecked.load()) + " 张");
  }
  if (untried > 0) r.counts.push_back("未处理 " + std::to_string(untried) + " 张");
  if (!settings.imageSpaceFolder.empty()) r.folder = "图片空间文件夹：" + settings.imageSpaceFolder;

  if (halted) AddAdvice(r, c.haltReason());
  if (failedUploads > 0) AddAdvice(r, "上传失败的图片仍留在列表中，地址保持不变，请再点开始处理重新上传！");
  // Failed uploads are left out here: they keep their address and have their own sentence above.
  DownloadAdvice(r, failedDownloads, c.blanked.load());
  if (c.protectedRemoved.load() > 0)
    AddAdvice(r, "参加“图片护盾”或“实拍保护”的图片已上传，但已从数据包中删除。");
  if (c.unchecked.load() > 0)
    AddAdvice(r, "未能检查的图片保留了上传后的地址，请到图片空间核对它们是否受保护。");
}

// Rows done without a transfer of their own.
void ReuseCounts(CompletionReport& r, bool upload) {
  if (r.reused > 0) r.counts.push_back(std::string(upload ? "沿用上次已上传的图片 " : "沿用上次已下载的图片 ") + std::to_string(r.reused) + " 张");
  if (r.shared > 0) r.counts.push_back(std::string(upload ? "同一图片只上传一次，共用 " : "同一地址只下载一次，共用 ") + std::to_string(r.shared) + " 张");
}

}  // namespace

CompletionReport BuildCompletionReport(const RunCounters& c, const RunSettings& settings) {
  CompletionReport r;
  r.rows = c.total.load();
  r.failedRows = c.rowsFailed.load();
  // The cap also serves StopNote, whose rows - done must not fall below zero.
  r.done = std::min(r.rows, c.downloaded.load() + r.failedRows);
  r.reused = c.reused.load();
  r.shared = c.shared.load();
  if (settings.uploadToImageSpace) {
    UploadReport(r, c, settings);
    // Comes after UploadReport so that these lines follow the mode's own counts.
    ReuseCounts(r, true);
    return r;
  }
  r.total = "下载总数： " + std::to_string(c.total.load());
  r.success = "成功下载： " + std::to_string(c.downloaded.load());
  r.failure = "下载失败： " + std::to_string(c.failed.load());
  DownloadAdvice(r, c.failed.load(), c.blanked.load());
  ReuseCounts(r, false);
  return r;
}

std::string FailedRowReason(const FailedRow& row) {
  // Only a download failure has its text looked up from a reason; a row with other trouble brings
  // its own sentence, in noteEnglish here and in note for the Chinese text.
  return row.trouble == RowTrouble::Download ? ReasonText(row.reason) : row.noteEnglish;
}

std::string FailedRowReasonChinese(const FailedRow& row) {
  return row.trouble == RowTrouble::Download ? ReasonTextChinese(row.reason) : row.note;
}

std::string SaveNote(const CompletionReport& r) {
  // A failed save is told first; savedBeside matters only once the text was written somewhere.
  if (!r.saved) return "文件保存失败，数据包没有改动：" + SaveFailureChinese(r.saveFailure, r.saveErrorNumber);
  if (r.savedBeside) return "数据包在处理期间被修改过，为免覆盖，结果已另存为：" + r.savedPath;
  return {};
}

std::string StopNote(const CompletionReport& r) {
  if (!r.stopped) return {};
  std::string note = "处理已中途停止：共 " + std::to_string(r.rows) + " 张，已处理 " + std::to_string(r.done) + " 张";
  if (r.failedRows > 0) note += (r.upload ? "（其中失败 " : "（其中下载失败 ") + std::to_string(r.failedRows) + " 张）";
  note += "，还有 " + std::to_string(r.rows - r.done) + " 张未处理。";
  // Said only when the package itself was saved and rows remain. The controller drops processed
  // rows from the list only after such a save, so otherwise the list would not hold just the
  // unprocessed ones.
  if (r.saved && !r.savedBeside && r.rows > r.done) note += "未处理的图片仍在列表中，再点“开始处理”可以接着处理。";
  return note;
}

std::string RewriteNote(const CompletionReport& r) {
  const RewriteCounts& c = r.rewrites;
  // Collected first so that the separators come out right whichever counts are zero: 3 links and 2
  // ALT texts give "描述超链接 3 处，图片ALT 2 处".
  std::vector<std::string> parts;
  if (c.hyperlinks > 0) parts.push_back("描述超链接 " + std::to_string(c.hyperlinks) + " 处");
  if (c.mainImageLinks > 0) parts.push_back("主图链接 " + std::to_string(c.mainImageLinks) + " 处");
  if (c.altTexts > 0) parts.push_back("图片ALT " + std::to_string(c.altTexts) + " 处");
  if (c.emptyImages > 0) parts.push_back("空图片标签 " + std::to_string(c.emptyImages) + " 处");
  if (parts.empty()) return {};
  std::string note = "根据设置处理了：";
  for (size_t i = 0; i < parts.size(); ++i) note += (i > 0 ? "，" : "") + parts[i];
  return note + "。";
}

}  // namespace morvane
