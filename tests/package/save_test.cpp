#include "package/rewrite.h"
#include "package/save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

std::string Rewrite(std::string text, DescriptionOptions s, std::vector<std::string>* messages = nullptr,
                    const std::vector<size_t>& removedAt = {}) {
  OperationLog log;
  RewriteDescriptions(text, s, log, removedAt);
  if (messages) {
    for (auto& l : log.Lines()) messages->push_back(l.substr(l.find("  ")));
  }
  return text;
}

// A package of one item whose description cell is `description`, with
// hostile neighbours: a cell after it and an item after it.
const std::string kHeader = "version 1.00\r\ntitle\tdescription\tpicture\tnote\r\n宝贝名称\t宝贝描述\t新图片\t备注\r\n";
std::string Package(const std::string& description, const std::string& picture = "\"\"") {
  return kHeader + "\"a\"\t\"" + description + "\"\t" + picture + "\t\"x alt=y ;\"\r\n" +
         "\"b\"\t\"<p>next</p>\"\t\"\"\t\"20000:29534\"\r\n";
}

TEST(RewriteDescriptions, EmptyPairsGoOnlyWhereARemovalLeftThem) {
  // "<img></img>" at 8 was left by a removal (its ">" delimiter at 12);
  // the one written by the shop stays.
  const std::string text = "<p>ab</p<img></img>|<img></img>";
  std::vector<std::string> messages;
  EXPECT_EQ(Rewrite(text, {}, &messages, {12}), "<p>ab</p|<img></img>");
  EXPECT_TRUE(messages.empty());
  // src="""" goes with the ALT option, at a removal's place only.
  DescriptionOptions alt;
  alt.clearImageAlt = true;
  EXPECT_EQ(Rewrite("<img src=\"\"\"\"><img src=\"\"\"\">", alt, nullptr, {10}), "<img ><img src=\"\"\"\">");
}

TEST(RewriteDescriptions, HyperlinksStayInsideTheirTag) {
  DescriptionOptions remove;
  remove.hyperlinkMode = HyperlinkMode::Remove;
  DescriptionOptions replace;
  replace.hyperlinkMode = HyperlinkMode::Replace;
  replace.hyperlinkTarget = "http://my.shop/";
  struct Case {
    const DescriptionOptions* options;
    std::string description, expected;
  };
  const std::vector<Case> cases = {
      {&remove, "<P><A href=\"\"http://i\"\" target=_blank>more</A></P>", "<P>more</P>"},
      // Other tags whose names begin with "a" stay.
      {&remove, "<ADDRESS>x</ADDRESS><abbr title=\"\"y\"\">t</abbr><AREA href=\"\"z\"\">", 
       "<ADDRESS>x</ADDRESS><abbr title=\"\"y\"\">t</abbr><AREA href=\"\"z\"\">"},
      // A bare anchor keeps its text.
      {&remove, "x<a>link</a>y<a href=\"\"z\"\">w</a>", "xlinkyw"},
      // A ">" inside a quoted value does not end the tag.
      {&remove, "<a title=\"\"1>2\"\">k</a>", "k"},
      // An anchor left open at the cell's end stays.
      {&remove, "<p>x</p><a href=\"\"z\"\"", "<p>x</p><a href=\"\"z\"\""},
      {&replace, "<a href=\"\"http://a\"\">1</a><a HREF=\"\"\"\">2</a><a href=http://b>3</a><a href='c'>4</a>",
       "<a href=\"\"http://my.shop/\"\">1</a><a HREF=\"\"http://my.shop/\"\">2</a><a href=http://my.shop/>3</a>"
       "<a href='http://my.shop/'>4</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(Rewrite(Package(c.description), *c.options), Package(c.expected));
  }
  std::vector<std::string> messages;
  Rewrite(Package("<a href=\"\"x\"\">l</a>"), remove, &messages);
  EXPECT_EQ(messages, (std::vector<std::string>{"  根据设置，正在进行描述超链接处理……\r\n", "  描述超链接处理完毕\r\n"}));
  messages.clear();
  EXPECT_EQ(Rewrite(Package("<p>x</p>"), remove, &messages), Package("<p>x</p>"));
  EXPECT_TRUE(messages.empty());
}

TEST(RewriteDescriptions, HyperlinkTargetsThatWouldBreakThePackageAreRefused) {
  EXPECT_EQ(CheckHyperlinkTarget(HyperlinkMode::Replace, ""), TargetProblem::Empty);
  EXPECT_EQ(CheckHyperlinkTarget(HyperlinkMode::Replace, "  "), TargetProblem::Empty);
  for (std::string bad : {"a\"b", "a\tb", "a\nb", "a\rb", "a\x01" "b"})
    EXPECT_EQ(CheckHyperlinkTarget(HyperlinkMode::Replace, bad), TargetProblem::BreaksPackage) << bad;
  EXPECT_EQ(CheckHyperlinkTarget(HyperlinkMode::Replace, "http://my.shop/?a=1&b='2'"), TargetProblem::None);
  EXPECT_EQ(CheckHyperlinkTarget(HyperlinkMode::Remove, ""), TargetProblem::None);
}

TEST(RewriteDescriptions, MainImageLinksOnlyInThePictureColumn) {
  DescriptionOptions s;
  s.clearMainImageLinks = true;
  const std::string description = "客服|http://shop.taobao.com 欢迎光临&nbsp;<p>|http://x;</p>";
  EXPECT_EQ(Rewrite(Package(description, "\"ab:1:0:|http://h/m.jpg;cd:1:1:|http://h/n.jpg;ef:1:2:|http-no-end\""), s),
            Package(description, "\"ab:1:0:|;cd:1:1:|;ef:1:2:|http-no-end\""));
  // Without header lines there is no picture column: nothing changes.
  const std::string bare = "\"ab:1:0:|http://h/m.jpg;\"\r\n";
  EXPECT_EQ(Rewrite(bare, s), bare);
}

TEST(RewriteDescriptions, AltTextsStayInsideTheirTag) {
  DescriptionOptions alt;
  alt.clearImageAlt = true;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<img alt=\"\"big shirt\"\" src=\"\"\"\"><img alt=x src=y><p>salt=1 z</p>",
       "<img  src=\"\"\"\"><img src=y><p>salt=1 z</p>"},
      // Unquoted right before ">": the ">" stays and nothing beyond the tag goes.
      {"<img alt=商品图><p>x y</p>", "<img ><p>x y</p>"},
      {"<IMG ALT='a b' src=\"\"x\"\">", "<IMG  src=\"\"x\"\">"},
      // An empty value ends at once.
      {"<img alt=\"\"\"\" src=\"\"x\"\"> <b alt=\"\"k\"\">", "<img  src=\"\"x\"\"> <b >"},
  };
  for (const auto& [description, expected] : cases) {
    SCOPED_TRACE(description);
    std::vector<std::string> messages;
    EXPECT_EQ(Rewrite(Package(description), alt, &messages), Package(expected));
    EXPECT_EQ(messages.back(), "  行清除图片ALT信息处理完毕\r\n");
  }
}

// Decoded Assistant 5.36 cells hold plain HTML: alt="" is an empty value,
// and nothing reaches the next cell.
TEST(RewriteDescriptions, DecodedCellsHoldPlainHtml) {
  DescriptionOptions alt;
  alt.clearImageAlt = true;
  alt.assistant536 = true;
  const std::string text = kHeader + "\"a\"\t#1#a#b#3#<img alt=\"\" src=\"x\">\t<b>#1#a#b#3#\t\"y\"\r\n"
                           "\"b\"\t#1#a#b#3#<img src=\"z\" alt=\"\">#1#a#b#3#\t\"\"\r\n";
  EXPECT_EQ(Rewrite(text, alt), kHeader + "\"a\"\t#1#a#b#3#<img  src=\"x\">\t<b>#1#a#b#3#\t\"y\"\r\n"
                                          "\"b\"\t#1#a#b#3#<img src=\"z\" >#1#a#b#3#\t\"\"\r\n");
}

TEST(BackupName, NumbersWithoutLeadingZeros) {
  std::tm t{};
  t.tm_hour = 9; t.tm_min = 5; t.tm_sec = 7;
  EXPECT_EQ(BackupName("/d/", "shop", t), "/d/shop_957备份.csv");
  t.tm_hour = 14; t.tm_min = 30; t.tm_sec = 45;
  EXPECT_EQ(BackupName("/d/", "shop", t), "/d/shop_143045备份.csv");
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(SavePackage, WritesAtomicallyAndKeepsABackupUnderAFreeName) {
  TempDir dir;
  const std::string path = dir.Write("shop.csv", "old");
  SaveResult first = SavePackage(path, dir.path(), "shop", "new \xD6\xD0", true);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(Read(path), "new \xD6\xD0");
  EXPECT_EQ(Read(first.backupPath), "old");
  // Same second again: the backup name is taken, so a suffixed one is used.
  std::string taken = first.backupPath;
  SaveResult second = SavePackage(path, dir.path(), "shop", "newer", true);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(Read(taken), "old");
  EXPECT_EQ(Read(second.backupPath), "new \xD6\xD0");
  EXPECT_EQ(Read(path), "newer");
  SaveResult third = SavePackage(path, dir.path(), "shop", "plain", false);
  EXPECT_TRUE(third.ok);
  EXPECT_TRUE(third.backupPath.empty());
  EXPECT_EQ(FilesIn(dir.path()), 3u);  // no temporary file left behind
}

TEST(SavePackage, WritesThePackagesOwnEncoding) {
  TempDir dir;
  const std::string path = dir.Write("shop.csv", "old");
  // 中, an emoji (a four-byte form), the euro sign (code page 936's 80).
  const std::string text = "a\xD6\xD0\x94\x39\xE6\x37\x80\r\n";
  ASSERT_TRUE(SavePackage(path, dir.path(), "shop", text, false, PackageEncoding::Utf16Le).ok);
  EXPECT_EQ(Read(path), std::string("\xFF\xFE" "a\0\x2D\x4E\x3D\xD8\x25\xDD\xAC\x20\r\0\n\0", 16));
  ASSERT_TRUE(SavePackage(path, dir.path(), "shop", text, false, PackageEncoding::Utf8).ok);
  EXPECT_EQ(Read(path), "\xEF\xBB\xBF" "a中🔥€\r\n");
  ASSERT_TRUE(SavePackage(path, dir.path(), "shop", text, false, PackageEncoding::Gbk).ok);
  EXPECT_EQ(Read(path), text);
}

TEST(SavePackage, AFolderThatCannotBeWrittenLeavesThePackageUntouched) {
  if (geteuid() == 0) {
    // Root writes anywhere; use a path whose folder does not exist instead.
    SaveResult r = SavePackage("/nonexistent-folder/shop.csv", "/nonexistent-folder/", "shop", "x", true);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("/nonexistent-folder/shop.csv"), std::string::npos);
    return;
  }
  TempDir dir;
  const std::string path = dir.Write("shop.csv", "old");
  chmod(dir.path().c_str(), 0555);
  SaveResult r = SavePackage(path, dir.path(), "shop", "new", true);
  chmod(dir.path().c_str(), 0755);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Read(path), "old");
}

// Each failure tells its kind and the system's error, so that the window
// can say it in Chinese.
// The result saved beside a private package that changed meanwhile is as
// private as the package.
TEST(SavePackage, TheCopyBesideKeepsThePackagesPermissionBits) {
  TempDir dir;
  const std::string path = dir.Write("shop.csv", "changed by someone else");
  chmod(path.c_str(), 0600);
  SaveResult r = SavePackage(path, dir.path(), "shop", "ours", false, PackageEncoding::Gbk, FileIdentity{1, 2, 3, 4});
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.savedBeside);
  struct stat st {};
  ASSERT_EQ(::stat(r.savedPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A FIFO named as the package is refused at once, without waiting for a
// writer.
TEST(PackageFile, AFifoIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PackageFileText pipe = ReadPackageFile(fifo, 1024);
  EXPECT_EQ(pipe.status, PackageFileText::Status::Unreadable);
  EXPECT_TRUE(pipe.notAFile);
}

TEST(SavePackage, FailuresTellTheirKind) {
  TempDir dir;
  const std::string readOnly = dir.Write("ro.csv", "old");
  chmod(readOnly.c_str(), 0444);
  std::filesystem::create_symlink(dir.path() + "nowhere.csv", dir.path() + "dangling.csv");
  const std::string backupBlocked = dir.Write("b.csv", "old");
  struct Case {
    std::string path;
    bool backup;
    SaveFailure failure;
    int errorNumber;
    const char* chinese;
  } cases[] = {
      {readOnly, false, SaveFailure::ReadOnly, 0, "数据包是只读文件，不能覆盖"},
      {dir.path() + "dangling.csv", false, SaveFailure::DanglingLink, 0, "数据包是一个链接，它指向的文件不存在"},
      {dir.path() + "missing/shop.csv", false, SaveFailure::Write, ENOENT, "无法写入文件（文件或文件夹不存在）"},
      // The backup goes into a folder that does not exist.
      {backupBlocked, true, SaveFailure::Backup, ENOENT, "无法备份数据包（文件或文件夹不存在）"},
  };
  for (const Case& c : cases) {
    const std::string folder = c.backup ? dir.path() + "no-such-folder/" : dir.path();
    SaveResult r = SavePackage(c.path, folder, "b", "new", c.backup);
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_EQ(r.failure, c.failure) << c.path;
    EXPECT_EQ(r.errorNumber, c.errorNumber) << c.path;
    EXPECT_EQ(SaveFailureChinese(r.failure, r.errorNumber), c.chinese) << c.path;
    // Checked before a run, the same failures show without writing anything.
    if (!c.backup) {
      SaveResult check = CheckSavable(c.path);
      EXPECT_FALSE(check.ok) << c.path;
      EXPECT_EQ(check.failure, c.failure) << c.path;
    }
  }
  EXPECT_TRUE(CheckSavable(backupBlocked).ok);
  EXPECT_EQ(Read(backupBlocked), "old");
  EXPECT_EQ(SaveFailureChinese(SaveFailure::Backup, EEXIST), "无法备份数据包：备份文件名都已被占用");
}

}  // namespace
}  // namespace morvane
