// Listing the pictures of a package by every road the program has: the plain
// scan (every pattern at every byte), the scan that runs the patterns only
// where their literals stand, and the load that keeps no text and reads the
// file through a small window. All must list the same rows in the same order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/load.h"
#include "package/package_file.h"
#include "package_generator.h"
#include "support/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;
using V = std::vector<std::string>;

constexpr PackageEncoding kEncodings[] = {PackageEncoding::Gbk, PackageEncoding::Utf16Le, PackageEncoding::Utf8};

const char* Named(PackageEncoding encoding) {
  return encoding == PackageEncoding::Gbk ? " GBK" : encoding == PackageEncoding::Utf8 ? " UTF-8" : " UTF-16";
}

ExtractionPatterns Shipped(bool prefilter) {
  std::string error;
  ExtractionPatterns p = ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, &error);
  EXPECT_TRUE(error.empty()) << error;
  p.SetPrefilter(prefilter);
  return p;
}

struct Listed {
  LoadResult result;
  V rows;
  V log;  // without time stamps
  bool textKept = false;
};

Listed Load(const std::string& path, const ExtractionPatterns& patterns, bool keepText, size_t window = 1 << 20) {
  Listed l;
  PackageState state;
  state.packagePath = path;
  OperationLog log;
  l.result = LoadPackage(state, patterns, log, {.between = {}, .keepText = keepText, .windowBytes = window});
  l.rows = state.workList;
  for (const auto& line : log.Lines()) l.log.push_back(line.substr(line.find("  ")));
  l.textKept = !state.packageText.empty();
  return l;
}

// The plain scan of the whole text against every other road.
void ExpectSameListing(const std::string& path, const ExtractionPatterns& plain, const ExtractionPatterns& prefiltered) {
  const Listed reference = Load(path, plain, true);
  ASSERT_EQ(reference.result.status, LoadStatus::Loaded);
  EXPECT_FALSE(reference.rows.empty());
  for (const ExtractionPatterns* patterns : {&plain, &prefiltered}) {
    for (bool keepText : {true, false}) {
      for (size_t window : {size_t{1} << 20, size_t{300}}) {
        if (keepText && window != (size_t{1} << 20)) continue;
        SCOPED_TRACE(std::string(patterns->prefilter() ? "prefiltered" : "plain") + (keepText ? ", whole text" : ", window ") +
                     (keepText ? "" : std::to_string(window)));
        const Listed l = Load(path, *patterns, keepText, window);
        EXPECT_EQ(l.result.status, LoadStatus::Loaded);
        EXPECT_EQ(l.rows, reference.rows);
        EXPECT_EQ(l.result.invalid, reference.result.invalid);
        EXPECT_EQ(l.result.hint, reference.result.hint);
        EXPECT_EQ(l.log, reference.log);
        EXPECT_EQ(l.textKept, keepText);
      }
    }
  }
}

TEST(Listing, GeneratedPackagesListTheSameRowsByEveryRoad) {
  const ExtractionPatterns plain = Shipped(false), prefiltered = Shipped(true);
  ASSERT_FALSE(prefiltered.patterns().front().literals().empty());
  TempDir dir;
  struct Case { long items; int perItem; int words; int emoji; uint64_t seed; } cases[] = {
      {40, 0, 5, 0, 1}, {25, 10, 60, 3, 2}, {12, 3, 400, 16, 3}, {60, 0, 0, 2, 4},
  };
  for (const Case& c : cases) {
    bench::PackageShape shape;
    shape.items = c.items;
    shape.pictures = c.items * 3;
    shape.picturesPerItem = c.perItem;
    shape.words = c.words;
    shape.emoji = c.emoji;
    shape.seed = c.seed;
    const std::string text = bench::GeneratePackageText(shape);
    for (PackageEncoding encoding : kEncodings) {
      SCOPED_TRACE("seed " + std::to_string(c.seed) + Named(encoding));
      const std::string path = dir.Write("p" + std::to_string(c.seed) + ".csv", EncodePackageText(text, encoding));
      ExpectSameListing(path, plain, prefiltered);
      // Every occurrence, in order, not only the distinct ones.
      EXPECT_EQ(ExtractRows(text, prefiltered, false), ExtractRows(text, plain, false));
    }
  }
}

TEST(Listing, TextsThatTestTheWindowListTheSameRowsByEveryRoad) {
  const ExtractionPatterns plain = Shipped(false), prefiltered = Shipped(true);
  TempDir dir;
  const std::string header = "version 1.00\r\ntitle\tdescription\r\n";
  const std::string longAddress = "http://h/" + std::string(2000, 'a') + ".jpg";
  const std::string fire = "\x94\x39\xE6\x37";  // a four-byte form
  const std::vector<std::string> bodies = {
      // Quotation mark, space, http: fixed in any case once the exact form stands somewhere.
      "<img src=\"\" http://h/1.jpg\"\"><img src=\"\" HTTP://h/2.jpg\"\">",
      // ... and only then: the first one seen is not the exact form.
      "<img src=\"\" HTTP://h/1.jpg\"\"><img src=\"\" http://h/2.jpg\"\">",
      "<img src=\"\" HTTP://h/1.jpg\"\"><img src='http://h/2.jpg'>",
      // _.webp goes (any case) at the end of an address only.
      "<img src='http://h/a.jpg_.WEBP'><img src='http://h/b.jpg\x81_.webp'><img src='http://h/c_.webp_.webp.jpg'>",
      "<img sr_.webpc='http://h/d.jpg'><img src='http://h/e_.webp'>",
      "<p>" + std::string(300, 'z') + "photo_.webp src='http://h/e.jpg_.webp' url(//h/f.png_.WEBP)</p>",
      // A match longer than the window, and characters of every length around addresses.
      "<img src='" + longAddress + "'>" + fire + "<img src='http://h/" + fire + ".jpg'>\xB0\xA1url(//h/f.png)",
      "<img>http://h/g.jpg</img><TABLE background=\"\"//h/h.jpg\"\"><img src=\\\"http:\\/\\/h\\/i.jpg\\\">",
  };
  for (size_t i = 0; i < bodies.size(); ++i) {
    std::string text = header;
    // The same body at many offsets from the window's edges.
    for (int k = 0; k < 40; ++k) text += std::string(static_cast<size_t>(k), 'x') + bodies[i] + "\xD6\xD0\r\n";
    for (PackageEncoding encoding : kEncodings) {
      SCOPED_TRACE("body " + std::to_string(i) + Named(encoding));
      const std::string path = dir.Write("t.csv", EncodePackageText(text, encoding, encoding == PackageEncoding::Utf16Le ? "x" : ""));
      ExpectSameListing(path, plain, prefiltered);
    }
  }
}

TEST(Listing, OtherPatternsListTheSameRowsByEveryRoad) {
  // Patterns that look behind their start, run at every byte, or come two
  // in a file (each one's rows in turn); UTF-16 is converted only around
  // the literals for a single pattern whose matches begin with them.
  const char* sets[] = {
      R"((?<=<img\x20)src=(["'][^"'>]+))",
      R"(\bsrc\s*=\s*(["'][^"'>]+))",
      R"((?<=[\s"])(?:src|background)=(["']{1,2}[^"'>]+))",
      R"(([("'][^"'()<>]+\.(?:jpg|png)))",
      "url\\((//[^)]+)\n<img(>[^<]+)</img>\n(?:data-)?src=(['\"][^'\">]+)",
  };
  TempDir dir;
  bench::PackageShape shape;
  shape.items = 30;
  shape.pictures = 60;
  shape.words = 30;
  shape.emoji = 4;
  const std::string text = bench::GeneratePackageText(shape) + "<img src='http://h/end.jpg'>";
  for (const char* set : sets) {
    ExtractionPatterns plain = ExtractionPatterns::FromText(set), prefiltered = ExtractionPatterns::FromText(set);
    plain.SetPrefilter(false);
    ASSERT_GT(prefiltered.usableCount(), 0u) << set;
    for (PackageEncoding encoding : kEncodings) {
      SCOPED_TRACE(std::string(set) + Named(encoding));
      ExpectSameListing(dir.Write("o.csv", EncodePackageText(text, encoding)), plain, prefiltered);
    }
  }
}

TEST(Listing, ALoadWithoutItsTextRefusesWhatTheWholeLoadRefuses) {
  const ExtractionPatterns patterns = Shipped(true);
  TempDir dir;
  const std::string picture = "<img src='http://h/a.jpg'>";
  struct Case { std::string bytes; LoadStatus status; LoadProblem problem; } cases[] = {
      {"version 1.00\r\n" + picture + std::string(5000, 'y') + std::string(1, '\0') + "z", LoadStatus::Refused,
       LoadProblem::ZeroBytes},
      {EncodePackageText(picture + std::string(3000, 'y'), PackageEncoding::Utf16Le) + std::string(2, '\0') + "z\0",
       LoadStatus::Refused, LoadProblem::NulInUtf16},
      {EncodePackageText(picture + std::string(3000, 'y'), PackageEncoding::Utf8) + std::string(1, '\0') + "z",
       LoadStatus::Refused, LoadProblem::ZeroBytes},
      {"", LoadStatus::Refused, LoadProblem::Empty},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("r.csv", c.bytes);
    for (size_t window : {size_t{300}, size_t{1} << 20}) {
      const Listed l = Load(path, patterns, false, window);
      EXPECT_EQ(l.result.status, c.status);
      EXPECT_EQ(l.result.problem, c.problem);
      EXPECT_TRUE(l.rows.empty());
      EXPECT_EQ(l.log, Load(path, patterns, true).log);
    }
  }
  // A package without pictures says why, as the whole load does.
  const std::string none = dir.Write("n.csv", "just some text\r\n");
  EXPECT_EQ(Load(none, patterns, false, 300).result.hint, NoPicturesHint::NotAPackage);
}

}  // namespace
}  // namespace morvane
