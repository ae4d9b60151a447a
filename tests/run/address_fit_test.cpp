#include "run/address_fit.h"

#include <gtest/gtest.h>

#include "util/codepage.h"

namespace morvane {
namespace {

// A GBK package holds GBK's characters only, a UTF-16 or UTF-8 package any
// character; the first one beyond GBK is the misfit. The path is the picture
// folder's as it is written (a Windows form where one is mapped).
TEST(LocalAddressFit, AGbkPackageTakesGbkCharactersOnly) {
  using E = PackageEncoding;
  const std::vector<std::string> rows = {"\"http://h/a.jpg"};
  struct Case { E encoding; std::string folder, beyond; } cases[] = {
      {E::Gbk, "/home/店铺 € é/t描述图片/", ""},
      {E::Gbk, "/home/한국/t描述图片/", "한"},
      {E::Gbk, "Z:\\店铺\\🔥\\", "🔥"},
      {E::Gbk, "/home/กก한/", "ก"},
      {E::Utf16Le, "/home/한국🔥/t描述图片/", ""},
      {E::Utf8, "Z:\\한국🔥\\", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::optional<AddressMisfit> misfit = CheckLocalAddressFit(Utf8ToGbk(c.folder), rows, c.encoding);
    ASSERT_EQ(misfit.has_value(), !c.beyond.empty());
    if (misfit) {
      EXPECT_EQ(GbkToUtf8(misfit->beyondGbk), c.beyond);
    }
  }
  // Any package still refuses what would break its addresses.
  const std::optional<AddressMisfit> quote = CheckLocalAddressFit(Utf8ToGbk("/한/\"/"), rows, E::Utf16Le);
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->character, '"');
  EXPECT_TRUE(quote->beyondGbk.empty());
}

TEST(LocalAddressFit, TheMisfitBeyondGbkSaysWhatToDo) {
  const AddressMisfit misfit = *CheckLocalAddressFit(Utf8ToGbk("/home/한국/t描述图片/"), {}, PackageEncoding::Gbk);
  const std::string english = MisfitText(misfit, "/home/한국/t描述图片");
  EXPECT_EQ(english.rfind("the picture folder's path holds the character '한', which a GBK package cannot hold; ", 0), 0u)
      << english;
  EXPECT_NE(english.find("UTF-16"), std::string::npos);
  const std::string chinese = MisfitTextChinese(misfit, "/home/한국/t描述图片");
  EXPECT_EQ(chinese.rfind("图片文件夹的路径中含有“한”，GBK 编码的数据包不能保存这个字符。请把数据包移到", 0), 0u) << chinese;
  EXPECT_EQ(chinese.substr(chinese.size() - std::string("：/home/한국/t描述图片").size()), "：/home/한국/t描述图片");
}

}  // namespace
}  // namespace morvane
