/*
 * Saves a file by filling a temporary one beside the target, flushing it and renaming it over the
 * target, so the old content stays in place until the new is complete.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvane {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view data, std::string* error) {
  std::string tmp = path + ".tmp-XXXXXX";
  // Fills in the X characters inside tmp itself, so the later rename and unlink use the real name.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0644);
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    if (error) *error = "cannot write " + path + ": " + std::strerror(e);
  }
  return ok;
}

}  // namespace morvane
