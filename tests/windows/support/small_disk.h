// The Windows build's stand-in for tests/support/small_disk.h (found first on
// the Windows test programs' include path): wine gives a test no disk it can
// fill, so the tests that need one skip (SmallDisk::kAvailable).
#pragma once

#include <string>

namespace morvane::testing_support {

class SmallDisk {
 public:
  static constexpr bool kAvailable = false;
  const std::string& folder() const { return folder_; }
  void Fill(size_t) {}
  void Free() {}

 private:
  std::string folder_;
};

}  // namespace morvane::testing_support
