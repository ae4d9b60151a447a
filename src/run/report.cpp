#include "run/report.h"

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
  if (c.failed.load() != 0) {
    r.advice = settings.EffectiveFailurePolicy() == FailurePolicy::Keep ? "按搬家配置，下载失败的图片仍留在列表中，请再点开始处理进行重试！"
                                  : "按搬家配置，下载失败的图片已被置空，文件已处理成功！";
  }
  return r;
}

}  // namespace morvane
