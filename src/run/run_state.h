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
  // Download and upload every picture again: what the run journal holds of
  // earlier runs is not used.
  bool ignoreJournal = false;
  // Linux folders whose Windows names go into the package's local addresses.
  std::vector<WindowsFolderMapping> windowsPaths;
  // Upload mode: the name of the image-space folder (UTF-8), for the report.
  std::string imageSpaceFolder;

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
  // Upload mode: pictures taken out of the package as protected, pictures
  // whose protection could not be checked, and failed uploads since the
  // last successful one.
  std::atomic<long long> protectedRemoved{0};
  std::atomic<long long> unchecked{0};
  std::atomic<long long> uploadsFailedInRow{0};
  // Rows done without a transfer of their own (counted in `downloaded`
  // too): what an earlier run finished, and what an earlier row of this run
  // finished for the same address or the same bytes.
  std::atomic<long long> reused{0};
  std::atomic<long long> shared{0};

  void Reset(long long newTotal) {
    total = newTotal;
    nextRow = 0;
    downloaded = 0;
    failed = 0;
    uploadFailed = 0;
    finishedWorkers = 0;
    rowsFailed = 0;
    blanked = 0;
    protectedRemoved = 0;
    unchecked = 0;
    uploadsFailedInRow = 0;
    reused = 0;
    shared = 0;
    std::lock_guard<std::mutex> lock(haltMutex_);
    halted_ = false;
    haltReason_.clear();
  }

  // Upload mode: the run takes no further rows (the login is gone, or the
  // image space refuses everything); `reason` (Chinese) goes into the
  // report. The first reason stays.
  void Halt(const std::string& reason) {
    std::lock_guard<std::mutex> lock(haltMutex_);
    if (halted_) return;
    halted_ = true;
    haltReason_ = reason;
  }
  bool halted() const {
    std::lock_guard<std::mutex> lock(haltMutex_);
    return halted_;
  }
  std::string haltReason() const {
    std::lock_guard<std::mutex> lock(haltMutex_);
    return haltReason_;
  }

 private:
  mutable std::mutex haltMutex_;
  bool halted_ = false;
  std::string haltReason_;
};

// What went wrong with a row: its download, its upload, or (upload mode)
// the check of its protection, after which its uploaded address was kept.
enum class RowTrouble { Download, Upload, Unchecked };

// A row that failed in a run, with why.
struct FailedRow {
  FailedRow() = default;
  // A failed download.
  FailedRow(std::string a, FailureReason r, bool b = false) : address(std::move(a)), reason(std::move(r)), blanked(b) {}
  // A failed upload, or an uploaded picture whose protection was not checked.
  FailedRow(std::string a, RowTrouble t, std::string n, std::string e)
      : address(std::move(a)), trouble(t), note(std::move(n)), noteEnglish(std::move(e)) {}

  std::string address;  // GBK; for Unchecked the uploaded address now in the package
  FailureReason reason;  // Download
  bool blanked = false;  // its address was removed from the package
  RowTrouble trouble = RowTrouble::Download;
  std::string note;         // Upload, Unchecked: why (Chinese)
  std::string noteEnglish;  // the same in English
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
