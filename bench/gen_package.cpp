// Writes a synthetic Taobao Assistant package (GBK, tab-separated, CR LF) for
// benchmarks and the demo: item lines whose descriptions use pictures in all
// the forms real packages hold, plus item links and main pictures.
//
//   gen_package --out FILE [--size-mb N | --items N] [--pictures N]
//               [--per-item N] [--base URL] [--seed N] [--words N]
//               [--emoji N] [--utf16]
//
// --per-item N  pictures in every item's description (four to eight, drawn
//             at random, without it).
// --words N   Chinese words in the paragraph after each picture (20): more
//             words make a package of mostly Chinese text.
// --emoji N   an emoji or a character of plane 2 after one word in N on
//             average, which GBK cannot hold (the GBK form then carries
//             GB18030's four-byte forms, as the program's text does).
// --utf16     write UTF-16LE with a byte-order mark, as Taobao Assistant
//             exports most packages. The content is the same as without it
//             for the same options; --size-mb counts the GBK form.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "package_generator.h"

namespace {

// GB18030 text to UTF-16LE, appended to `out`.
bool AppendUtf16(iconv_t cd, std::string_view text, std::string& out) {
  size_t at = out.size();
  out.resize(at + text.size() * 2 + 16);
  char* src = const_cast<char*>(text.data());
  size_t srcLeft = text.size();
  char* dst = out.data() + at;
  size_t dstLeft = out.size() - at;
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  out.resize(out.size() - dstLeft);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  morvane::bench::PackageShape shape;
  std::string path;
  bool utf16 = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) { std::cerr << "gen_package: " << a << " needs a value\n"; std::exit(2); }
      return argv[++i];
    };
    if (a == "--out") path = value();
    else if (a == "--size-mb") shape.sizeMb = std::atof(value().c_str());
    else if (a == "--items") shape.items = std::atol(value().c_str());
    else if (a == "--pictures") shape.pictures = std::atol(value().c_str());
    else if (a == "--per-item") shape.picturesPerItem = std::atoi(value().c_str());
    else if (a == "--base") shape.base = value();
    else if (a == "--seed") shape.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--words") shape.words = std::atoi(value().c_str());
    else if (a == "--emoji") shape.emoji = std::atoi(value().c_str());
    else if (a == "--utf16") utf16 = true;
    else { std::cerr << "gen_package: unknown option " << a << "\n"; return 2; }
  }
  if (path.empty() || (shape.sizeMb <= 0 && shape.items <= 0) || shape.pictures <= 0 || shape.picturesPerItem < 0 ||
      shape.words < 0 || shape.emoji < 0) {
    std::cerr << "usage: gen_package --out FILE [--size-mb N | --items N] [--pictures N] [--per-item N]\n"
                 "                   [--base URL] [--seed N] [--words N] [--emoji N] [--utf16]\n";
    return 2;
  }
  std::ofstream out(path, std::ios::binary);
  if (!out) { std::cerr << "gen_package: cannot write " << path << "\n"; return 1; }
  iconv_t toUtf16 = iconv_open("UTF-16LE", "GB18030");
  if (utf16 && toUtf16 == reinterpret_cast<iconv_t>(-1)) { std::cerr << "gen_package: iconv has no GB18030\n"; return 1; }
  if (utf16) out.write("\xFF\xFE", 2);
  std::string encoded;
  morvane::bench::GeneratePackage(shape, [&](std::string_view text) {
    std::string_view bytes = text;
    if (utf16) {
      encoded.clear();
      if (!AppendUtf16(toUtf16, text, encoded)) { std::cerr << "gen_package: cannot convert to UTF-16\n"; std::exit(1); }
      bytes = encoded;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  });
  return out ? 0 : 1;
}
