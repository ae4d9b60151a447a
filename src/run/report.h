// The completion report: the texts of its labels, built from the counters and
// settings as they stand when it opens.
#pragma once

#include <string>

#include "run/run_state.h"

namespace morvane {

struct CompletionReport {
  std::string caption = "处理完成！";
  std::string heading = "图片已下载完成：";
  std::string total;    // "下载总数： " + total
  std::string success;  // "成功下载： " + downloaded (+ the upload failures)
  std::string failure;  // "下载失败： " + failed
  std::string advice;   // empty when nothing failed
};

CompletionReport BuildCompletionReport(const RunCounters& counters, const RunSettings& settings);

}  // namespace morvane
