#include "package/document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(PackageDocument, SubstitutesEveryCompleteOccurrence) {
  const std::string text = R"(<img src=""http://h/a.jpg""><p><img src=""http://h/a.jpg""></p><img>http://h/b.jpg</img>)";
  PackageDocument doc(text, {"\"http://h/a.jpg", ">http://h/b.jpg"});
  EXPECT_EQ(doc.occurrenceCount(0), 2u);
  EXPECT_EQ(doc.Substitute(0, "\"FILE:///d/x.jpg"), 2u);
  EXPECT_EQ(doc.Substitute(1, ">/d/y.jpg"), 1u);
  EXPECT_EQ(doc.Materialize(),
            R"(<img src=""FILE:///d/x.jpg""><p><img src=""FILE:///d/x.jpg""></p><img>/d/y.jpg</img>)");
}

TEST(PackageDocument, APrefixAddressNeverTouchesTheLongerOne) {
  const std::string text = R"(src=""http://h/a.jpg_430x430q90.jpg"" src=""http://h/a.jpg"" src=""http://h/a.jpg?x=1"")";
  PackageDocument doc(text, {"\"http://h/a.jpg", "\"http://h/a.jpg_430x430q90.jpg"});
  EXPECT_EQ(doc.Substitute(0, "\"L1"), 1u);
  EXPECT_EQ(doc.Substitute(1, "\"L2"), 1u);
  EXPECT_EQ(doc.Materialize(), R"(src=""L2"" src=""L1"" src=""http://h/a.jpg?x=1"")");
}

TEST(PackageDocument, OverlappingRowsFirstSubstitutionWins) {
  // The second row stands inside the first one's query string.
  const std::string text = R"(src=""http://h/?u=http://g/a.jpg"")";
  {
    PackageDocument doc(text, {"\"http://h/?u=http://g/a.jpg", "=http://g/a.jpg"});
    doc.Substitute(0, "\"L");
    EXPECT_EQ(doc.Substitute(1, "=M"), 0u);
    EXPECT_EQ(doc.Materialize(), R"(src=""L"")");
  }
  {
    PackageDocument doc(text, {"\"http://h/?u=http://g/a.jpg", "=http://g/a.jpg"});
    EXPECT_EQ(doc.Substitute(1, "=M"), 1u);
    EXPECT_EQ(doc.Substitute(0, "\"L"), 0u);
    EXPECT_EQ(doc.Materialize(), R"(src=""http://h/?u=M"")");
  }
}

TEST(PackageDocument, HonoursCharacterBoundariesAndTextEnd) {
  // 81 22 is one GBK character whose trail byte is a quotation mark.
  const std::string text = "\x81\"http://h/a.jpg\" \"http://h/a.jpg";
  PackageDocument doc(text, {"\"http://h/a.jpg"});
  EXPECT_EQ(doc.occurrenceCount(0), 1u);
  doc.Substitute(0, "\"L");
  EXPECT_EQ(doc.Materialize(), "\x81\"http://h/a.jpg\" \"L");
}

TEST(PackageDocument, FourByteCharactersStayWhole) {
  // U+1F525 (94 39 E6 37) in an address and around it, and U+20000.
  const std::string fire = "\x94\x39\xE6\x37", plane2 = "\x95\x32\x82\x36";
  const std::string text = fire + "<img src=\"\"http://h/" + fire + ".jpg\"\">" + plane2 + "<img src=\"\"http://h/" +
                           fire + ".jpg\"\">" + fire;
  PackageDocument doc(text, {"\"http://h/" + fire + ".jpg"});
  EXPECT_EQ(doc.occurrenceCount(0), 2u);
  doc.Substitute(0, "\"FILE:///d/" + plane2 + ".jpg");
  EXPECT_EQ(doc.Materialize(), fire + "<img src=\"\"FILE:///d/" + plane2 + ".jpg\"\">" + plane2 + "<img src=\"\"FILE:///d/" +
                                   plane2 + ".jpg\"\">" + fire);
}

TEST(PackageDocument, RemovalAndUntouchedRows) {
  const std::string text = "url(http://h/c.gif) <img>http://h/d.jpg</img>";
  PackageDocument doc(text, {"(http://h/c.gif", ">http://h/d.jpg", "\"http://h/none.jpg"});
  EXPECT_EQ(doc.occurrenceCount(2), 0u);
  doc.Substitute(1, ">");
  EXPECT_EQ(doc.Materialize(), "url(http://h/c.gif) <img></img>");
  EXPECT_EQ(doc.substitutions(), 1u);
}

TEST(PackageDocument, EscapedSlashesAreSubstitutedWhereTheyStand) {
  // Assistant 5.36 cells hold addresses as http:\/\/...; the row was listed
  // without the backslashes.
  const std::string text = R"(src=\"http:\/\/h\/a.jpg\" src="http://h/a.jpg" src=\"http:\/\/h\/a.jpg_1.jpg\")";
  PackageDocument plain(text, {"\"http://h/a.jpg"});
  EXPECT_EQ(plain.occurrenceCount(0), 1u);  // without the option only the plain form
  PackageDocument doc(text, {"\"http://h/a.jpg"}, true);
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
    PackageDocument doc(TextBuffer(std::string_view(text)), rows);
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
  PackageDocument doc(std::move(block), {"\"http://h/a.jpg", "\"http://h/b.jpg"});
  doc.Substitute(0, "\"" + std::string(1000, 'A'));
  doc.Substitute(1, "\"B");
  const std::string expected = doc.Materialize();
  EXPECT_EQ(doc.TakeMaterialized().view(), expected);
  EXPECT_EQ(doc.rowCount(), 0u);
}

// Rows that start in a few ways are found through a filter that looks at
// many positions at once; rows that start in many ways, or a row of one
// byte, are found byte by byte. Both find the same occurrences, whatever
// the case, the GBK characters around them and the escaped forms.
TEST(PackageDocument, FilteredAndByteByByteSearchesFindTheSameOccurrences) {
  std::mt19937 random(1216);
  const std::vector<std::string> starts = {"\"http://h/", ">http://h/", "(HTTP://h/", "=//h/", "\"Http://h/"};
  const std::vector<std::string> fillers = {"x", "\x81\"", "\x81>", "\xB0\xA1", " ", "\"\"", "\\", "HTTP", "http"};
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> rows;
    for (size_t r = 0; r < 8; ++r) rows.push_back(starts[random() % starts.size()] + std::to_string(random() % 5) + ".jpg");
    std::string text;
    for (int i = 0; i < 40; ++i) {
      text += fillers[random() % fillers.size()];
      if (random() % 2) {
        const std::string& row = rows[random() % rows.size()];
        std::string escapedRow;
        for (char c : row) escapedRow += c == '/' ? std::string("\\/") : std::string(1, c);
        text += random() % 4 == 0 ? escapedRow : row;
        text += random() % 3 == 0 ? "\\\"" : "\"";
      }
    }
    // Rows never in the text, whose many first bytes turn the filter off.
    std::vector<std::string> manyStarts = rows;
    for (char c = 'A'; c <= 'R'; ++c) manyStarts.push_back(std::string(1, c) + "#never#");
    std::vector<std::string> oneByte = rows;
    oneByte.push_back("~");
    for (bool escaped : {false, true}) {
      PackageDocument filtered(text, rows, escaped), many(text, manyStarts, escaped), single(text, oneByte, escaped);
      for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(filtered.occurrenceCount(r), many.occurrenceCount(r)) << "round " << round << " row " << r;
        ASSERT_EQ(filtered.occurrenceCount(r), single.occurrenceCount(r)) << "round " << round << " row " << r;
        const std::string to = "\"L" + std::to_string(r);
        filtered.Substitute(r, to);
        many.Substitute(r, to);
        single.Substitute(r, to);
      }
      ASSERT_EQ(filtered.Materialize(), many.Materialize()) << "round " << round;
      ASSERT_EQ(filtered.Materialize(), single.Materialize()) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace morvane
