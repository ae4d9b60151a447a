#include "run/worker.h"

#include <cstring>
#include <filesystem>
#include <optional>

#include "run/image_type.h"
#include "run/work_list.h"
#include "util/codepage.h"
#include "util/digest.h"
#include "util/files.h"

namespace morvane {

namespace {

std::string Line(int n, const std::string& rest) { return " 线程：" + std::to_string(n) + rest; }

// Writes the picture so that it appears under its name only once whole: a
// killed run never leaves a cut-short picture under a name that a saved
// package may use. The folder is flushed once before the package takes its
// name, not once per picture. (A run without the folder's writer, upload
// mode without an upload handler, makes one for the picture.)
bool WritePicture(RunContext& run, const std::string& fileName, const std::string& bytes, int* errorNumber) {
  const AtomicWriteResult written =
      run.pictures ? run.pictures->Write(fileName, bytes) : FolderWriter(run.state.imageFolder).Write(fileName, bytes);
  if (!written.ok) *errorNumber = written.errorNumber;
  return written.ok;
}

// Keeps a failed row with its reason for the report and logs the reason.
void RecordFailure(RunContext& run, const RowJob& job, const FailureReason& reason, bool blanked) {
  run.state.counters.rowsFailed.fetch_add(1);
  if (blanked) run.state.counters.blanked.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(run.state.failuresMutex);
    run.state.failures.push_back({job.address, reason, blanked});
  }
  const std::string where = "  第:" + std::to_string(job.row) + "/" + std::to_string(run.state.counters.total.load()) +
                            " 张 描述图片 ";
  const std::string outcome = blanked ? "" : "，地址保持不变";
  AppendLog(run.log, Line(job.worker, where + "下载失败（" + ReasonTextChinese(reason) + "）" + outcome + " " +
                                          GbkToUtf8(job.address) + "\r\n"));
}

// Takes a download as the row's bytes. Bytes of no known picture type are
// fetched a second way, and those bytes are used. Returns why the row
// failed, if it did.
std::optional<FailureReason> Accept(RunContext& run, RowJob& job, Download download) {
  if (auto failed = JudgeDownload(download)) return failed;
  job.bytes = std::move(download.bytes);
  job.fileName = LocalFileName(job.address, job.bytes);
  if (!KnownImageType(job.bytes).empty()) return std::nullopt;
  Download again = run.fetcher.FetchAgain(job.address, run.control);
  if (auto failed = JudgeDownload(again)) return failed;
  job.bytes = std::move(again.bytes);
  job.fileName = LocalFileName(job.address, job.bytes);
  return std::nullopt;
}

// Stores the picture and writes its local address. A picture that cannot be
// stored leaves the row as it was (not counted, not marked), so the package
// never names a file that is not there. A full disk is no failure of the
// picture: the run pauses, and the picture is stored once it goes on (or
// abandoned with the row when it is stopped).
SuccessOutcome LocalSuccess(RunContext& run, RowJob& job) {
  const std::string& folder = run.state.imageFolder;
  const std::string path = folder + "/" + job.fileName;
  int error = 0;
  bool written = WritePicture(run, job.fileName, job.bytes, &error);
  while (!written && IsNoSpace(error) && run.noSpace) {
    run.noSpace(folder, error);
    run.control.WaitWhilePaused();
    if (run.control.StopRequested()) return {};
    written = WritePicture(run, job.fileName, job.bytes, &error);
  }
  if (!written) {
    FailureReason reason;
    reason.kind = FailureKind::NotStored;
    reason.detail = path;
    reason.errorNumber = error;
    RecordFailure(run, job, reason, false);
    return {};
  }
  // Recorded once the picture stands under its final name.
  if (run.journal) run.journal->Record(StoredPicture{job.address, job.fileName, job.bytes.size(), PictureDigest(job.bytes)});
  run.Commit(job, LocalAddress(job.delimiter, run.state.localForm, job.fileName), true);
  return {};
}

// A picture the journal says was stored for the address, when the file is
// still there whole: the recorded size and digest. Anything else (gone,
// cut short, emptied, replaced) is fetched again.
bool ReuseStored(RunContext& run, RowJob& job) {
  if (!run.journal) return false;
  std::optional<StoredPicture> stored = run.journal->Stored(job.address);
  if (!stored) return false;
  const std::string path = run.state.imageFolder + "/" + stored->fileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FsPath(path), ec) || std::filesystem::file_size(FsPath(path), ec) != stored->size ||
      ec) {
    return false;
  }
  std::string bytes, error;
  if (!ReadFile(path, &bytes, &error) || bytes.size() != stored->size || PictureDigest(bytes) != stored->digest) return false;
  job.fileName = stored->fileName;
  if (!run.Commit(job, LocalAddress(job.delimiter, run.state.localForm, job.fileName), true)) return true;
  (stored->earlier ? run.state.counters.reused : run.state.counters.shared).fetch_add(1);
  return true;
}

bool Reuse(RunContext& run, RowJob& job) {
  if (run.state.settings.uploadToImageSpace) return run.upload && run.upload->Reuse(run, job);
  return ReuseStored(run, job);
}

SuccessOutcome Success(RunContext& run, RowJob& job) {
  if (run.state.settings.uploadToImageSpace && run.upload) return run.upload->Handle(run, job);
  return LocalSuccess(run, job);
}

// Test and increase as one step: no two workers take the same row, none is skipped.
bool TakeRow(RunCounters& c, size_t* row) {
  long long current = c.nextRow.load();
  while (true) {
    if (current >= c.total.load()) return false;
    if (c.nextRow.compare_exchange_weak(current, current + 1)) {
      *row = static_cast<size_t>(current + 1);
      return true;
    }
  }
}

// Takes the next row for worker n; false when none is left.
bool TakeJob(RunContext& run, int n, RowJob* job) {
  job->worker = n;
  if (!TakeRow(run.state.counters, &job->row)) return false;
  {
    std::lock_guard<std::mutex> list(run.state.listMutex);
    job->rowText = run.state.workList[job->row - 1];
  }
  job->address = RowAddress(job->rowText);
  job->delimiter = job->rowText.empty() ? '"' : job->rowText[0];
  return true;
}

// Whether the journal holds something for the row that may finish it
// without a download: no download is started for it ahead of its turn.
bool MayReuse(RunContext& run, const RowJob& job) {
  if (!run.journal) return false;
  if (run.state.settings.uploadToImageSpace) return run.upload && run.upload->MayReuse(run, job);
  return run.journal->Stored(job.address).has_value();
}

void LogDownloading(RunContext& run, const RowJob& job, const std::string& total) {
  AppendLog(run.log, Line(job.worker, "  正在下载第:" + std::to_string(job.row) + "/" + total + " 张描述图片 " +
                                          GbkToUtf8(job.address) + "\r\n"));
}

// The row a worker takes next, and its download when that was started while
// the row before was stored.
struct NextRow {
  RowJob job;
  std::unique_ptr<StartedDownload> download;
};

std::optional<NextRow> TakeNext(RunContext& run, int n, const std::string& total) {
  const RunCounters& c = run.state.counters;
  if (run.control.IsPaused() || run.control.StopRequested() || c.halted()) return std::nullopt;
  // Near the end every row left is kept for a worker that is free to take it.
  if (c.total.load() - c.nextRow.load() <= run.workers) return std::nullopt;
  NextRow next;
  if (!TakeJob(run, n, &next.job)) return std::nullopt;
  if (!MayReuse(run, next.job)) {
    next.download = run.fetcher.Start(next.job.address, run.control);
    if (next.download) LogDownloading(run, next.job, total);
  }
  return next;
}

}  // namespace

std::string PictureDigest(std::string_view bytes) {
  const auto digest = Sha256(bytes);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string LocalAddress(char delimiter, const LocalAddressForm& form, const std::string& fileName) {
  return std::string(1, delimiter) + (delimiter == '>' ? "" : form.prefix) + form.folder + fileName;
}

LocalAddressForm LocalAddressFormFor(const std::string& imageFolder, const std::vector<WindowsFolderMapping>& mappings,
                                     const std::vector<WindowsFolderMapping>& mounts) {
  LocalAddressForm form;
  if (std::optional<std::string> windows = WindowsNameOf(imageFolder, mappings, mounts)) {
    form.prefix = "FILE:///";
    form.folder = Utf8ToGbk(windows->back() == '\\' ? *windows : *windows + "\\");
    form.windows = true;
  } else {
    // The folder's own address: a Linux path, or on Windows its Windows name.
    const std::string folder = JoinPath(imageFolder, "");
    const std::string address = FileAddressOf(folder);
    form.prefix = address.substr(0, address.size() - folder.size());
    form.folder = Utf8ToGbk(address.substr(form.prefix.size()));
    form.windows = form.prefix == "FILE:///";
  }
  return form;
}

bool RunContext::Commit(const RowJob& job, const std::string& newText, bool count) {
  PackageDocument* doc = document.get();
  {
    std::lock_guard<std::mutex> lock(runLock);
    if (control.StopRequested()) return false;
    doc->Substitute(job.row - 1, newText);
    {
      std::lock_guard<std::mutex> list(state.listMutex);
      if (job.row - 1 < state.selected.size()) state.selected[job.row - 1] = 1;
    }
    if (count) state.counters.downloaded.fetch_add(1);
  }
  if (onRowMarked) onRowMarked(job.row - 1);
  return true;
}

void ImageWorker(int n, RunContext& run) {
  RunCounters& counters = run.state.counters;
  const std::string total = std::to_string(counters.total.load());
  // The next row, taken while this one is stored so that its download is
  // under way meanwhile.
  std::optional<NextRow> next;
  while (true) {
    run.control.WaitWhilePaused();
    if (run.control.StopRequested()) break;

    if (counters.halted()) break;  // upload mode: the image space takes no more
    RowJob job;
    std::unique_ptr<StartedDownload> started;
    if (next) {
      job = std::move(next->job);
      started = std::move(next->download);
      next.reset();
    } else if (!TakeJob(run, n, &job)) {
      break;
    }
    // Finished by an earlier run, or by an earlier row of this one (a
    // download started for it is dropped).
    if (Reuse(run, job)) continue;
    const std::string row = std::to_string(job.row);
    const std::string shown = GbkToUtf8(job.address);

    if (!started) LogDownloading(run, job, total);
    Download download = started ? started->Finish() : run.fetcher.Fetch(job.address, run.control);
    if (run.control.StopRequested()) break;  // the row in progress is abandoned
    next = TakeNext(run, n, total);
    std::optional<FailureReason> failed = Accept(run, job, std::move(download));
    if (run.control.StopRequested()) break;  // the row in progress is abandoned

    if (!failed) {
      if (Success(run, job).leaveLoop) break;
      continue;
    }
    // Only an answer that the picture is gone removes the address; any other
    // failure keeps it, whatever the policy, so that a network fault never
    // erases the package's addresses.
    const std::string removed(1, job.delimiter);
    bool leave = false;
    switch (run.state.settings.EffectiveFailurePolicy()) {
      case FailurePolicy::Keep:
        RecordFailure(run, job, *failed, false);
        break;
      case FailurePolicy::Delete:
        if (failed->definitive() && run.Commit(job, removed, false)) {
          RecordFailure(run, job, *failed, true);
          AppendLog(run.log, Line(n, "  第:" + row + "/" + total + " 张 描述图片 原图下载结果为空 已经删除 0/" + shown + "\r\n"));
        } else if (!run.control.StopRequested()) {
          RecordFailure(run, job, *failed, false);
        }
        break;
      case FailurePolicy::Retry: {
        AppendLog(run.log, Line(n, "  第:" + row + "/" + total + " 张 描述图片 原图下载结果为空 正在重新下载 0/" + shown + "\r\n"));
        failed = Accept(run, job, run.fetcher.Fetch(job.address, run.control));
        if (run.control.StopRequested()) break;
        if (!failed) {
          leave = Success(run, job).leaveLoop;
        } else if (failed->definitive() && run.Commit(job, removed, false)) {
          RecordFailure(run, job, *failed, true);
        } else if (!run.control.StopRequested()) {
          RecordFailure(run, job, *failed, false);
        }
        break;
      }
    }
    if (leave) break;
  }
  // A next row's download is abandoned before the worker's own connections
  // close, while the run still holds what made them; the end of the run
  // needs no network.
  next.reset();
  run.fetcher.ThreadEnds();
  if (run.upload) run.upload->ThreadEnds();
  if (counters.finishedWorkers.fetch_add(1) + 1 == run.workers && !run.control.StopRequested() && run.finishRun) {
    run.finishRun(n);
  }
}

}  // namespace morvane
