#include "imagespace/upload_mode.h"

#include "imagespace/protect.h"
#include "imagespace/upload.h"
#include "util/codepage.h"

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

std::string RefusalsHalt(const std::string& reason) {
  return "连续 " + std::to_string(kRefusalsToHalt) + " 张图片上传失败：" + reason + "。已停止，请检查图片空间后再点开始处理";
}

namespace {

void Note(RunState& state, FailedRow row) {
  std::lock_guard<std::mutex> lock(state.failuresMutex);
  state.failures.push_back(std::move(row));
}

}  // namespace

SuccessOutcome UploadSuccessHandler::Handle(RunContext& run, RowJob& job) {
  const ImageSpaceLogin login = session_.Snapshot();
  const std::string maxWidth = MaxWidthFor(job.delimiter);
  const UploadContext upload{options_.hosts, Net(run), options_.uploadTimeLimit};
  auto once = [&] {
    return UploadPicture(job.bytes, login.isPublic, login.folderId, login.watermark, login.cookies, maxWidth,
                         job.worker, upload);
  };
  UploadOutcome result = once();
  if (!result.ok() && !run.control.StopRequested()) result = once();
  if (run.control.StopRequested()) return {};  // the row in progress is abandoned

  RunCounters& counters = run.state.counters;
  const std::string head = " 线程：" + std::to_string(job.worker);
  const std::string position = std::to_string(job.row) + "/" + std::to_string(counters.total.load());
  if (!result.ok()) {
    AppendLog(run.log, head + "  第:" + position + " 张 描述图片 上传失败（" + result.reason +
                           "），已自动留在列表内，处理完后请点【开始处理】重试！\r\n");
    counters.uploadFailed.fetch_add(1);
    counters.rowsFailed.fetch_add(1);
    Note(run.state, {job.address, RowTrouble::Upload, result.reason, result.reasonEnglish});
    const long long inRow = counters.uploadsFailedInRow.fetch_add(1) + 1;
    std::string halt;
    if (result.kind == UploadOutcome::Kind::LoginGone) halt = kLoginGoneHalt;
    else if (inRow >= kRefusalsToHalt) halt = RefusalsHalt(result.reason);
    if (halt.empty()) return {};
    if (!counters.halted()) AppendLog(run.log, "  " + halt + "\r\n");
    counters.Halt(halt);
    return {.leaveLoop = true};
  }
  counters.uploadsFailedInRow.store(0);
  const std::string& address = result.address;
  AppendLog(run.log, head + "  上传第" + position + " 张描述图片到图片空间成功 \r\n");
  const std::string delimiter(1, job.delimiter);
  ProtectVerdict verdict;
  verdict.kind = ProtectVerdict::Kind::Passed;
  if (run.state.settings.removeProtectedImages) {
    ProtectContext check{options_.hosts, Net(run), options_.checkTimeLimit};
    verdict = CheckImageProtection(address, session_, check);
    if (run.control.StopRequested()) return {};
  }
  const bool remove = verdict.kind == ProtectVerdict::Kind::Protected;
  if (!run.Commit(job, remove ? delimiter : delimiter + address, true)) return {};
  const std::string shown = GbkToUtf8(address);
  if (remove) {
    counters.protectedRemoved.fetch_add(1);
    AppendLog(run.log, head + "  第:" + position + " 张 描述图片 参加图片保护（图片护盾或实拍保护），已从数据包中删除 " +
                           shown + "\r\n");
  } else if (verdict.kind == ProtectVerdict::Kind::Unknown) {
    counters.unchecked.fetch_add(1);
    Note(run.state, {address, RowTrouble::Unchecked, verdict.reason, verdict.reasonEnglish});
    AppendLog(run.log, head + "  第:" + position + " 张 描述图片 未能检查是否受保护（" + verdict.reason +
                           "），已保留上传后的地址，请到图片空间核对 " + shown + "\r\n");
  }
  return {};
}

}  // namespace morvane::imagespace
