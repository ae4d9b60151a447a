// Naming a package and loading it: the package text, the decoding of
// Assistant 5.36 cells and the work list of distinct picture addresses.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "package/package_state.h"
#include "package/patterns.h"
#include "util/operation_log.h"

namespace morvane {

// The identity a chosen file path gives a package.
struct PackageIdentity {
  std::string path;      // as chosen, ".csv" appended when it has no "." at all
  std::string folder;    // up to and including the last separator
  std::string baseName;  // the name up to its last "."; empty when unusable
  bool ok() const { return !baseName.empty(); }
};

PackageIdentity DerivePackageIdentity(std::string_view chosenPath);
std::string ImageFolderFor(const PackageIdentity& identity);

// Message shown when a chosen name yields no base name.
inline constexpr std::string_view kBadFileNameMessage = "请检查文件名是否正确！";

// Applies a chosen path to the run state: identity, empty work list, not
// loaded. Returns false (and clears the path) when the name is unusable.
bool ChoosePackage(PackageState& state, std::string_view chosenPath);

struct LoadOptions {
  // Decode the Base64 cells of Assistant 5.36 (Tmall) packages.
  bool assistant536 = false;
  // Runs between decoded cells and between listed rows, so a window can
  // handle its pending events during a long load.
  std::function<void()> between;
};

enum class LoadStatus {
  NothingToLoad,  // the path is empty: nothing was done
  Loaded,
  Unreadable,  // the file could not be read
  Refused,     // the file was read but is not a package
};

struct LoadResult {
  LoadStatus status = LoadStatus::NothingToLoad;
  std::string error;         // one line for people (UTF-8) when not Loaded
  size_t rows = 0;           // rows after de-duplication
  size_t invalid = 0;        // invalid UTF-16 sequences (lone surrogates) replaced by U+FFFD
  size_t decodedCells = 0;   // Assistant 5.36 cells decoded
};

// Largest package accepted (bytes).
inline constexpr size_t kMaxPackageBytes = size_t{512} * 1024 * 1024;

// Reads state.packagePath and fills the package text, its encoding and the
// work list.
LoadResult LoadPackage(PackageState& state, const ExtractionPatterns& patterns, OperationLog& log,
                       const LoadOptions& options = {}, size_t maxBytes = kMaxPackageBytes);

// The rows that the patterns find in a package text, in order, without
// de-duplication. `removeBackslashes` applies in Assistant 5.36 mode.
std::vector<std::string> ExtractRows(std::string_view packageText, const ExtractionPatterns& patterns,
                                     bool removeBackslashes, const std::function<void()>& between = {});

// Keeps the first occurrence of every row text, in order.
void RemoveDuplicateRows(std::vector<std::string>& rows);

// ExtractRows followed by RemoveDuplicateRows, in one pass that copies only
// the distinct rows. `between` runs after each row found, as there.
std::vector<std::string> ExtractDistinctRows(std::string_view packageText, const ExtractionPatterns& patterns,
                                             bool removeBackslashes, const std::function<void()>& between = {});

}  // namespace morvane
