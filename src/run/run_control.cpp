#include "run/run_control.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "package/codec536.h"
#include "package/save.h"
#include "run/address_fit.h"
#include "util/codepage.h"
#include "run/work_list.h"
#include "util/files.h"
#include "util/system_error.h"
#include "util/text.h"

namespace morvane {

ControlState ControlState::AtProgramStart() { return ControlState{}; }

ControlState ControlState::Running(bool paused) {
  ControlState s;
  s.phase = paused ? RunPhase::Paused : RunPhase::Running;
  s.start = s.load = s.choose = s.list = s.exclude = false;
  s.pause = s.stop = true;
  return s;
}

ControlState ControlState::Idle() {
  ControlState s;
  s.start = true;
  return s;
}

RunController::RunController(RunState& state, OperationLog& log, RunHost& host, ImageFetcher& fetcher)
    : state_(state), log_(log), host_(host), fetcher_(fetcher) {}

RunController::~RunController() {
  if (active_) {
    control_.RequestStop();
  }
  EndWorkers();
}

void RunController::SetWorkers(int workers) { workers_ = workers < 1 ? 1 : workers > 16 ? 16 : workers; }

bool RunController::StartRun() {
  if (active_) return false;
  // With no picture to move, a run only rewrites the descriptions: none
  // when the options would change nothing.
  const bool emptyListLeavesNothing =
      state_.workList.empty() && CountRewrites(state_.packageText.view(), state_.settings).total() == 0;
  if (state_.packagePath.empty() || !state_.packageLoaded || emptyListLeavesNothing) {
    host_.NothingToRun();
    return false;
  }
  refusalText_.clear();
  if (const TargetProblem target = CheckHyperlinkTarget(state_.settings.hyperlinkMode, state_.settings.hyperlinkTarget);
      target != TargetProblem::None) {
    refusalText_ = TargetProblemTextChinese(target) + "（“搬家配置”页的“将描述中超链接替换为：”）";
    host_.CannotStart(StartRefusal::HyperlinkTargetUnfit, TargetProblemText(target));
    return false;
  }
  const long long total = static_cast<long long>(state_.workList.size());
  // Nothing is downloaded for a package that could not be saved, nor for
  // local addresses that would break the places they are written into.
  const SaveResult savable = CheckSavable(state_.packagePath);
  if (!savable.ok) {
    refusalText_ = "数据包无法保存，没有开始处理：" + SaveFailureChinese(savable.failure, savable.errorNumber) + "\n" +
                   state_.packagePath;
    host_.CannotStart(StartRefusal::PackageNotSavable, savable.error);
    return false;
  }
  // One run per package: a second run of it, here or in another program,
  // would save over this one's work. The lock is a file beside the package
  // (the folder is writable: the package can be saved), held until the run
  // has ended, its save included.
  bool busy = false;
  std::string error;
  FileLock lock = FileLock::Acquire(state_.packagePath, &busy, &error);
  if (!lock) {
    if (busy) host_.CannotStart(StartRefusal::PackageInUse, state_.packagePath);
    else host_.CannotStart(StartRefusal::PackageUnreadable, error);
    return false;
  }
  if (!state_.settings.uploadToImageSpace) {
    std::vector<std::string> rows;
    {
      std::lock_guard<std::mutex> list(state_.listMutex);
      rows = state_.workList;
    }
    state_.localForm = LocalAddressFormFor(state_.imageFolder, state_.settings.windowsPaths, ReadMountTable(mountTable_));
    if (auto misfit = CheckLocalAddressFit(state_.localForm.folder, rows, state_.packageEncoding)) {
      refusalText_ = MisfitTextChinese(*misfit, state_.imageFolder);
      host_.CannotStart(StartRefusal::LocalAddressUnfit, MisfitText(*misfit, state_.imageFolder));
      return false;
    }
  }
  if (state_.settings.uploadToImageSpace && !host_.LoginForUpload()) return false;
  if (!state_.settings.uploadToImageSpace) {
    // Made, or found unusable, once before any download.
    std::error_code ec;
    std::filesystem::create_directory(FsPath(state_.imageFolder), ec);
    if (!IsWritableFolder(state_.imageFolder)) {
      host_.CannotStart(StartRefusal::ImageFolderUnusable,
                        state_.imageFolder + (ec ? ": " + ec.message() : std::string(": not a writable folder")));
      return false;
    }
  }
  RemoveLeftovers();
  pictures_.reset();
  if (!state_.settings.uploadToImageSpace) pictures_ = std::make_unique<FolderWriter>(state_.imageFolder);
  packageLock_ = std::move(lock);
  journal_.reset();
  journal_ = RunJournal::Open(journalFolder_, state_.packagePath, state_.settings.ignoreJournal);
  if (!journal_->problem().empty()) {
    AppendLog(log_, "  " + journal_->problemChinese() + "，本次不跳过已完成的图片\r\n");
  }

  EndWorkers();  // threads of an earlier run that ended by itself
  state_.counters.Reset(total);
  {
    std::lock_guard<std::mutex> failures(state_.failuresMutex);
    state_.failures.clear();
  }
  std::vector<std::string> rows;
  {
    std::lock_guard<std::mutex> lock(state_.listMutex);
    state_.selected.resize(state_.workList.size(), 0);  // a selection made before the start stays
    selectionAtStart_ = state_.selected;
    rows = state_.workList;
  }
  // Indexing a large package takes a moment: it runs on a thread of its own
  // while the first pictures download; substitutions wait for it.
  std::shared_ptr<const ExtractionPatterns> patterns =
      state_.patterns ? state_.patterns : std::make_shared<const ExtractionPatterns>();
  documentReady_ = std::async(std::launch::async, [this, text = std::move(state_.packageText), rows = std::move(rows),
                                                    patterns, escaped = state_.settings.assistant536]() mutable {
                     document_ = std::make_unique<PackageDocument>(std::move(text), rows, *patterns, escaped);
                     return document_.get();
                   }).share();
  state_.packageText.clear();
  state_.runLock = std::make_unique<std::mutex>();
  control_.Reset();
  paused_ = false;
  finishing_ = false;
  heldForSpace_ = false;
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    ended_ = false;
    outcome_ = {};
  }
  active_ = true;
  if (!state_.settings.uploadToImageSpace && !state_.localForm.windows) AppendLog(log_, "  " + std::string(kLinuxAddressNote) + "\r\n");

  context_ = std::make_unique<RunContext>(RunContext{state_, log_, documentReady_, *state_.runLock, fetcher_, control_, workers_,
                                                     [this](size_t row) { host_.RowMarked(row); },
                                                     [this](int worker) { FinishRun(worker); }, upload_,
                                                     journal_.get(), pictures_.get(),
                                                     [this](const std::string& folder, int errorNumber) {
                                                       NoSpaceLeft(folder, errorNumber);
                                                     }});
  host_.ControlsChanged(ControlState::Running(false));
  for (int n = 1; n <= workers_; ++n) {
    threads_.emplace_back([this, n] { ImageWorker(n, *context_); });
  }
  return true;
}

void RunController::PauseResume() {
  if (!active_) return;
  const bool pause = !paused_.load();
  if (pause) {
    control_.Pause();
    AppendLog(log_, "  已暂停处理（已处理" + std::to_string(Done()) + "/" + std::to_string(state_.counters.total.load()) +
                        "张），点“继续”接着处理\r\n");
  } else {
    if (state_.settings.uploadToImageSpace) host_.RenewUploadLogin();
    {
      std::lock_guard<std::mutex> lock(spaceMutex_);
      heldForSpace_ = false;
      control_.Resume();
    }
    AppendLog(log_, "  继续处理……\r\n");
  }
  paused_ = pause;
  host_.ControlsChanged(ControlState::Running(pause));
}

long long RunController::Done() const {
  const RunCounters& c = state_.counters;
  return std::min(c.total.load(), c.downloaded.load() + c.rowsFailed.load());
}

void RunController::StopRun() {
  // A run that is already saving its end has nothing left to stop; one
  // question at a time.
  if (!active_ || finishing_ || asking_) return;
  // The run holds while the question is open: no transfer moves and no
  // worker ends the run behind it. The answer decides what follows.
  const bool wasPaused = paused_.load();
  control_.Pause();
  asking_ = true;
  const Answer answer = host_.AskStop();
  asking_ = false;
  if (answer == Answer::Cancel) {
    if (!active_) return;
    if (heldForSpace_) {
      // The disk filled while the question was open: that question now.
      AskAboutSpace();
      return;
    }
    if (wasPaused) {
      AppendLog(log_, "  不中止，处理仍暂停，点“继续”接着处理\r\n");
    } else {
      control_.Resume();
      AppendLog(log_, "  不中止，继续处理……\r\n");
    }
    return;
  }
  StopWith(answer);
}

void RunController::RequestStop() {
  if (active_) control_.RequestStop();
}

void RunController::NoSpaceLeft(const std::string& folder, int errorNumber) {
  // Every report pauses (a worker that reports waits at the gate next); the
  // first of a hold asks.
  std::unique_lock<std::mutex> lock(spaceMutex_);
  if (control_.StopRequested()) return;
  control_.Pause();
  if (heldForSpace_.exchange(true)) return;
  paused_ = true;
  const std::string reason = SystemErrorChinese(errorNumber);
  noSpace_.folder = folder;
  noSpace_.errorNumber = errorNumber;
  noSpace_.question = "图片无法保存（" + reason + "），图片文件夹所在的磁盘已经放不下了：\n" + folder +
                      "\r\n\r\n点< 是 >---已腾出磁盘空间，继续处理！\r\n\r\n点< 否 >---中止处理并保存已完成的工作！";
  noSpace_.english = "no space left for the pictures in " + folder + " (" + std::strerror(errorNumber) + ")";
  lock.unlock();
  AppendLog(log_, "  图片无法保存（" + reason + "）：" + folder + "，处理已暂停（已处理" + std::to_string(Done()) + "/" +
                      std::to_string(state_.counters.total.load()) + "张）\r\n");
  host_.ControlsChanged(ControlState::Running(true));
  host_.RunOutOfSpace();
}

void RunController::AskAboutSpace() {
  if (!active_ || finishing_ || !heldForSpace_ || asking_) return;
  NoSpace what;
  {
    std::lock_guard<std::mutex> lock(spaceMutex_);
    what = noSpace_;
  }
  asking_ = true;
  const SpaceAnswer answer = host_.AskSpace(what);
  asking_ = false;
  if (!active_) return;
  if (answer == SpaceAnswer::Stop) {
    AppendLog(log_, "  磁盘空间不足，中止处理并保存已完成的工作\r\n");
    StopWith(Answer::Yes);
    return;
  }
  // Pictures that found no space are stored again; one that still finds
  // none holds the run again.
  {
    // Under the lock: a worker that finds no space meanwhile pauses the run
    // again after this, not before.
    std::lock_guard<std::mutex> lock(spaceMutex_);
    heldForSpace_ = false;
    paused_ = false;
    control_.Resume();
  }
  AppendLog(log_, "  已腾出磁盘空间，继续处理……\r\n");
  host_.ControlsChanged(ControlState::Running(false));
}

bool RunController::WaitForWorkers(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (state_.counters.finishedWorkers.load() < static_cast<int>(threads_.size())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void RunController::StopWith(Answer answer) {
  if (!active_ || answer == Answer::Cancel) return;
  // Workers leave at their next check; transfers end at once, paused ones too.
  control_.RequestStop();
  EndWorkers();
  if (!active_) return;  // the run finished by itself before the stop took hold
  if (answer == Answer::Yes) {
    Ended(SaveStopped());
  } else {
    // What was finished stays in the journal for the next run.
    LogJournalEnd();
    const JournalProblem lost = journal_ ? journal_->writeProblem() : JournalProblem{};
    journal_.reset();
    AppendLog(log_, "  中途停止，总数：" + std::to_string(state_.counters.total.load()) + "张，已处理" + std::to_string(Done()) +
                        "张，没有保存，数据包没有改动！\r\n");
    // Nothing of the stopped run stays: the package text is the one the run
    // started from and no row counts as processed, so a later save writes
    // only what later runs do. Stored pictures stay on disk.
    state_.packageText = TakeTextAtStart();
    {
      std::lock_guard<std::mutex> lock(state_.listMutex);
      state_.selected = selectionAtStart_;
      state_.selected.resize(state_.workList.size(), 0);
    }
    host_.ListChanged();
    host_.ControlsChanged(ControlState::Idle());
    Ended({RunOutcome::End::StoppedUnsaved, false, {}, false, {}, lost.english});
  }
}

RunOutcome RunController::SaveStopped() {
  RunCounters& c = state_.counters;
  AppendLog(log_, "  中途停止，总数：" + std::to_string(c.total.load()) + "张，已处理" + std::to_string(c.downloaded.load()) +
                      "张，下次可以选择该文接继续处理，已处理地址将不会再列出！ 正在保存文件...\r\n");
  StartPictureSync();
  state_.packageText = TakeText();
  return SaveAndReport(RunOutcome::End::StoppedSaved);
}

void RunController::FinishRun(int worker) {
  // A pause, or the stop question, holds the end of the run too; a stop
  // decided meanwhile takes over.
  control_.WaitWhilePaused();
  if (control_.StopRequested()) return;
  finishing_ = true;
  RunCounters& c = state_.counters;
  // Failed downloads only: failed uploads are counted apart, and rows a
  // halted upload run never took did not fail.
  c.failed = c.rowsFailed.load() - c.uploadFailed.load();
  StartPictureSync();
  std::vector<size_t> removedAt;
  TextBuffer text = TakeText(&removedAt);
  rewrites_ = RewriteDescriptions(text, state_.settings, log_, removedAt);
  if (state_.settings.assistant536) {
    AppendLog(log_, "  图片处理完成，正在进行助理5.36数据包加密处理（可能需要较长时间）……\r\n");
    std::string encoded(text.view());
    text.clear();
    EncodeMarkedCells(encoded);
    text = TextBuffer(std::move(encoded));
    AppendLog(log_, "  加密处理完毕……\r\n");
  }
  AppendLog(log_, "  线程：" + std::to_string(worker) + " 处理完成！成功： " + std::to_string(c.downloaded.load()) +
                      " 失败：" + std::to_string(c.failed.load()) + " 正在保存文件...\r\n");
  state_.packageText = std::move(text);
  Ended(SaveAndReport(RunOutcome::End::Finished));
}

TextBuffer RunController::TakeText(std::vector<size_t>* removedAt) {
  TextBuffer text = documentReady_.get()->TakeMaterialized(removedAt);
  document_.reset();
  documentReady_ = {};
  return text;
}

TextBuffer RunController::TakeTextAtStart() {
  TextBuffer text = documentReady_.get()->TakeOriginal();
  document_.reset();
  documentReady_ = {};
  return text;
}

void RunController::LogJournalEnd() {
  if (!journal_) return;
  journal_->Flush();
  const long long reused = state_.counters.reused.load();
  if (reused > 0) AppendLog(log_, "  已完成的图片 " + std::to_string(reused) + " 张，本次跳过\r\n");
  // A problem of its opening was said at the start; one of its commits is
  // said now, once everything recorded has been tried.
  const JournalProblem lost = journal_->writeProblem();
  if (!lost.empty()) AppendLog(log_, "  " + lost.chinese + "\r\n");
}

void RunController::StartPictureSync() {
  // Pictures are put in place without a flush each, and most reach the
  // disk while the run goes on (the folder writer's background passes):
  // what is left is flushed at once, while the package text is put together
  // and written, and before the package that names them takes its name.
  // Every worker has written its last picture.
  if (state_.settings.uploadToImageSpace) return;
  pictureSync_ = std::async(std::launch::async, [folder = state_.imageFolder] { return SyncFolderContents(folder); });
}

// Saves the package text, drops the processed rows when it was saved, opens
// the report and gives the controls back.
RunOutcome RunController::SaveAndReport(RunOutcome::End end) {
  LogJournalEnd();
  const JournalProblem journalLost = journal_ ? journal_->writeProblem() : JournalProblem{};
  // The pictures are flushed while the package text is written; the text
  // takes its name only once they are on disk.
  if (!pictureSync_.valid()) StartPictureSync();
  auto picturesOnDisk = [this] {
    if (pictureSync_.valid()) pictureSync_.get();
  };
  SaveResult saved = SavePackage(state_.packagePath, state_.packageFolder, state_.packageBaseName, state_.packageText,
                                 state_.settings.autoBackup, state_.packageEncoding, state_.loadedIdentity,
                                 state_.packageTrailer, picturesOnDisk);
  picturesOnDisk();
  // The journal served this run; once its work is in the saved package it
  // is not needed any more. A save that did not reach the package keeps it.
  JournalProblem journalLeft;
  if (saved.ok && !saved.savedBeside && journal_ && !journal_->Clear()) {
    journalLeft = journal_->leftBehind();
    AppendLog(log_, "  " + journalLeft.chinese + "\r\n");
  }
  journal_.reset();
  if (saved.ok && !saved.savedBeside) {
    AppendLog(log_, "  文件保存成功！\r\n");
    state_.loadedIdentity = saved.identity;
    ExcludeSelected(state_);
    host_.ListChanged();
  } else if (saved.ok) {
    // The package on disk is someone else's newer text: the list stays as
    // it is for it, and this run's text is kept beside it.
    AppendLog(log_, "  数据包在处理期间被修改过，为免覆盖，未保存到原文件，结果已另存为：" + saved.savedPath + "\r\n");
  } else {
    AppendLog(log_, "  文件保存失败，数据包没有改动：" + SaveFailureChinese(saved.failure, saved.errorNumber) + "\r\n");
  }
  CompletionReport report = BuildCompletionReport(state_.counters, state_.settings);
  report.rewrites = end == RunOutcome::End::Finished ? rewrites_ : RewriteCounts{};
  report.stopped = end == RunOutcome::End::StoppedSaved;
  report.saved = saved.ok;
  report.saveError = saved.error;
  report.saveFailure = saved.failure;
  report.saveErrorNumber = saved.errorNumber;
  report.savedBeside = saved.savedBeside;
  report.savedPath = saved.savedPath;
  report.backupPath = saved.backupPath;
  if (!state_.settings.uploadToImageSpace) report.imageFolder = state_.imageFolder;
  if (!state_.settings.uploadToImageSpace && !state_.localForm.windows) report.addressNote = std::string(kLinuxAddressNote);
  if (!saved.ok) report.advice.clear();  // nothing was blanked in any file
  {
    std::lock_guard<std::mutex> lock(state_.failuresMutex);
    report.failures = state_.failures;
  }
  if (!saved.ok) {
    for (FailedRow& f : report.failures) f.blanked = false;
  }
  std::string journalProblem;
  for (const JournalProblem& p : {journalLost, journalLeft}) {
    if (p.empty()) continue;
    report.journalNote += (report.journalNote.empty() ? "" : "\n") + p.chinese;
    journalProblem += (journalProblem.empty() ? "" : "; ") + p.english;
  }
  host_.OpenReport(report);
  host_.ControlsChanged(ControlState::Idle());
  return {end, saved.ok, saved.error, saved.savedBeside, saved.savedPath, journalProblem};
}

void RunController::RemoveLeftovers() {
  const std::string target = ResolveLinks(state_.packagePath);
  if (!target.empty()) {
    const std::string name = NameOf(target);
    const std::string beside = BesideName("", state_.packageBaseName, 1);
    const std::string besideStem = beside.substr(0, beside.size() - 4);
    RemoveStaleTemporaries(FolderOf(target), [&](std::string_view t) {
      return t == name || t.substr(0, besideStem.size()) == besideStem;
    });
  }
  if (!state_.settings.uploadToImageSpace) RemoveStaleTemporaries(state_.imageFolder, [](std::string_view) { return true; });
}

void RunController::EndWorkers() {
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) t.detach();  // a worker ending its own run
    else t.join();
  }
  threads_.clear();
}

void RunController::Ended(const RunOutcome& outcome) {
  packageLock_.Release();
  active_ = false;
  paused_ = false;
  finishing_ = false;
  heldForSpace_ = false;
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    ended_ = true;
    outcome_ = outcome;
  }
  endChanged_.notify_all();
}

void RunController::WaitUntilEnded() {
  {
    std::unique_lock<std::mutex> lock(endMutex_);
    endChanged_.wait(lock, [this] { return ended_; });
  }
  EndWorkers();
}

RunOutcome RunController::outcome() const {
  std::lock_guard<std::mutex> lock(endMutex_);
  return outcome_;
}

}  // namespace morvane
