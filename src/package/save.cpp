/*
 * Writes the package text back to disk, either over the package or, when the file on disk is no
 * longer the one that was loaded, under a free name beside it. SavePackage follows links first,
 * compares identities, and only then considers read-only files and backups, which matter just when
 * the package itself is replaced. CheckSavable tells beforehand whether a save could work, without
 * writing the package. Failures come back in the SaveResult, with an English text and a code that
 * SaveFailureChinese puts into words.
 */
#include "package/save.h"

#include <cerrno>
#include <cstring>

#include "util/files.h"
#include "util/system_error.h"

namespace morvane {

// The numbers are not padded, so 9:05:07 gives "_957". Different times can share a name, as
// 1:11:01 and 11:01:01 do with "_1111"; the suffix SavePackage adds keeps them apart.
std::string BackupName(std::string_view folder, std::string_view base, const std::tm& t) {
  return std::string(folder) + std::string(base) + "_" + std::to_string(t.tm_hour) + std::to_string(t.tm_min) +
         std::to_string(t.tm_sec) + "备份.csv";
}

std::string SaveFailureChinese(SaveFailure failure, int errorNumber) {
  switch (failure) {
    case SaveFailure::DanglingLink: return "数据包是一个链接，它指向的文件不存在";
    case SaveFailure::ReadOnly: return "数据包是只读文件，不能覆盖";
    case SaveFailure::Backup:
      return errorNumber == EEXIST ? "无法备份数据包：备份文件名都已被占用"
                                   : "无法备份数据包（" + SystemErrorChinese(errorNumber) + "）";
    case SaveFailure::NoFreeName: return "数据包旁边没有可用的文件名";
    case SaveFailure::Write: return "无法写入文件（" + SystemErrorChinese(errorNumber) + "）";
    case SaveFailure::None: break;
  }
  return "原因不明";
}

std::string BesideName(std::string_view folder, std::string_view base, int attempt) {
  std::string name = std::string(folder) + std::string(base) + "_已搬家";
  // The first try has no number, the second gets "(2)".
  if (attempt > 1) name += "(" + std::to_string(attempt) + ")";
  return name + ".csv";
}

namespace {

bool ReadOnly(const std::string& target) { return IsReadOnlyFile(target); }

SaveResult ReadOnlyResult(const std::string& path) {
  SaveResult result;
  result.readOnly = true;
  result.failure = SaveFailure::ReadOnly;
  result.error = path + " is read-only: the package was not replaced";
  return result;
}

SaveResult DanglingResult(const std::string& path) {
  SaveResult result;
  result.error = "cannot save " + path + ": the symbolic link leads nowhere";
  result.failure = SaveFailure::DanglingLink;
  return result;
}

}  // namespace

SaveResult CheckSavable(const std::string& path) {
  const std::string target = ResolveLinks(path);
  if (target.empty()) return DanglingResult(path);
  if (ReadOnly(target)) return ReadOnlyResult(path);
  SaveResult result;
  const std::string folder = FolderOf(target);
  errno = 0;
  if (!IsWritableFolder(folder)) {
    result.failure = SaveFailure::Write;
    result.errorNumber = errno != 0 ? errno : EACCES;
    result.error = "cannot save " + path + ": the folder " + folder + " cannot be written: " + std::strerror(errno);
    return result;
  }
  result.ok = true;
  return result;
}

SaveResult SavePackage(const std::string& path, std::string_view folder, std::string_view base,
                       std::string_view text, bool backup, PackageEncoding encoding,
                       const std::optional<FileIdentity>& loaded, std::string_view trailer,
                       const std::function<void()>& beforeReplace) {
  SaveResult result;
  // Writing goes to the file a link leads to, so the link itself stays in place.
  const std::string target = ResolveLinks(path);
  if (target.empty()) return DanglingResult(path);
  AtomicWriteOptions options;
  options.writer = [&](int fd) { return WritePackageText(fd, text, encoding, trailer); };
  options.beforeReplace = beforeReplace;
  // Without a loaded identity there is nothing to compare, and the package is replaced.
  if (loaded && IdentityOf(target) != loaded) {
    options.noReplace = true;
    // The copy beside the package is as private as the package.
    options.mode = PermissionBitsOf(target, options.mode);
    for (int attempt = 1; attempt < 1000; ++attempt) {
      const std::string beside = BesideName(folder, base, attempt);
      AtomicWriteResult written = WriteFileAtomically(beside, text, options);
      // With noReplace set, a taken name comes back as EEXIST and the next one is tried; another
      // error ends the save at once.
      if (!written.ok && written.errorNumber == EEXIST) continue;
      result.ok = written.ok;
      result.error = written.error;
      if (!written.ok) {
        result.failure = SaveFailure::Write;
        result.errorNumber = written.errorNumber;
      }
      result.savedPath = beside;
      result.savedBeside = true;
      return result;
    }
    result.error = "cannot save beside " + path + ": every name is taken";
    result.failure = SaveFailure::NoFreeName;
    return result;
  }

  // Checked only here because the copy beside leaves the package untouched, so a read-only package
  // does not prevent it.
  if (ReadOnly(target)) return ReadOnlyResult(path);

  if (backup) {
    std::time_t now = std::time(nullptr);
    const std::tm local = LocalTime(now);
    // The backup name, or the first free one with a suffix "(2)", "(3)", ...
    // before ".csv".
    options.backupName = [name = BackupName(folder, base, local)](int attempt) -> std::string {
      if (attempt == 1) return name;
      // The empty name ends the search, so at most 999 names are offered.
      if (attempt >= 1000) return {};
      // Cuts the four bytes of ".csv" and puts them back after the number: attempt 2 turns
      // "a_957备份.csv" into "a_957备份(2).csv".
      return name.substr(0, name.size() - 4) + "(" + std::to_string(attempt) + ").csv";
    };
  }
  AtomicWriteResult written = WriteFileAtomically(target, text, options);
  result.ok = written.ok;
  result.error = written.error;
  if (!written.ok) {
    result.failure = written.backupFailed ? SaveFailure::Backup : SaveFailure::Write;
    result.errorNumber = written.errorNumber;
  }
  result.backupPath = written.backupPath;
  // The path as the caller gave it, not the file a link led to.
  result.savedPath = path;
  // Taken after the write, so that the next save can compare against the file just written instead
  // of the one first loaded.
  if (written.ok) result.identity = IdentityOf(target);
  return result;
}

}  // namespace morvane
