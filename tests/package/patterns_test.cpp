// The shipped extraction patterns against the forms real packages use.
#include "package/patterns.h"

#include <gtest/gtest.h>

#include "package/load.h"
#include "util/codepage.h"

namespace morvane {
namespace {

// The patterns file is parsed once, on the first call, and each test shares the result. The check
// inside the initializer is not fatal: a load error fails the test that called first, and later
// tests go on with whatever patterns came back.
const ExtractionPatterns& Shipped() {
  static const ExtractionPatterns patterns = [] {
    std::string error;
    auto p = ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, &error);
    EXPECT_TRUE(error.empty()) << error;
    return p;
  }();
  return patterns;
}

// Duplicates are removed in place after the extraction, so an expected list names a repeated row
// once.
std::vector<std::string> Rows(std::string_view text, bool assistant536 = false) {
  auto rows = ExtractRows(text, Shipped(), assistant536);
  RemoveDuplicateRows(rows);
  return rows;
}

using V = std::vector<std::string>;

TEST(ShippedPatterns, CompileWithACaptureGroup) {
  // An empty list has to stop the test here, since the comparison below would pass with 0 equal to
  // 0.
  ASSERT_FALSE(Shipped().empty());
  EXPECT_EQ(Shipped().usableCount(), Shipped().patterns().size());
}

TEST(ShippedPatterns, AttributeForms) {
  struct Case { const char* html; V rows; } cases[] = {
      {R"h(<IMG src=""http://h/a.jpg"">)h", {"\"http://h/a.jpg"}},              // CSV-doubled quotes
      {R"h(<img src="http://h/a.jpg">)h", {"\"http://h/a.jpg"}},
      {R"h(<img SRC='https://h/a.png'>)h", {"'https://h/a.png"}},
      {R"h(<img src=http://h/a.gif border=0>)h", {"=http://h/a.gif"}},
      {R"h(<img src=http://h/a.gif>)h", {"=http://h/a.gif"}},
      {R"h(<img src = "http://h/a.jpg">)h", {"\"http://h/a.jpg"}},
      {R"h(<TABLE BACKGROUND=""http://h/b.png"">)h", {"\"http://h/b.png"}},
      {R"h(<img data-src="//cdn.h/x.jpg?w=1&h=2">)h", {"\"//cdn.h/x.jpg?w=1&h=2"}},
      {R"h(<img src="HTTP://H/UPPER.JPG">)h", {"\"HTTP://H/UPPER.JPG"}},
      {"<img src=\"http://h/\xD6\xD0\xCE\xC4.jpg\">", {"\"http://h/\xD6\xD0\xCE\xC4.jpg"}},  // GBK path
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.html), c.rows) << c.html;
}

TEST(ShippedPatterns, CssUrlAndImgElement) {
  struct Case { const char* html; V rows; } cases[] = {
      {R"h(<DIV style=""background:url(http://h/c.gif) no-repeat"">)h", {"(http://h/c.gif"}},
      {R"h(<div style="background-image: url('//h/c.jpg')">)h", {"'//h/c.jpg"}},
      {R"h(<div style="background:url(""http://h/c.jpg"")">)h", {"\"http://h/c.jpg"}},
      {R"h(<img>http://h/d.jpg</img>)h", {">http://h/d.jpg"}},
      {R"h(<IMG>https://h/d.jpg</IMG>)h", {">https://h/d.jpg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.html), c.rows) << c.html;
}

TEST(ShippedPatterns, ListsInDocumentOrder) {
  // The rows follow their place in the text, although the three addresses have different forms.
  // The expected list needs its parentheses because the macro would otherwise split it at the
  // commas.
  EXPECT_EQ(Rows(R"h(<img src="http://h/1.jpg"><img>http://h/2.jpg</img><div style="background:url(http://h/3.jpg)">)h"),
            (V{"\"http://h/1.jpg", ">http://h/2.jpg", "(http://h/3.jpg"}));
}

TEST(ShippedPatterns, NeverListsLinksMainPicturesOrLocalAddresses) {
  const char* nothing[] = {
      R"h(<A href=""http://item.taobao.com/item.htm?id=1"">x</A>)h",
      R"h(<a href="http://h/a.jpg">x</a>)h",
      R"h("6b18d95d:1:0:|http://h/main/6b18d95d.jpg;")h",
      R"h(<IMG src=""FILE:///home/u/shop描述图片/0123456789abcdef.jpg"">)h",
      R"h(<img src="file:///C:/x.jpg">)h",
      R"h(<img>/home/u/shop描述图片/0123456789abcdef.jpg</img>)h",
      R"h(<img src="/local/a.jpg"><img src="data:image/png;base64,AAAA">)h",
  };
  for (const char* html : nothing) EXPECT_EQ(Rows(html), V{}) << html;
}

TEST(ShippedPatterns, EscapedSlashesOfAssistant536Text) {
  // The row holds plain slashes, and the backslash before the closing quote is not part of it.
  EXPECT_EQ(Rows(R"h(<img src=\"http:\/\/h\/a.jpg\">)h", true), (V{"\"http://h/a.jpg"}));
}

TEST(ExtractionPatterns, FileFormat) {
  // Comment and blank lines are dropped, which leaves three of the five lines. A pattern that does
  // not compile keeps its place, here index 1, but is not counted as usable; neither is one
  // without a capture group.
  auto p = ExtractionPatterns::FromText("# comment\r\n\r\nsrc=(\"[^\"]+)\r\n(broken\nno group\n");
  ASSERT_EQ(p.patterns().size(), 3u);
  EXPECT_EQ(p.usableCount(), 1u);
  EXPECT_FALSE(p.patterns()[1].ok());
  std::string error;
  ExtractionPatterns::FromFile("/nonexistent/patterns.txt", &error);
  EXPECT_NE(error.find("/nonexistent/patterns.txt"), std::string::npos);
}

}  // namespace
}  // namespace morvane
