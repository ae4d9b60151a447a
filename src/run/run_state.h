// The state of the loaded package and of a run, shared by the front ends and
// the workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "package/package_state.h"
#include "package/rewrite.h"
#include "run/image_type.h"
#include "util/windows_path.h"

namespace morvane {

// What a worker does with a row whose picture could not be downloaded.
enum class FailurePolicy : int { Keep, Delete, Retry };

struct RunSettings : DescriptionOptions {
  // Unknown until the settings are loaded; a worker then keeps the address.
  std::optional<FailurePolicy> failurePolicy;
  bool autoBackup = false;
  bool uploadToImageSpace = false;
  bool removeProtectedImages = false;
  bool assistant536 = false;
  // Linux folders whose Windows names go into the package's local addresses.
  std::vector<WindowsFolderMapping> windowsPaths;

  FailurePolicy EffectiveFailurePolicy() const { return failurePolicy.value_or(FailurePolicy::Keep); }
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
  // Failed rows whose address a policy removed from the package.
  std::atomic<long long> blanked{0};

  void Reset(long long newTotal) {
    total = newTotal;
    nextRow = 0;
    downloaded = 0;
    failed = 0;
    uploadFailed = 0;
    finishedWorkers = 0;
    rowsFailed = 0;
    blanked = 0;
  }
};

// A row that failed in a run, with why.
struct FailedRow {
  std::string address;  // GBK
  FailureReason reason;
  bool blanked = false;  // its address was removed from the package
};

// How a stored picture's address is written: `prefix` (none after ">"),
// then `folder` (text code, ending in its separator), then the file name.
// Windows names ("FILE:///C:\…\") where the folder has one, the Linux path
// ("FILE:///srv/…/") otherwise.
struct LocalAddressForm {
  std::string prefix = "FILE://";
  std::string folder;
  bool windows = false;
};

struct RunState : PackageState {
  LocalAddressForm localForm;  // set when a local run starts
  RunCounters counters;
  // The failed rows of the current or last run, in the order they failed.
  std::mutex failuresMutex;
  std::vector<FailedRow> failures;
  RunSettings settings;
  std::unique_ptr<std::mutex> runLock;  // a new one for each run
};

}  // namespace morvane
