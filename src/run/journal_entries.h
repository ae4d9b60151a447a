// The entries of a run journal: what earlier runs finished.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace morvane {

// A picture stored in the picture folder (local mode).
struct StoredPicture {
  std::string address;   // the row's address (GBK)
  std::string fileName;  // the stored file's name in the picture folder
  uint64_t size = 0;
  std::string digest;    // SHA-256 of the bytes, 32 bytes
  bool earlier = false;  // recorded by an earlier run
};

// What changes the copy an upload stores in the image space.
struct UploadParameters {
  std::string folderId;
  int maxWidth = 0;  // 620 for an address between <img> and </img>, 0 otherwise
  std::string isPublic;
  std::string watermark;
  auto operator<=>(const UploadParameters&) const = default;
};

// What a finished upload came to, and how far its protection is known.
enum class UploadVerdict : int {
  NotChecked = 0,  // the run did not check protection
  Passed = 1,      // checked: not protected
  Protected = 2,   // checked: protected (removed from the package)
  Unknown = 3,     // the check gave no answer
};

struct UploadedPicture {
  std::string address;    // the row's address (GBK)
  std::string digest;     // SHA-256 of the bytes uploaded, 32 bytes
  UploadParameters parameters;
  std::string answered;   // the image-space address (GBK)
  UploadVerdict verdict = UploadVerdict::NotChecked;
  bool earlier = false;   // recorded by an earlier run
};

}  // namespace morvane
