// The image worker: each worker thread of a run takes rows one by one,
// downloads the picture, stores it (or hands it to the upload mode) and
// writes its new address into the package.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "net/transfer_control.h"
#include "util/files.h"
#include "util/operation_log.h"
#include "package/document.h"
#include "run/image_type.h"
#include "run/journal.h"
#include "run/run_state.h"

namespace morvane {

// A download started ahead of its row (ImageFetcher::Start).
class StartedDownload {
 public:
  virtual ~StartedDownload() = default;
  // What Fetch would have given; called once, on the thread that started it.
  virtual Download Finish() = 0;
};

// How a worker downloads a picture: the body with the answer's status, or
// why no answer came (also when the transfer was stopped).
class ImageFetcher {
 public:
  virtual ~ImageFetcher() = default;
  // The ordinary download of every row.
  virtual Download Fetch(const std::string& address, net::TransferControl& control) = 0;
  // The ordinary download of the row a worker takes next, started while it
  // still stores the row before: the server answers meanwhile. Dropped
  // unfinished, the download is abandoned. Null when this fetcher cannot
  // start a download early; the row is then fetched when its turn comes.
  virtual std::unique_ptr<StartedDownload> Start(const std::string& address, net::TransferControl& control) {
    return nullptr;
  }
  // The second way, for bytes that did not look like a picture.
  virtual Download FetchAgain(const std::string& address, net::TransferControl& control) = 0;
  // A worker thread is about to end: what it keeps for itself (cached
  // connections) goes.
  virtual void ThreadEnds() {}
};

struct RunContext;

// One taken row while it is processed.
struct RowJob {
  int worker = 0;          // thread number, from 1
  size_t row = 0;          // row number, from 1
  std::string rowText;     // R: delimiter + address (GBK)
  std::string address;     // A: the whole address (GBK)
  char delimiter = 0;      // d
  std::string bytes;       // B
  std::string fileName;    // F (UTF-8 safe: digits, dots and letters)
};

// What a success handler tells the worker.
struct SuccessOutcome {
  bool leaveLoop = false;  // take no further rows (the whole run: RunCounters::Halt)
};

// Replaces the local success handling (the upload mode).
class SuccessHandler {
 public:
  virtual ~SuccessHandler() = default;
  virtual SuccessOutcome Handle(RunContext& run, RowJob& job) = 0;
  // Before the row's download: whether what the journal holds for its
  // address finished the row (the row is then done, or abandoned when the
  // run is being stopped).
  virtual bool Reuse(RunContext& run, RowJob& job) { return false; }
  // Whether Reuse may finish the row: no download is started for it ahead
  // of its turn.
  virtual bool MayReuse(RunContext& run, const RowJob& job) { return false; }
  // A worker thread is about to end.
  virtual void ThreadEnds() {}
};

struct RunContext {
  RunState& state;
  OperationLog& log;
  // Ready once the package is indexed; downloads start before that.
  std::shared_future<PackageDocument*> document;
  std::mutex& runLock;
  ImageFetcher& fetcher;
  net::TransferControl& control;
  int workers = 2;
  std::function<void(size_t row)> onRowMarked;   // 0-based row, after it was marked
  std::function<void(int worker)> finishRun;     // run by the last worker to leave, unless stopped
  SuccessHandler* upload = nullptr;              // used while settings.uploadToImageSpace is on
  RunJournal* journal = nullptr;                 // what earlier runs and this one finished
  FolderWriter* pictures = nullptr;              // the picture folder (local mode)
  // A picture could not be stored because the disk takes no more (folder,
  // errno): the run pauses. The worker then waits at the pause gate and
  // stores the picture again once the run goes on.
  std::function<void(const std::string& folder, int errorNumber)> noSpace;

  // The row's new text goes into the package, the row is marked and, when
  // `count` is set, counted, all under the run lock. Nothing happens once the
  // run is being stopped: the row is then abandoned. Returns whether done.
  bool Commit(const RowJob& job, const std::string& newText, bool count);
};

// The digest the journal keeps of a picture's bytes (32 bytes).
std::string PictureDigest(std::string_view bytes);

// The body of worker thread `n` (from 1).
void ImageWorker(int n, RunContext& run);

// The local address written for a stored picture: the form's prefix, folder
// and the file name, without the prefix for an address between <img> and
// </img>.
std::string LocalAddress(char delimiter, const LocalAddressForm& form, const std::string& fileName);

// The form for a picture folder (UTF-8 path): its Windows name under the
// mappings or the mount table when it has one, its Linux path otherwise.
LocalAddressForm LocalAddressFormFor(const std::string& imageFolder, const std::vector<WindowsFolderMapping>& mappings,
                                     const std::vector<WindowsFolderMapping>& mounts);

}  // namespace morvane
