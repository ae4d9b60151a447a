#include "package/document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "package/load.h"
#include "util/text.h"
#include "package_generator.h"

namespace morvane {
namespace {

const ExtractionPatterns& Shipped() {
  static const ExtractionPatterns patterns = [] {
    std::string error;
    return ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, &error);
  }();
  return patterns;
}

TEST(PackageDocument, SubstitutesEveryPlaceFound) {
  const std::string text = R"(<img src=""http://h/a.jpg""><p><img src=""http://h/a.jpg""></p><img>http://h/b.jpg</img>)";
  PackageDocument doc(text, {"\"http://h/a.jpg", ">http://h/b.jpg"}, Shipped());
  EXPECT_EQ(doc.occurrenceCount(0), 2u);
  EXPECT_EQ(doc.Substitute(0, "\"FILE:///d/x.jpg"), 2u);
  EXPECT_EQ(doc.Substitute(1, ">/d/y.jpg"), 1u);
  EXPECT_EQ(doc.Materialize(),
            R"(<img src=""FILE:///d/x.jpg""><p><img src=""FILE:///d/x.jpg""></p><img>/d/y.jpg</img>)");
}

// The same address as a hyperlink target, in another column or as plain
// text is not a picture the patterns found: it stays byte for byte.
TEST(PackageDocument, OnlyThePlacesFoundChange) {
  const std::string text =
      "\"t\"\t\"<A href=\"\"http://h/a.jpg\"\"><IMG src=\"\"http://h/a.jpg\"\"></A> http://h/a.jpg\"\t\"http://h/a.jpg\"\r\n";
  PackageDocument doc(text, {"\"http://h/a.jpg"}, Shipped());
  EXPECT_EQ(doc.Substitute(0, "\"FILE:///d/x.jpg"), 1u);
  EXPECT_EQ(doc.Materialize(),
            "\"t\"\t\"<A href=\"\"http://h/a.jpg\"\"><IMG src=\"\"FILE:///d/x.jpg\"\"></A> http://h/a.jpg\"\t\"http://h/a.jpg\"\r\n");
}

TEST(PackageDocument, APrefixAddressNeverTouchesTheLongerOne) {
  const std::string text = R"(src=""http://h/a.jpg_430x430q90.jpg"" src=""http://h/a.jpg"" src=""http://h/a.jpg?x=1"")";
  PackageDocument doc(text, {"\"http://h/a.jpg", "\"http://h/a.jpg_430x430q90.jpg"}, Shipped());
  EXPECT_EQ(doc.Substitute(0, "\"L1"), 1u);
  EXPECT_EQ(doc.Substitute(1, "\"L2"), 1u);
  EXPECT_EQ(doc.Materialize(), R"(src=""L2"" src=""L1"" src=""http://h/a.jpg?x=1"")");
}

TEST(PackageDocument, FourByteCharactersStayWhole) {
  // U+1F525 (94 39 E6 37) in an address and around it, and U+20000.
  const std::string fire = "\x94\x39\xE6\x37", plane2 = "\x95\x32\x82\x36";
  const std::string text = fire + "<img src=\"\"http://h/" + fire + ".jpg\"\">" + plane2 + "<img src=\"\"http://h/" +
                           fire + ".jpg\"\">" + fire;
  PackageDocument doc(text, {"\"http://h/" + fire + ".jpg"}, Shipped());
  EXPECT_EQ(doc.occurrenceCount(0), 2u);
  doc.Substitute(0, "\"FILE:///d/" + plane2 + ".jpg");
  EXPECT_EQ(doc.Materialize(), fire + "<img src=\"\"FILE:///d/" + plane2 + ".jpg\"\">" + plane2 + "<img src=\"\"FILE:///d/" +
                                   plane2 + ".jpg\"\">" + fire);
}

TEST(PackageDocument, RemovalAndUntouchedRows) {
  const std::string text = "url(http://h/c.gif) <img>http://h/d.jpg</img>";
  PackageDocument doc(text, {"(http://h/c.gif", ">http://h/d.jpg", "\"http://h/none.jpg"}, Shipped());
  EXPECT_EQ(doc.occurrenceCount(2), 0u);
  doc.Substitute(1, ">");
  EXPECT_EQ(doc.Materialize(), "url(http://h/c.gif) <img></img>");
  EXPECT_EQ(doc.substitutions(), 1u);
  std::vector<size_t> removedAt;
  EXPECT_EQ(doc.TakeMaterialized(&removedAt).view(), "url(http://h/c.gif) <img></img>");
  EXPECT_EQ(removedAt, std::vector<size_t>{24});
}

TEST(PackageDocument, EscapedSlashesAreSubstitutedWhereTheyStand) {
  // Assistant 5.36 cells hold addresses as http:\/\/...; the row was listed
  // without the backslashes.
  const std::string text = R"(src=\"http:\/\/h\/a.jpg\" src="http://h/a.jpg" src=\"http:\/\/h\/a.jpg_1.jpg\")";
  PackageDocument plain(text, {"\"http://h/a.jpg"}, Shipped());
  EXPECT_EQ(plain.occurrenceCount(0), 1u);  // without the option only the plain form
  PackageDocument doc(text, {"\"http://h/a.jpg"}, Shipped(), true);
  EXPECT_EQ(doc.Substitute(0, "\"FILE:///d/x.jpg"), 2u);
  EXPECT_EQ(doc.Materialize(),
            R"(src=\"FILE:\/\/\/d\/x.jpg\" src="FILE:///d/x.jpg" src=\"http:\/\/h\/a.jpg_1.jpg\")");
}

// The text made in the document's own buffer is the text Materialize makes,
// whatever mix of longer, shorter and untouched rows it holds, with new
// texts that grow or shrink it at the start, the end and next to each other.
TEST(PackageDocument, MadeInItsOwnBufferItIsTheSameText) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    const size_t rowCount = 1 + random() % 12;
    std::vector<std::string> rows;
    for (size_t r = 0; r < rowCount; ++r) rows.push_back("\"http://h/" + std::to_string(r) + std::string(random() % 40, 'p') + ".jpg");
    std::string text;
    const size_t pieces = random() % 30;
    for (size_t i = 0; i < pieces; ++i) {
      if (random() % 3 == 0) text += std::string(random() % 20, 'x') + " ";
      text += "<img src=\"" + rows[random() % rowCount] + "\"\">";
    }
    PackageDocument doc(TextBuffer(std::string_view(text)), rows, Shipped());
    for (size_t r = 0; r < rowCount; ++r) {
      switch (random() % 4) {
        case 0: break;  // untouched
        case 1: doc.Substitute(r, "\""); break;  // removed
        default: doc.Substitute(r, "\"FILE:///d/" + std::string(random() % 120, 'n') + ".jpg"); break;
      }
    }
    PackageDocument copy = doc;
    const std::string expected = doc.Materialize();
    TextBuffer made = copy.TakeMaterialized();
    ASSERT_EQ(made.view(), expected) << "round " << round;
  }
  // A block-backed text that grows past its room.
  const std::string text = "<img src=\"\"http://h/a.jpg\"\"> <img src=\"\"http://h/b.jpg\"\">";
  TextBuffer block = TextBuffer::WithCapacity(text.size());
  text.copy(block.data(), text.size());
  block.SetSize(text.size());
  PackageDocument doc(std::move(block), {"\"http://h/a.jpg", "\"http://h/b.jpg"}, Shipped());
  doc.Substitute(0, "\"" + std::string(1000, 'A'));
  doc.Substitute(1, "\"B");
  const std::string expected = doc.Materialize();
  EXPECT_EQ(doc.TakeMaterialized().view(), expected);
  EXPECT_EQ(doc.rowCount(), 0u);
}

// On ordinary packages the places found are every place where a listed
// address stands whole: nothing that a text-wide substitution rewrote is
// left behind.
TEST(PackageDocument, OnOrdinaryPackagesEveryWholeOccurrenceIsFound) {
  for (uint64_t seed : {1, 2, 3}) {
    bench::PackageShape shape;
    shape.items = 60;
    shape.pictures = 40;
    shape.seed = seed;
    shape.emoji = 7;
    // As loaded: the CDN's "_.webp" gone from the ends of the addresses.
    const std::string text = ReplaceAll(bench::GeneratePackageText(shape), "_.webp", "");
    const std::vector<std::string> rows = ExtractDistinctRows(text, Shipped(), false);
    ASSERT_FALSE(rows.empty());
    PackageDocument doc(text, rows, Shipped());
    auto endsAddress = [](char c) { return std::string_view("\"'<>) \t\r\n").find(c) != std::string_view::npos; };
    for (size_t r = 0; r < rows.size(); ++r) {
      size_t whole = 0;
      for (size_t p = text.find(rows[r]); p != std::string::npos; p = text.find(rows[r], p + 1)) {
        const size_t end = p + rows[r].size();
        if (end == text.size() || endsAddress(text[end])) ++whole;
      }
      EXPECT_EQ(doc.occurrenceCount(r), whole) << "seed " << seed << " row " << rows[r];
    }
  }
}

}  // namespace
}  // namespace morvane
