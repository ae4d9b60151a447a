// A fresh folder under the system's temporary folder, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "util/files.h"

namespace morvane::testing_support {

class TempDir {
 public:
  // Tries random names until create_directory makes a new folder; it returns false for one that
  // exists, so a taken name leads to another try. After 100 failures path_ stays empty.
  TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path made = base / ("morvane-test-" + std::to_string(random() % 1000000000u));
      if (std::filesystem::create_directory(made, ec)) {
        std::filesystem::permissions(made, std::filesystem::perms::owner_all, ec);
        // The slash at the end lets a file name be appended directly, as Write does.
        path_ = Utf8Path(made) + "/";
      }
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(FsPath(path_), ec);
  }
  // A copy would remove the same folder on destruction while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  std::string Write(const std::string& name, std::string_view bytes) const {
    std::string p = path_ + name;
    // Binary mode keeps the bytes as given, with no line-end translation on Windows.
    std::ofstream out(FsPath(p), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::string path_;
};

// The whole content of a file (empty when it cannot be read).
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace morvane::testing_support
