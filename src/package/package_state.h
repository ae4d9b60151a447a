// The loaded package: where it lives, its text and its work list of picture
// rows. The run state builds on it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/files.h"

namespace morvane {

struct PackageState {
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
  // The file as it was loaded (or last saved), so a save can tell whether
  // something else changed it meanwhile.
  std::optional<FileIdentity> loadedIdentity;
};

}  // namespace morvane
