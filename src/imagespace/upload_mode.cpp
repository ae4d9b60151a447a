#include "imagespace/upload_mode.h"

#include "imagespace/protect.h"
#include "imagespace/upload.h"

namespace morvane::imagespace {

UploadSuccessHandler::UploadSuccessHandler(ImageSpaceSession& session, UploadModeOptions options)
    : session_(session), options_(std::move(options)) {}

net::NetOptions UploadSuccessHandler::Net(RunContext& run) {
  net::NetOptions o;
  o.control = &run.control;
  o.pool = &pool_;
  o.extraCaFile = options_.extraCaFile;
  return o;
}

SuccessOutcome UploadSuccessHandler::Handle(RunContext& run, RowJob& job) {
  const ImageSpaceLogin login = session_.Snapshot();
  const std::string maxWidth = MaxWidthFor(job.delimiter);
  const UploadContext upload{options_.hosts, Net(run), options_.uploadTimeLimit};
  auto once = [&] {
    return UploadImage(job.bytes, login.isPublic, login.folderId, login.watermark, login.cookies, maxWidth, job.worker,
                       upload);
  };
  std::string address = once();
  if (address.empty() && !run.control.StopRequested()) address = once();
  if (run.control.StopRequested()) return {};  // the row in progress is abandoned

  RunCounters& counters = run.state.counters;
  const std::string head = " 线程：" + std::to_string(job.worker);
  const std::string position = std::to_string(job.row) + "/" + std::to_string(counters.total.load());
  if (address.empty()) {
    AppendLog(run.log, head + "  第:" + position + " 张 描述图片 上传失败，已自动留在列表内，处理完后请点【开始处理】重试！\r\n");
    counters.downloaded.fetch_add(1);
    counters.uploadFailed.fetch_add(1);
    return {.leaveLoop = true};
  }
  AppendLog(run.log, head + "  上传第" + position + " 张描述图片到图片空间成功 \r\n");
  const std::string delimiter(1, job.delimiter);
  bool remove = false;
  if (run.state.settings.removeProtectedImages) {
    remove = IsImageProtected(address, session_, ProtectContext{options_.hosts, Net(run)});
  }
  run.Commit(job, remove ? delimiter : delimiter + address, true);
  return {};
}

}  // namespace morvane::imagespace
