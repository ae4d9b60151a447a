// Saving the package: the backup copy and the atomic replacement.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "package/package_file.h"

namespace morvane {

// folder + base + "_" + hour minute second (no leading zeros) + "备份.csv".
std::string BackupName(std::string_view packageFolder, std::string_view packageBaseName, const std::tm& localTime);

struct SaveResult {
  bool ok = false;
  std::string error;       // UTF-8, for people, when not ok
  std::string backupPath;  // where the earlier package went, when a backup was made
};

// Writes `packageText` to `path` atomically: a temporary file beside it is
// written and flushed, then renamed over the package. With `backup`, the
// earlier package is first kept under its backup name (a free name with a
// suffix when that one is taken); when no backup can be made the package is
// not overwritten. The file is written in `encoding`, the one the package was
// read in: GBK as the text is, UTF-16LE with a byte-order mark.
SaveResult SavePackage(const std::string& path, std::string_view packageFolder, std::string_view packageBaseName,
                       std::string_view packageText, bool backup,
                       PackageEncoding encoding = PackageEncoding::Gbk);

}  // namespace morvane
