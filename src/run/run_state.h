// The state of the loaded package and of a run, shared by the front ends and
// the workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace morvane {

enum class FailurePolicy : int { Keep = 1, Delete = 2, Retry = 3 };

// The stored policy value (0 when none is known) as the worker applies it:
// anything but 2 or 3 keeps the failed address.
inline FailurePolicy EffectiveFailurePolicy(int stored) {
  return stored == 2 ? FailurePolicy::Delete : stored == 3 ? FailurePolicy::Retry : FailurePolicy::Keep;
}
enum class HyperlinkMode : int { Leave = 0, Remove = 1, Replace = 2 };

struct RunSettings {
  int failurePolicy = 0;  // 1 keep, 2 delete, 3 retry then delete; 0 until the settings are loaded
  bool autoBackup = false;
  HyperlinkMode hyperlinkMode = HyperlinkMode::Leave;
  std::string hyperlinkTarget;  // GBK
  bool clearMainImageLinks = false;
  bool clearImageAlt = false;
  bool uploadToImageSpace = false;
  bool removeProtectedImages = false;
  bool assistant536 = false;
};

struct RunCounters {
  std::atomic<long long> total{0};
  std::atomic<long long> nextRow{0};
  std::atomic<long long> downloaded{0};
  std::atomic<long long> failed{0};
  std::atomic<long long> uploadFailed{0};
  std::atomic<int> finishedWorkers{0};
  // Rows that ended the run failed so far (for progress displays; the report
  // uses `failed`, which only the end of a run sets).
  std::atomic<long long> rowsFailed{0};

  void Reset(long long newTotal) {
    total = newTotal;
    nextRow = 0;
    downloaded = 0;
    failed = 0;
    uploadFailed = 0;
    finishedWorkers = 0;
    rowsFailed = 0;
  }
};

struct RunState {
  // Package identity (UTF-8 file-system paths).
  std::string packagePath;
  std::string packageFolder;    // up to and including the last separator
  std::string packageBaseName;  // the file name without its last extension
  std::string imageFolder;      // packageFolder + packageBaseName + "描述图片"

  bool packageLoaded = false;
  std::string packageText;            // GBK
  std::vector<std::string> workList;  // GBK rows: delimiter + address
  std::vector<uint8_t> selected;      // per row: selected in the list (processed rows get selected)
  std::mutex listMutex;               // guards workList and selected while a run marks rows
  long long imageCount = 0;

  RunCounters counters;
  RunSettings settings;
  std::unique_ptr<std::mutex> runLock;  // a new one for each run
};

}  // namespace morvane
