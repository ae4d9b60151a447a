#include "run/report.h"

#include <algorithm>

namespace morvane {

CompletionReport BuildCompletionReport(const RunCounters& c, const RunSettings& settings) {
  CompletionReport r;
  r.total = "下载总数： " + std::to_string(c.total.load());
  if (settings.uploadToImageSpace && c.uploadFailed.load() != 0) {
    r.success = "成功下载： " + std::to_string(c.downloaded.load()) + "   其中上传失账： " +
                std::to_string(c.uploadFailed.load()) + " 请点开始处理重新上传！";
  } else {
    r.success = "成功下载： " + std::to_string(c.downloaded.load());
  }
  r.failure = "下载失败： " + std::to_string(c.failed.load());
  r.rows = c.total.load();
  r.failedRows = c.rowsFailed.load();
  r.done = std::min(r.rows, c.downloaded.load() + r.failedRows);
  // Each advice only when it applies: failed rows whose address was removed,
  // and failed rows that keep theirs (any policy keeps an address when the
  // server never said the picture is gone).
  const long long blanked = c.blanked.load();
  const long long kept = c.failed.load() - blanked;
  if (blanked > 0) r.advice = "按搬家配置，下载失败的图片已被置空，文件已处理成功！";
  if (kept > 0) r.advice += "按搬家配置，下载失败的图片仍留在列表中，请再点开始处理进行重试！";
  return r;
}

std::string SaveNote(const CompletionReport& r) {
  if (!r.saved) return "文件保存失败，数据包没有改动：" + SaveFailureChinese(r.saveFailure, r.saveErrorNumber);
  if (r.savedBeside) return "数据包在处理期间被修改过，为免覆盖，结果已另存为：" + r.savedPath;
  return {};
}

std::string StopNote(const CompletionReport& r) {
  if (!r.stopped) return {};
  std::string note = "处理已中途停止：共 " + std::to_string(r.rows) + " 张，已处理 " + std::to_string(r.done) + " 张";
  if (r.failedRows > 0) note += "（其中下载失败 " + std::to_string(r.failedRows) + " 张）";
  note += "，还有 " + std::to_string(r.rows - r.done) + " 张未处理。";
  if (r.saved && !r.savedBeside && r.rows > r.done) note += "未处理的图片仍在列表中，再点“开始处理”可以接着处理。";
  return note;
}

}  // namespace morvane
