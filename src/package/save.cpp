#include "package/save.h"

#include "util/files.h"

namespace morvane {

std::string BackupName(std::string_view folder, std::string_view base, const std::tm& t) {
  return std::string(folder) + std::string(base) + "_" + std::to_string(t.tm_hour) + std::to_string(t.tm_min) +
         std::to_string(t.tm_sec) + "备份.csv";
}

SaveResult SavePackage(const std::string& path, std::string_view folder, std::string_view base,
                       std::string_view text, bool backup) {
  AtomicWriteOptions options;
  if (backup) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The backup name, or the first free one with a suffix "(2)", "(3)", ...
    // before ".csv".
    options.backupName = [name = BackupName(folder, base, local)](int attempt) -> std::string {
      if (attempt == 1) return name;
      if (attempt >= 1000) return {};
      return name.substr(0, name.size() - 4) + "(" + std::to_string(attempt) + ").csv";
    };
  }
  AtomicWriteResult written = WriteFileAtomically(path, text, options);
  SaveResult result;
  result.ok = written.ok;
  result.error = written.error;
  result.backupPath = written.backupPath;
  return result;
}

}  // namespace morvane
