#include "run/run_control.h"

#include <sys/stat.h>

#include <chrono>

#include "package/codec536.h"
#include "package/save.h"
#include "run/work_list.h"
#include "util/text.h"

namespace morvane {

ControlState ControlState::AtProgramStart() { return ControlState{}; }

ControlState ControlState::Running(bool paused) {
  ControlState s;
  s.start = s.load = s.choose = s.list = s.exclude = false;
  s.pause = s.stop = true;
  s.pauseCaption = paused ? "继续" : "暂停";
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
  const bool emptyListLeavesNothing = state_.workList.empty() && state_.settings.hyperlinkMode == HyperlinkMode::Leave;
  if (state_.packagePath.empty() || !state_.packageLoaded || emptyListLeavesNothing) {
    host_.ShowMessage(kNotReadyMessage, "提示");
    return false;
  }
  const long long total = static_cast<long long>(state_.workList.size());
  if (state_.settings.uploadToImageSpace && !host_.LoginForUpload()) return false;

  EndWorkers();  // threads of an earlier run that ended by itself
  state_.counters.Reset(total);
  if (!state_.settings.uploadToImageSpace) {
    struct stat st {};
    if (::stat(state_.imageFolder.c_str(), &st) != 0) ::mkdir(state_.imageFolder.c_str(), 0755);
  }
  std::vector<std::string> rows;
  {
    std::lock_guard<std::mutex> lock(state_.listMutex);
    state_.selected.resize(state_.workList.size(), 0);  // a selection made before the start stays
    rows = state_.workList;
  }
  // Indexing a large package takes a moment: it runs on a thread of its own
  // while the first pictures download; substitutions wait for it.
  documentReady_ = std::async(std::launch::async, [this, text = std::move(state_.packageText), rows = std::move(rows)]() mutable {
                     document_ = std::make_unique<PackageDocument>(std::move(text), rows);
                     return document_.get();
                   }).share();
  state_.packageText.clear();
  state_.runLock = std::make_unique<std::mutex>();
  control_.Reset();
  paused_ = false;
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    ended_ = false;
    outcome_ = {};
  }
  active_ = true;

  context_ = std::make_unique<RunContext>(RunContext{state_, log_, documentReady_, *state_.runLock, fetcher_, control_, workers_,
                                                     [this](size_t row) { host_.RowMarked(row); },
                                                     [this](int worker) { FinishRun(worker); }, upload_});
  host_.ControlsChanged(ControlState::Running(false));
  for (int n = 1; n <= workers_; ++n) {
    threads_.emplace_back([this, n] { ImageWorker(n, *context_); });
  }
  return true;
}

void RunController::PauseResume() {
  if (!active_) return;
  if (!paused_) {
    control_.Pause();
    paused_ = true;
  } else {
    if (state_.settings.uploadToImageSpace) host_.RenewUploadLogin();
    control_.Resume();
    paused_ = false;
  }
  host_.ControlsChanged(ControlState::Running(paused_));
}

void RunController::StopRun() {
  if (!active_) return;
  Answer a = host_.AskYesNoCancel(
      "点< 是 >---中止并保存已完成的工作！\r\n\r\n点< 否 >---直接中止！\r\n\r\n点<取消>---不中止返回继续处理！",
      "是否将已完成的工作保存！");
  StopWith(a);
}

void RunController::RequestStop() {
  if (active_) control_.RequestStop();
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
    state_.packageText = TakeText();
    host_.ControlsChanged(ControlState::Idle());
    Ended({RunOutcome::End::StoppedUnsaved, false, {}});
  }
}

RunOutcome RunController::SaveStopped() {
  RunCounters& c = state_.counters;
  AppendLog(log_, "  中途停止，总数：" + std::to_string(c.total.load()) + "张，已处理" + std::to_string(c.downloaded.load()) +
                      "张，下次可以选择该文接继续处理，已处理地址将不会再列出！ 正在保存文件...\r\n");
  state_.packageText = TakeText();
  return SaveAndReport(RunOutcome::End::StoppedSaved);
}

void RunController::FinishRun(int worker) {
  RunCounters& c = state_.counters;
  c.failed = c.total.load() - c.downloaded.load();
  std::string text = TakeText();
  RewriteDescriptions(text, state_.settings, log_);
  if (state_.settings.assistant536) {
    AppendLog(log_, "  图片处理完成，正在进行助理5.36数据包加密处理（可能需要较长时间）……\r\n");
    EncodeMarkedCells(text);
    AppendLog(log_, "  加密处理完毕……\r\n");
  }
  AppendLog(log_, "  线程：" + std::to_string(worker) + " 处理完成！成功： " + std::to_string(c.downloaded.load()) +
                      " 失败：" + std::to_string(c.failed.load()) + " 正在保存文件...\r\n");
  state_.packageText = std::move(text);
  Ended(SaveAndReport(RunOutcome::End::Finished));
}

std::string RunController::TakeText() {
  std::string text = documentReady_.get()->Materialize();
  document_.reset();
  documentReady_ = {};
  return text;
}

// Saves the package text, drops the processed rows when it was saved, opens
// the report and gives the controls back.
RunOutcome RunController::SaveAndReport(RunOutcome::End end) {
  SaveResult saved = SavePackage(state_.packagePath, state_.packageFolder, state_.packageBaseName, state_.packageText,
                                 state_.settings.autoBackup, state_.packageEncoding);
  if (saved.ok) {
    AppendLog(log_, "  文件保存成功！\r\n");
    ExcludeSelected(state_);
    host_.ListChanged();
  } else {
    AppendLog(log_, "  文件保存失败：" + saved.error + "\r\n");
  }
  host_.OpenReport(BuildCompletionReport(state_.counters, state_.settings));
  host_.ControlsChanged(ControlState::Idle());
  return {end, saved.ok, saved.error};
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
  active_ = false;
  paused_ = false;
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
