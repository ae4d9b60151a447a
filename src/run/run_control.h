// Run control: starting a run with its workers, pausing and resuming it,
// stopping it with or without saving, and the end of a run. Front ends talk
// to it through RunHost and observe it through the host's notifications;
// workers never touch a window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/worker.h"
#include "net/transfer_control.h"
#include "util/operation_log.h"
#include "run/report.h"
#include "run/run_state.h"
#include "util/files.h"

namespace morvane {

// Where a run stands.
enum class RunPhase { Idle, Running, Paused };

// The phase and what the user may do in it; each front end gives the
// controls their captions.
struct ControlState {
  RunPhase phase = RunPhase::Idle;
  bool start = false;       // start a run
  bool load = true;         // load the chosen package
  bool choose = true;       // choose a package
  bool pause = false;       // pause, or resume when paused
  bool stop = false;        // stop the run
  bool list = true;         // the address list
  bool exclude = true;      // exclude rows from the list

  static ControlState AtProgramStart();
  static ControlState Running(bool paused);
  static ControlState Idle();
};

// Why a run could not start although the package is loaded.
enum class StartRefusal {
  PackageInUse,         // another run (in this or another program) holds the package
  PackageUnreadable,    // the package cannot be opened any more
  ImageFolderUnusable,  // the picture folder cannot be created
  PackageNotSavable,    // the package could not be saved in place (read-only file or folder)
  LocalAddressUnfit,    // the picture folder's path would break the package's addresses
  HyperlinkTargetUnfit, // replace mode without a target, or one that would break the package
};

// The answer to the stop question: Yes stops and saves the work done, No
// stops without saving, Cancel goes on with the run.
enum class Answer { Yes, No, Cancel };

// The answer to the full-disk question: go on once space has been freed, or
// stop and save the work done.
enum class SpaceAnswer { Continue, Stop };

// The disk of the picture folder took no more (IsNoSpace): what the run
// paused for.
struct NoSpace {
  std::string folder;    // the picture folder (UTF-8)
  int errorNumber = 0;   // ENOSPC, EDQUOT or EFBIG
  std::string question;  // the question for people (Chinese)
  std::string english;   // one line for the command line
};

// What a front end does for the run: tell the user, ask the stop question,
// show control states and the report. Called on the thread that called the
// controller, except where noted.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // A start was asked for with no package loaded, or nothing to do in it.
  virtual void NothingToRun() = 0;
  // A start was refused; `detail` names the file and the system's reason
  // (English).
  virtual void CannotStart(StartRefusal why, const std::string& detail) = 0;
  // The stop question.
  virtual Answer AskStop() = 0;
  // May be called from a worker thread (the end of a run, a full disk).
  virtual void ControlsChanged(const ControlState& state) = 0;
  // May be called from a worker thread at the end of a run; must not block
  // until the report is closed.
  virtual void OpenReport(const CompletionReport& report) = 0;
  // From worker threads: a row was processed and marked.
  virtual void RowMarked(size_t row) {}
  // The work list lost rows (the end of a run or a stop with saving).
  virtual void ListChanged() {}
  // Upload mode: the login before a run; false when the user cancelled.
  virtual bool LoginForUpload() { return false; }
  // Upload mode: the login again before a paused run resumes.
  virtual void RenewUploadLogin() {}
  // From a worker thread: a picture could not be stored because the disk
  // takes no more, and the run has paused itself. Must not block: the front
  // end answers by calling RunController::AskAboutSpace on its own thread.
  virtual void RunOutOfSpace() {}
  // The full-disk question (asked by RunController::AskAboutSpace).
  virtual SpaceAnswer AskSpace(const NoSpace& what) { return SpaceAnswer::Stop; }
};

// How the last run ended.
struct RunOutcome {
  enum class End { None, Finished, StoppedSaved, StoppedUnsaved } end = End::None;
  bool saved = false;
  std::string saveError;  // UTF-8, when the save failed
  bool savedBeside = false;  // the package changed meanwhile: the text went to savedPath
  std::string savedPath;
  // The run journal could not be written during the run, or was left behind
  // after the save (English, for the command line); empty when neither.
  std::string journalProblem;
};

class RunController {
 public:
  RunController(RunState& state, OperationLog& log, RunHost& host, ImageFetcher& fetcher);
  ~RunController();
  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  void SetWorkers(int workers);  // 1 to 16; 2 by default
  // Where the Windows drives are looked up (the process's mount table by
  // default).
  void SetMountTable(std::string path) { mountTable_ = std::move(path); }
  void SetUploadHandler(SuccessHandler* handler) { upload_ = handler; }
  // Where the run journals are kept (the user's state folder by default).
  void SetJournalFolder(std::string folder) { journalFolder_ = std::move(folder); }

  // Starts a run. Returns whether a run started.
  bool StartRun();
  // Pauses a running run, or resumes a paused one.
  void PauseResume();
  // Asks the host the stop question and acts on the answer. The run is held
  // (transfers paused, the end of the run waiting) while the host asks;
  // Cancel lets it go on as it was, paused or not. Does nothing while the
  // run is already saving its end.
  void StopRun();
  // The stop with a given answer (the command line's Ctrl-C).
  void StopWith(Answer answer);
  // Asks the workers to stop at once without deciding about saving yet.
  void RequestStop();
  // After RunHost::RunOutOfSpace, on the front end's thread: asks the host
  // the full-disk question and acts on the answer: Continue resumes the run
  // (a picture that still finds no space pauses it again), Stop is
  // StopWith(Answer::Yes). Does nothing when the run is no longer held for
  // space or another question is open.
  void AskAboutSpace();
  // The run is paused because the disk took no more.
  bool OutOfSpace() const { return heldForSpace_.load(); }

  // Why the last start was refused, for people (Chinese); empty when the
  // refusal has no words of its own beyond its kind.
  const std::string& RefusalText() const { return refusalText_; }

  bool Active() const { return active_.load(); }
  bool Paused() const { return paused_.load(); }
  // The run is saving its end: a stop is too late.
  bool Finishing() const { return finishing_.load(); }
  // Blocks until the current run has ended (finished or stopped).
  void WaitUntilEnded();
  // Blocks until every worker has left its loop; true when they all did
  // within `timeout`.
  bool WaitForWorkers(std::chrono::milliseconds timeout);
  RunOutcome outcome() const;
  net::TransferControl& control() { return control_; }

 private:
  void FinishRun(int worker);
  // Temporary files of this package and of its picture folder that a
  // killed run left behind.
  void RemoveLeftovers();
  void EndWorkers();
  void Ended(const RunOutcome& outcome);
  RunOutcome SaveStopped();
  // Starts flushing the picture folder (local mode) once the last picture is written.
  void StartPictureSync();
  RunOutcome SaveAndReport(RunOutcome::End end);
  // The journal's lines at the end of a run: the pictures reused, a
  // problem that arose while writing it.
  void LogJournalEnd();
  // From a worker: storing a picture in `folder` failed with `errorNumber`,
  // a full disk. The first report pauses the run and tells the host.
  void NoSpaceLeft(const std::string& folder, int errorNumber);

  RunState& state_;
  OperationLog& log_;
  RunHost& host_;
  ImageFetcher& fetcher_;
  SuccessHandler* upload_ = nullptr;
  int workers_ = 2;
  std::string mountTable_ = "/proc/self/mountinfo";
  std::string journalFolder_ = JournalFolder();
  std::unique_ptr<RunJournal> journal_;  // the current run's
  std::unique_ptr<FolderWriter> pictures_;  // the current run's picture folder (local mode)
  std::future<bool> pictureSync_;           // the picture folder being flushed before the package takes its name
  std::string refusalText_;

  net::TransferControl control_;
  std::unique_ptr<PackageDocument> document_;
  RewriteCounts rewrites_;  // what the description options changed at the end of the run
  std::shared_future<PackageDocument*> documentReady_;  // indexing runs beside the first downloads
  // The package text with the substitutions made; the document is dropped.
  // The text with the run's substitutions; `removedAt` receives where
  // removed addresses left their delimiters.
  TextBuffer TakeText(std::vector<size_t>* removedAt = nullptr);
  // The package text as it was when the run started; the document is dropped.
  TextBuffer TakeTextAtStart();
  // The selection of the list when the run started: what "no saving" goes
  // back to.
  std::vector<uint8_t> selectionAtStart_;
  std::unique_ptr<RunContext> context_;
  std::vector<std::thread> threads_;
  std::atomic<bool> active_{false};
  FileLock packageLock_;  // held from the start of a run to its end
  std::atomic<bool> paused_{false};  // also cleared by the worker that ends a run
  std::atomic<bool> finishing_{false};
  // Paused by a full disk until the host's answer; what it said.
  std::atomic<bool> heldForSpace_{false};
  std::mutex spaceMutex_;
  NoSpace noSpace_;
  // A question is open (stop or full disk): the front end's thread only.
  bool asking_ = false;
  // Rows processed so far: downloaded or failed.
  long long Done() const;

  mutable std::mutex endMutex_;
  std::condition_variable endChanged_;
  bool ended_ = true;
  RunOutcome outcome_;
};

}  // namespace morvane
