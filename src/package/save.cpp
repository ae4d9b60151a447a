#include "package/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/files.h"

namespace morvane {

std::string BackupName(std::string_view folder, std::string_view base, const std::tm& t) {
  return std::string(folder) + std::string(base) + "_" + std::to_string(t.tm_hour) + std::to_string(t.tm_min) +
         std::to_string(t.tm_sec) + "备份.csv";
}

namespace {

std::string Errno(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool CopyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    int e = errno;
    ::close(in);
    errno = e;
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  while (true) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) { ok = false; break; }
  }
  int e = errno;
  ok = ok && ::fsync(out) == 0;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  errno = e;
  return ok;
}

// Keeps the current package under the backup name, or the first free name
// with a suffix " (2)", " (3)", ... before ".csv".
bool MakeBackup(const std::string& path, const std::string& backupName, std::string* made, std::string* error) {
  const std::string stem = backupName.substr(0, backupName.size() - 4);  // without ".csv"
  for (int k = 1; k < 1000; ++k) {
    std::string candidate = k == 1 ? backupName : stem + "(" + std::to_string(k) + ").csv";
    if (::link(path.c_str(), candidate.c_str()) == 0) {
      *made = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    // File systems without hard links: copy instead.
    if (CopyFile(path, candidate)) {
      *made = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    *error = Errno("cannot make the backup", candidate);
    return false;
  }
  *error = "cannot make the backup: every backup name for " + backupName + " is taken";
  return false;
}

}  // namespace

SaveResult SavePackage(const std::string& path, std::string_view folder, std::string_view base,
                       std::string_view text, bool backup, PackageEncoding encoding) {
  SaveResult result;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;

  std::string tmp = std::string(folder) + "." + std::string(base) + ".csv.morvane-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    result.error = Errno("cannot write in the folder of", path);
    return result;
  }
  ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
  bool written = WritePackageText(fd, text, encoding) && ::fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    e = errno;
  }
  if (!written) {
    errno = e;
    result.error = Errno("cannot write", path);
    ::unlink(tmp.c_str());
    return result;
  }

  if (backup && exists) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (!MakeBackup(path, BackupName(folder, base, local), &result.backupPath, &result.error)) {
      ::unlink(tmp.c_str());
      return result;
    }
  }

  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    result.error = Errno("cannot replace", path);
    ::unlink(tmp.c_str());
    return result;
  }
  // Make the rename itself durable.
  std::string dir = folder.empty() ? std::string(".") : std::string(folder);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  result.ok = true;
  return result;
}

}  // namespace morvane
