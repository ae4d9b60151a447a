// A disk that the test fills up, for the runs that meet a full disk.
//
// Where the test may mount a file system (as root, on a system that lets
// it), it is a tmpfs of 1 MB of its own: Fill() takes its last free byte, so
// that storing a file in it fails with ENOSPC, and Free() gives the space
// back. Elsewhere the folder is an ordinary one and the process's file-size
// limit stands in for the full disk: Fill(limit) lets no file the process
// writes grow beyond `limit` bytes (EFBIG, with SIGXFSZ ignored), and Free()
// lifts the limit. Tests therefore write what is to find the disk full in
// files larger than the limit they give, and keep every other file below it
// (what the test prints meanwhile into a larger file is lost, not fatal).
// MORVANE_TEST_NO_MOUNT=1 takes the second way even where the first works.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "util/files.h"

namespace morvane::testing_support {

class SmallDisk {
 public:
  static constexpr bool kAvailable = true;
  SmallDisk() {
    folder_ = dir_.path() + "disk/";
    std::filesystem::create_directory(folder_);
    const char* noMount = std::getenv("MORVANE_TEST_NO_MOUNT");
    if (!(noMount && *noMount == '1'))
      mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
  }
  ~SmallDisk() {
    Free();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // The disk's folder, ending in a separator.
  const std::string& folder() const { return folder_; }
  bool mounted() const { return mounted_; }
  // What a write into the full disk fails with.
  int errorNumber() const { return mounted_ ? ENOSPC : EFBIG; }

  void Fill(size_t limit) {
    if (mounted_) {
      const std::string filler = folder_ + ".filler";
      UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      const std::string block(4096, 'f');
      while (fd && ::write(fd.get(), block.data(), block.size()) > 0) {
      }
      return;
    }
    if (!limited_) {
      ::getrlimit(RLIMIT_FSIZE, &before_);
      previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
      limited_ = true;
    }
    rlimit limited = before_;
    limited.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }

  void Free() {
    if (mounted_) {
      ::unlink((folder_ + ".filler").c_str());
      return;
    }
    if (!limited_) return;
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previousHandler_);
    limited_ = false;
  }

 private:
  TempDir dir_;
  std::string folder_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit before_{};
  sighandler_t previousHandler_ = SIG_DFL;
};

}  // namespace morvane::testing_support
