// Synthetic Taobao Assistant packages (GBK text, tab-separated, CR LF) for
// benchmarks, the demo and tests: item lines whose descriptions use pictures
// in all the forms real packages hold, plus item links and main pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace morvane::bench {

struct PackageShape {
  double sizeMb = 0;     // stop once the text reaches this size (MB), or
  long items = 0;        // write this many items
  long pictures = 1000;  // distinct picture names to draw from
  // Pictures in each item's description; 0: four to eight, drawn at random.
  int picturesPerItem = 0;
  std::string base = "http://127.0.0.1:18080/img/";
  uint64_t seed = 1;
  int words = 20;  // Chinese words in the paragraph after each picture
  int emoji = 0;   // one word in N is followed by a character beyond GBK; 0: none
};

// Hands the package text (GB18030 bytes: GBK plus four-byte forms) to
// `write` in pieces of about a megabyte. The same shape gives the same text.
void GeneratePackage(const PackageShape& shape, const std::function<void(std::string_view)>& write);

// The whole text at once, for small packages.
std::string GeneratePackageText(const PackageShape& shape);

}  // namespace morvane::bench
