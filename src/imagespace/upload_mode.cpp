#include "imagespace/upload_mode.h"

#include "imagespace/protect.h"
#include "imagespace/upload.h"
#include "util/codepage.h"

namespace morvane::imagespace {

UploadSuccessHandler::UploadSuccessHandler(ImageSpaceSession& session, UploadModeOptions options)
    : session_(session),
      options_(std::move(options)),
      target_(std::make_shared<const UploadTarget>(MakeUploadTarget(options_.hosts))) {}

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

UploadParameters UploadSuccessHandler::ParametersFor(const ImageSpaceLogin& login, char delimiter) const {
  return {login.folderId, delimiter == '>' ? 620 : 0, login.isPublic, login.watermark};
}

std::optional<UploadedPicture> UploadSuccessHandler::UploadedBefore(RunContext& run, const RowJob& job) const {
  if (!run.journal) return std::nullopt;
  return run.journal->UploadedFrom(job.address, ParametersFor(session_.Snapshot(), job.delimiter));
}

bool UploadSuccessHandler::Gone(const std::string& answered) {
  std::lock_guard<std::mutex> lock(goneMutex_);
  return gone_.count(answered) > 0;
}

PictureLook UploadSuccessHandler::Look(RunContext& run, const RowJob& job, const std::string& answered) {
  const UploadContext context{target_, Net(run), options_.uploadTimeLimit};
  PictureLook look = LookAtUploadedPicture(answered, context);
  if (look.kind == PictureLook::Kind::Gone) {
    {
      std::lock_guard<std::mutex> lock(goneMutex_);
      gone_.insert(answered);
    }
    AppendLog(run.log, " 线程：" + std::to_string(job.worker) + "  第:" + std::to_string(job.row) + "/" +
                           std::to_string(run.state.counters.total.load()) + " 张 描述图片 上次上传的图片已不在图片空间（" +
                           look.reason + "），重新上传 " + GbkToUtf8(answered) + "\r\n");
  }
  return look;
}

bool UploadSuccessHandler::Reuse(RunContext& run, RowJob& job) {
  std::optional<UploadedPicture> done = UploadedBefore(run, job);
  if (!done) return false;
  if (!done->earlier) {
    Finish(run, job, std::move(*done), true);
    return true;
  }
  // An earlier run's upload: written into the package only while the
  // image space still serves it.
  if (Gone(done->answered)) return false;
  const PictureLook look = Look(run, job, done->answered);
  if (look.kind == PictureLook::Kind::Gone) return false;
  if (look.kind != PictureLook::Kind::Stopped) Finish(run, job, std::move(*done), true, &look);
  return true;
}

bool UploadSuccessHandler::MayReuse(RunContext& run, const RowJob& job) { return UploadedBefore(run, job).has_value(); }

SuccessOutcome UploadSuccessHandler::Handle(RunContext& run, RowJob& job) {
  const ImageSpaceLogin login = session_.Snapshot();
  const UploadParameters parameters = ParametersFor(login, job.delimiter);
  const std::string digest = PictureDigest(job.bytes);
  if (!run.journal) return Upload(run, job, login, parameters, digest);
  const auto key = std::make_pair(digest, parameters);
  std::optional<UploadedPicture> done;
  {
    // One upload of the same bytes at a time: a row whose bytes are being
    // uploaded is left with that upload, and this worker goes on.
    std::lock_guard<std::mutex> lock(uploadingMutex_);
    auto under = uploading_.find(key);
    if (under != uploading_.end()) {
      under->second.push_back(std::move(job));
      return {};
    }
    // Finished before: no upload. (Looked up under the lock, so that an
    // upload ending meanwhile is seen either here or as under way.) An
    // earlier run's upload is looked at first, as an upload under way.
    done = run.journal->UploadedBytes(digest, parameters);
    if (done && done->earlier && Gone(done->answered)) done.reset();
    if (!done || done->earlier) uploading_[key];
  }
  if (done && !done->earlier) return Finish(run, job, std::move(*done), true);
  SuccessOutcome outcome;
  bool upload = true;
  if (done) {
    const PictureLook look = Look(run, job, done->answered);
    if (look.kind != PictureLook::Kind::Gone) {
      upload = false;
      if (look.kind != PictureLook::Kind::Stopped) outcome = Finish(run, job, std::move(*done), true, &look);
    }
  }
  if (upload) outcome = Upload(run, job, login, parameters, digest);
  std::vector<RowJob> left;
  {
    std::lock_guard<std::mutex> lock(uploadingMutex_);
    auto under = uploading_.find(key);
    left = std::move(under->second);
    uploading_.erase(under);
  }
  // The rows left with this upload get its outcome. When it failed, each is
  // uploaded as a row of its own; when the run halted or is stopping, they
  // are abandoned as rows in progress are (left listed, untouched).
  for (RowJob& row : left) {
    if (run.control.StopRequested() || run.state.counters.halted()) break;
    std::optional<UploadedPicture> done = run.journal->UploadedBytes(digest, parameters);
    if (done && !done->earlier) {
      if (Finish(run, row, std::move(*done), true).leaveLoop) outcome.leaveLoop = true;
    } else if (Handle(run, row).leaveLoop) {
      outcome.leaveLoop = true;
    }
  }
  return outcome;
}

SuccessOutcome UploadSuccessHandler::Upload(RunContext& run, RowJob& job, const ImageSpaceLogin& login,
                                            const UploadParameters& parameters, const std::string& digest) {
  const std::string maxWidth = MaxWidthFor(job.delimiter);
  const UploadContext upload{target_, Net(run), options_.uploadTimeLimit};
  auto once = [&] {
    return UploadPicture(job.bytes, login.isPublic, login.folderId, login.watermark, login.cookies, maxWidth,
                         job.worker, upload);
  };
  UploadOutcome result = once();
  if (!result.ok() && !run.control.StopRequested()) result = once();
  if (result.ok()) {
    std::lock_guard<std::mutex> lock(goneMutex_);
    gone_.erase(result.address);  // served again
  }
  if (result.ok() && run.journal) {
    // Recorded at once, so that a stop or a kill from here on costs no
    // second upload.
    run.journal->Record(UploadedPicture{job.address, digest, parameters, result.address, UploadVerdict::NotChecked});
  }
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
  AppendLog(run.log, head + "  上传第" + position + " 张描述图片到图片空间成功 \r\n");
  return Finish(run, job, UploadedPicture{job.address, digest, parameters, result.address, UploadVerdict::NotChecked},
                false);
}

SuccessOutcome UploadSuccessHandler::Finish(RunContext& run, RowJob& job, UploadedPicture upload, bool reused,
                                            const PictureLook* look) {
  RunCounters& counters = run.state.counters;
  const std::string head = " 线程：" + std::to_string(job.worker);
  const std::string position = std::to_string(job.row) + "/" + std::to_string(counters.total.load());
  const std::string& address = upload.answered;
  const std::string delimiter(1, job.delimiter);
  ProtectVerdict verdict;
  verdict.kind = ProtectVerdict::Kind::Passed;
  const bool earlier = upload.earlier;
  // The row's own address, for a rerun; and an earlier run's upload once
  // looked at, so that this run looks at it once.
  bool record = reused && (upload.address != job.address || earlier);
  // A protect verdict holds only for the run that made it.
  if (earlier) upload.verdict = UploadVerdict::NotChecked;
  if (run.state.settings.removeProtectedImages) {
    if (upload.verdict == UploadVerdict::Passed || upload.verdict == UploadVerdict::Protected) {
      verdict.kind = upload.verdict == UploadVerdict::Passed ? ProtectVerdict::Kind::Passed : ProtectVerdict::Kind::Protected;
    } else {
      // Not checked yet, or the last check gave no answer: checked now.
      ProtectContext check{options_.hosts, Net(run), options_.checkTimeLimit};
      verdict = CheckImageProtection(address, session_, check);
      if (run.control.StopRequested()) return {};
      if (!verdict.halt.empty()) {
        if (!counters.halted()) AppendLog(run.log, "  " + verdict.halt + "\r\n");
        counters.Halt(verdict.halt);
      }
      const UploadVerdict found = verdict.kind == ProtectVerdict::Kind::Passed      ? UploadVerdict::Passed
                                  : verdict.kind == ProtectVerdict::Kind::Protected ? UploadVerdict::Protected
                                                                                    : UploadVerdict::Unknown;
      record = record || found != upload.verdict;
      upload.verdict = found;
    }
  }
  if (run.journal && (record || (!reused && upload.verdict != UploadVerdict::NotChecked))) {
    UploadedPicture mine = upload;
    mine.address = job.address;
    run.journal->Record(std::move(mine));
  }
  const bool remove = verdict.kind == ProtectVerdict::Kind::Protected;
  const SuccessOutcome outcome{.leaveLoop = !verdict.halt.empty()};
  if (!run.Commit(job, remove ? delimiter : delimiter + address, true)) return outcome;
  const std::string shown = GbkToUtf8(address);
  // An earlier run's upload counts as reused once it was seen to be there.
  if (reused && !earlier) counters.shared.fetch_add(1);
  if (earlier && (!look || look->kind == PictureLook::Kind::There)) counters.reused.fetch_add(1);
  if (earlier && look && look->kind == PictureLook::Kind::Unknown) {
    counters.unchecked.fetch_add(1);
    const std::string why = "未能确认上次上传的图片仍在图片空间：" + look->reason;
    Note(run.state, {address, RowTrouble::Unchecked, why,
                     "could not make sure that the picture uploaded before is still in the image space: " + look->reasonEnglish});
    AppendLog(run.log, head + "  第:" + position + " 张 描述图片 " + why + "，已沿用上次上传的地址 " + shown + "\r\n");
  }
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
  return outcome;
}

}  // namespace morvane::imagespace
