#include "package/document.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morvane
