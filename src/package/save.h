// Saving the package: the backup copy and the atomic replacement.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include "util/files.h"

#include "package/package_file.h"

namespace morvane {

// folder + base + "_" + hour minute second (no leading zeros) + "备份.csv".
std::string BackupName(std::string_view packageFolder, std::string_view packageBaseName, const std::tm& localTime);

// Why a package was not saved.
enum class SaveFailure {
  None,
  DanglingLink,  // the package is a symbolic link that leads nowhere
  ReadOnly,      // the package is read-only and was not replaced
  Backup,        // the backup could not be kept (EEXIST: every backup name is taken)
  NoFreeName,    // no free name beside the package for a changed package's result
  Write,         // writing the text failed (errorNumber)
};

struct SaveResult {
  bool ok = false;
  std::string error;       // UTF-8, for people, when not ok (English)
  SaveFailure failure = SaveFailure::None;  // the kind of `error`, for a front end's own words
  int errorNumber = 0;     // errno of the failure, where there is one
  bool readOnly = false;   // refused: the package is read-only
  std::string backupPath;  // where the earlier package went, when a backup was made
  std::string savedPath;   // where the text went
  // The package changed on disk since it was loaded: it was left alone and
  // the text went to a free name beside it.
  bool savedBeside = false;
  std::optional<FileIdentity> identity;  // of the file written
};

// Why a save failed, in Chinese for the operation log and the window.
std::string SaveFailureChinese(SaveFailure failure, int errorNumber);

// folder + base + "_已搬家.csv", or with "(2)", "(3)", ... before ".csv":
// where a run's text goes when the package changed under it.
std::string BesideName(std::string_view packageFolder, std::string_view packageBaseName, int attempt);

// Whether the package can be saved in place: not a dangling link, not
// read-only, in a folder where the temporary file can be made. Checked before
// a run so that no work is done that could not be saved; `ok` when it can.
SaveResult CheckSavable(const std::string& path);

// Writes `packageText` over the package atomically, in `encoding`, the one
// the package was read in (GBK as the text is; UTF-16LE or UTF-8 with a
// byte-order mark):
// a temporary file beside it is written and flushed, then renamed over it, so
// the package is either the old or the new text, never a mix. A package
// reached through a symbolic link is written at the link's target and the
// link stays. A read-only package is not replaced. With `backup`, the earlier
// package is first kept under its backup name (a free name with a suffix when
// that one is taken); when no backup can be made the package is not
// overwritten. When `loaded` is given and the file is no longer the one that
// was loaded (another program or run changed it), it is not overwritten: the
// text goes to a free name beside it. `beforeReplace` is called once the
// new text is written and flushed, before it takes a name (see
// AtomicWriteOptions); it is not called when the save fails sooner.
SaveResult SavePackage(const std::string& path, std::string_view packageFolder, std::string_view packageBaseName,
                       std::string_view packageText, bool backup,
                       PackageEncoding encoding = PackageEncoding::Gbk,
                       const std::optional<FileIdentity>& loaded = std::nullopt, std::string_view trailer = {},
                       const std::function<void()>& beforeReplace = {});

}  // namespace morvane
