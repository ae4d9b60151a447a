// The package loader on arbitrary file contents, with and without the
// Assistant 5.36 decoding; a load that keeps no text and reads through a
// small window lists what the whole load lists.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz_target.h"
#include "package/load.h"
#include "util/files.h"

namespace morvane::fuzz {

int FuzzLoader(const uint8_t* data, size_t size) {
  static const ExtractionPatterns patterns = ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr);
  // The loader takes a path, so the input goes into a file in memory; the path built from this
  // descriptor works only while fd stays open, which is until the function returns.
  UniqueFd fd(::memfd_create("package", 0));
  // A file that can't be made or filled says nothing about the loader, so the input is passed
  // over.
  if (!fd || !WriteAll(fd.get(), Bytes(data, size))) return 0;
  for (bool assistant536 : {false, true}) {
    PackageState state;
    state.packagePath = "/proc/self/fd/" + std::to_string(fd.get());
    OperationLog log;
    LoadResult result = LoadPackage(state, patterns, log, {.assistant536 = assistant536, .between = {}});
    if (result.status == LoadStatus::Loaded) {
      Require(state.workList.size() == result.rows, "the work list holds the rows found");
      for (const std::string& row : state.workList) Require(row.size() >= 2, "a row is a delimiter and an address");
    }
    PackageState windowed;
    windowed.packagePath = state.packagePath;
    OperationLog windowLog;
    // An input longer than 256 bytes doesn't fit one window, so a row may lie across the edge
    // between two.
    LoadResult listed = LoadPackage(windowed, patterns, windowLog,
                                    {.assistant536 = assistant536, .between = {}, .keepText = false, .windowBytes = 256});
    // This stands outside the Loaded branch: a load that fails must also fail the same way, with
    // the same problem and hint.
    Require(listed.status == result.status && listed.problem == result.problem && listed.hint == result.hint,
            "a load without the text ends as the whole load");
    Require(windowed.workList == state.workList, "a load without the text lists what the whole load lists");
    Require(windowed.packageText.empty() && !windowed.packageLoaded, "a load without the text keeps none");
  }
  return 0;
}

}  // namespace morvane::fuzz

MORVANE_FUZZ_ENTRY(morvane::fuzz::FuzzLoader)
