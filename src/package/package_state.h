// The loaded package: where it lives, its text and its work list of picture
// rows. The run state builds on it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/files.h"
#include "package/package_file.h"
#include "package/patterns.h"
#include "util/text_buffer.h"

namespace morvane {

struct PackageState {
  // Package identity (UTF-8 file-system paths).
  std::string packagePath;
  std::string packageFolder;    // up to and including the last separator
  std::string packageBaseName;  // the file name without its last extension
  std::string imageFolder;      // packageFolder + packageBaseName + "描述图片"

  bool packageLoaded = false;
  TextBuffer packageText;              // text code: GBK with GB18030's four-byte forms
  PackageEncoding packageEncoding = PackageEncoding::Gbk;  // of the file it was read from, and is saved in
  std::string packageTrailer;  // an odd last byte of a UTF-16 file, written back after the text
  // The patterns that listed the text; a run finds the places it rewrites
  // with them.
  std::shared_ptr<const ExtractionPatterns> patterns;
  std::vector<std::string> workList;  // rows (text code): delimiter + address
  std::vector<uint8_t> selected;      // per row: selected in the list (processed rows get selected)
  std::mutex listMutex;               // guards workList and selected while a run marks rows
  long long imageCount = 0;
  // The file as it was loaded (or last saved), so a save can tell whether
  // something else changed it meanwhile.
  std::optional<FileIdentity> loadedIdentity;
};

}  // namespace morvane
