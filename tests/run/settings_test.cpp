/*
 * Checks how the options page is loaded from and saved to an ini file, using real files in a
 * temporary folder. Saved pages are compared as raw bytes, as the page loaded again, or both, so
 * that a mistake shared by writer and reader still shows in the bytes. Refused saves are checked
 * for their message and for what they leave in the file. The last test works on the ini container
 * in memory, without a file.
 */
#include "run/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "util/codepage.h"

namespace morvane {
namespace {

using testing_support::TempDir;

const std::string kTrue = "\xD5\xE6", kFalse = "\xBC\xD9";  // 真, 假 in GBK

// Reads in binary so that \r\n arrives as two characters even where text mode translates line
// ends. A file that cannot be opened gives an empty string, not an error.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LoadSettings, DefaultsWithoutAFile) {
  TempDir dir;
  SettingsPage s = LoadSettings(dir.path() + "options/options.ini");
  EXPECT_EQ(s.failurePolicy, FailurePolicy::Retry);
  EXPECT_FALSE(s.autoBackup);
  EXPECT_EQ(s.hyperlinkMode, HyperlinkMode::Leave);
  EXPECT_EQ(s.replacementLink, "");
  EXPECT_FALSE(s.clearMainImageLinks);
  EXPECT_FALSE(s.clearImageAlt);
}

TEST(LoadSettings, ValuesAsStored) {
  TempDir dir;
  // An empty optional stands for a stored number that maps to no choice. That differs from having
  // no file, where the policy is Retry: fall=7 gives no policy at all. The third row also varies
  // case and spacing and still expects its values to be found. In the second row backups=0 reads
  // as true.
  struct Case { std::string ini; std::optional<FailurePolicy> policy; bool backup; std::optional<HyperlinkMode> links; } cases[] = {
      {"[DL_PIC]\r\nfall=1\r\nqcl=2\r\n[PR_INFO]\r\nbackups=" + kTrue + "\r\n", FailurePolicy::Keep, true, HyperlinkMode::Remove},
      {"[DL_PIC]\r\nfall=2\r\nqcl=3\r\n[PR_INFO]\r\nbackups=0\r\n", FailurePolicy::Delete, true, HyperlinkMode::Replace},
      {"[dl_pic]\nFALL = 7\nqcl=9\n[PR_INFO]\nbackups=" + kFalse + "\n", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SettingsPage s = LoadSettings(dir.Write("o.ini", c.ini));
    EXPECT_EQ(s.failurePolicy, c.policy) << c.ini;
    EXPECT_EQ(s.autoBackup, c.backup) << c.ini;
    EXPECT_EQ(s.hyperlinkMode, c.links) << c.ini;
  }
}

TEST(SaveSettings, WritesTheSixValuesAndRoundTrips) {
  TempDir dir;
  const std::string path = dir.path() + "cfg/options.ini";  // the folder is created
  SettingsPage page;
  page.failurePolicy = FailurePolicy::Delete;
  page.autoBackup = true;
  page.hyperlinkMode = HyperlinkMode::Replace;
  page.replacementLink = "http://shop/\xD6\xD0";
  page.clearImageAlt = true;
  std::optional<FailurePolicy> policy;
  SaveSettingsResult r = SaveSettings(path, page, &policy);
  EXPECT_TRUE(r.saved);
  EXPECT_EQ(r.message, "已经保存！");
  EXPECT_EQ(r.caption, "提示");
  EXPECT_EQ(policy, FailurePolicy::Delete);
  // Comparing the whole file fixes the order of sections and keys, the \r\n ends and the
  // encodings: two flags are stored as 0 or 1, but backups as a GBK word. The link's two high
  // bytes pass through unconverted.
  EXPECT_EQ(Read(path), "[DL_PIC]\r\nfall=2\r\nqcl=3\r\nqcllr=http://shop/\xD6\xD0\r\nqztlj=0\r\nqalt=1\r\n[PR_INFO]\r\nbackups=" +
                            kTrue + "\r\n");
  SettingsPage back = LoadSettings(path);
  EXPECT_EQ(back.failurePolicy, FailurePolicy::Delete);
  EXPECT_EQ(back.replacementLink, page.replacementLink);
  EXPECT_TRUE(back.autoBackup);
  EXPECT_TRUE(back.clearImageAlt);
}

// "Windows 路径对应": saved with the options, read back, and taken into the
// run settings; a line that is no mapping is refused with a message.
TEST(SaveSettings, WindowsPathMappings) {
  TempDir dir;
  const std::string path = dir.path() + "options.ini";
  SettingsPage page;
  page.failurePolicy = FailurePolicy::Keep;
  page.hyperlinkMode = HyperlinkMode::Leave;
  page.windowsPaths = "/srv/shop/=Z:\\店铺\\\n\n/mnt/share=\\\\nas\\共享";
  SaveSettingsResult r = SaveSettings(path, page, nullptr);
  ASSERT_TRUE(r.saved) << r.message;
  // The page holds UTF-8 and the file GBK. On the way the trailing slash and backslash are
  // dropped, the blank line is skipped and the two mappings are joined with | on one ini line.
  EXPECT_NE(Read(path).find("[WIN_PATH]\r\nmap=/srv/shop=Z:\\" + Utf8ToGbk("店铺") + "|/mnt/share=\\\\nas\\" + Utf8ToGbk("共享")),
            std::string::npos)
      << Read(path);
  SettingsPage back = LoadSettings(path);
  EXPECT_EQ(back.windowsPaths, "/srv/shop=Z:\\店铺\n/mnt/share=\\\\nas\\共享");
  RunSettings run;
  ApplyPageToRunSettings(back, run);
  EXPECT_EQ(run.windowsPaths, (std::vector<WindowsFolderMapping>{{"/srv/shop", "Z:\\店铺"}, {"/mnt/share", "\\\\nas\\共享"}}));

  // The right side is neither a drive path nor a network share, so the line is no mapping.
  page.windowsPaths = "/srv/shop=shop";
  r = SaveSettings(path, page, nullptr);
  EXPECT_FALSE(r.saved);
  EXPECT_NE(r.message.find("Windows 路径对应"), std::string::npos);
  EXPECT_EQ(LoadSettings(path).windowsPaths, back.windowsPaths);  // the earlier mappings stay
}

TEST(SaveSettings, RefusalsKeepWhatTheyMust) {
  TempDir dir;
  const std::string path = dir.Write("options.ini", "[DL_PIC]\r\nqcllr=http://old\r\nqalt=1\r\n");
  // A fresh page has no failure policy, so the first save is refused before the out parameter is
  // set.
  SettingsPage page;
  std::optional<FailurePolicy> policy = FailurePolicy::Retry;
  SaveSettingsResult none = SaveSettings(path, page, &policy);
  EXPECT_EQ(none.message, "请设置图片下载失败处理方式");
  EXPECT_EQ(none.caption, "信息：");
  EXPECT_EQ(policy, FailurePolicy::Retry);  // untouched

  page.failurePolicy = FailurePolicy::Keep;
  page.hyperlinkMode = HyperlinkMode::Replace;  // with an empty link
  SaveSettingsResult empty = SaveSettings(path, page, &policy);
  EXPECT_FALSE(empty.saved);
  EXPECT_EQ(empty.message, "请填写待替换链接！");
  // The mode is stored before the link is checked, so a refused save still changes the file: qcl
  // becomes 3 while qcllr and qalt keep their earlier values.
  SettingsPage after = LoadSettings(path);
  EXPECT_EQ(after.hyperlinkMode, HyperlinkMode::Replace);  // qcl=3 already written
  EXPECT_EQ(after.replacementLink, "http://old");
  EXPECT_TRUE(after.clearImageAlt);                            // qalt untouched

  page.hyperlinkMode = HyperlinkMode::Leave;  // keeps the old replacement link
  EXPECT_TRUE(SaveSettings(path, page, &policy).saved);
  EXPECT_EQ(LoadSettings(path).replacementLink, "http://old");
}

TEST(SaveSettings, ValuesCannotAddKeysOrSections) {
  TempDir dir;
  const std::string path = dir.path() + "options.ini";
  SettingsPage page;
  page.failurePolicy = FailurePolicy::Keep;
  page.hyperlinkMode = HyperlinkMode::Replace;
  page.replacementLink = "http://x\r\n[PR_INFO]\r\nbackups=1";
  ASSERT_TRUE(SaveSettings(path, page, nullptr).saved);
  SettingsPage back = LoadSettings(path);
  EXPECT_FALSE(back.autoBackup);
  EXPECT_EQ(back.replacementLink, "http://x  [PR_INFO]  backups=1");
}

TEST(SaveSettings, AnUnwritableFileIsReported) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "options.ini/x");  // a folder where the file should be
  SettingsPage page;
  page.failurePolicy = FailurePolicy::Keep;
  page.hyperlinkMode = HyperlinkMode::Leave;
  SaveSettingsResult r = SaveSettings(dir.path() + "options.ini", page, nullptr);
  EXPECT_FALSE(r.saved);
  EXPECT_NE(r.message, "已经保存！");
  // Searching with rfind from position 0 tests for a prefix; the reason that follows it is left
  // open.
  EXPECT_EQ(r.message.rfind("保存失败：", 0), 0u);
}

TEST(IniFile, BuiltFromNothingKeepsItsSections) {
  IniFile ini;
  ini.Set("IMAGESPACE", "host", "http://127.0.0.1:8080");
  ini.Set("PAGES", "news", "a");
  const IniFile read = IniFile::Parse(ini.Text());
  EXPECT_EQ(read.Get("IMAGESPACE", "host"), "http://127.0.0.1:8080");
  EXPECT_EQ(read.Get("PAGES", "news"), "a");
  EXPECT_EQ(read.Get("", "host"), "");
}

}  // namespace
}  // namespace morvane
