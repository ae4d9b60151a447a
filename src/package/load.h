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
  // Whether the run state keeps the package text. A caller that wants the
  // work list only (the command line's list) clears it: the file is then
  // read and scanned through a window of a megabyte or so instead of being
  // copied whole into memory, the text stays empty and the package counts
  // as not loaded, so that nothing can ever be saved from it.
  bool keepText = true;
  // The window such a load reads through (it grows for a match longer than
  // a quarter of it).
  size_t windowBytes = size_t{1} << 20;
};

enum class LoadStatus {
  NothingToLoad,  // the path is empty: nothing was done
  Loaded,
  Unreadable,  // the file could not be read
  Refused,     // the file was read but is not a package
};

// What kept a file from loading, so that a front end can say it in its own
// words.
enum class LoadProblem {
  None,
  CannotRead,       // the system refused the read: see errorNumber
  NotAFile,         // a folder (errorNumber EISDIR) or another kind of file
  ChangedWhileRead, // the file changed while it was read
  TooLarge,         // larger than the largest package accepted
  NulInUtf16,       // UTF-16 text with a NUL character inside
  ZeroBytes,        // zero bytes in a GBK or UTF-8 file
  Empty,            // no text at all
};

// Why a load found no pictures, when the text tells.
enum class NoPicturesHint {
  None,              // a package whose descriptions name no picture (or nothing to tell)
  NotAPackage,       // the text does not look like a Taobao Assistant package
  Assistant536Cells, // its cells are Assistant 5.36 Base64 with pictures inside, read without the 5.36 option
};

struct LoadResult {
  LoadStatus status = LoadStatus::NothingToLoad;
  std::string error;         // one line for people (UTF-8) when not Loaded (English, for the command line)
  LoadProblem problem = LoadProblem::None;  // the kind of `error`
  int errorNumber = 0;       // errno, for CannotRead and NotAFile
  NoPicturesHint hint = NoPicturesHint::None;  // set when a load found no pictures
  size_t rows = 0;           // rows after de-duplication
  size_t invalid = 0;        // invalid UTF-16 or UTF-8 sequences replaced by U+FFFD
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

// Whether a text looks like a package that Taobao Assistant exported: its
// first line is "version ..." or one of its first three lines names the
// description column ("description" or "宝贝描述").
bool LooksLikeAssistantPackage(std::string_view packageText);

// Whether the text holds Assistant 5.36 Base64 cells in which the patterns
// find pictures once they are decoded.
bool HasEncodedPictureCells(std::string_view packageText, const ExtractionPatterns& patterns,
                            const std::function<void()>& between = {});

// Why a text without pictures has none, when it can be told.
NoPicturesHint DiagnoseNoPictures(std::string_view packageText, const ExtractionPatterns& patterns, bool assistant536,
                                  const std::function<void()>& between = {});

// ExtractRows followed by RemoveDuplicateRows, in one pass that copies only
// the distinct rows. `between` runs after each row found, as there.
std::vector<std::string> ExtractDistinctRows(std::string_view packageText, const ExtractionPatterns& patterns,
                                             bool removeBackslashes, const std::function<void()>& between = {});

}  // namespace morvane
