/*
 * Writes small package files into a temporary folder, loads them with LoadPackage and checks what
 * the load leaves behind: the text, encoding and work list in PackageState, the status and hint in
 * LoadResult, and the lines in the operation log. Loaded holds these together for one load, and
 * LoadInto sets the path, runs the load and strips the time stamps from the log. The path must be
 * in the state before the load, which reads it from there. Smaller tests cover deriving names from
 * a chosen path, recognising the header lines and removing duplicate rows.
 */
#include "package/load.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "package/codec536.h"
#include "support/temp_dir.h"
#include "util/codepage.h"

namespace morvane {
namespace {

using testing_support::TempDir;
using V = std::vector<std::string>;

// A minimal package: header lines, then one item line per description.
std::string Package(const std::vector<std::string>& descriptions) {
  // The GBK bytes that open the third line spell 宝贝名称, a column name in the Chinese header.
  std::string text = "version 1.00\r\ntitle\tdescription\tpicture\r\n\xB1\xA6\xB1\xB4\xC3\xFB\xB3\xC6\tdesc\tpic\r\n";
  // The description goes in as it is, so callers double the quotation marks inside it themselves.
  // The picture in the last column has no src= before it, so SrcPattern does not list it.
  for (const auto& d : descriptions) text += "\"t\"\t\"" + d + "\"\t\"ab:1:0:|http://h/main/m.jpg;\"\r\n";
  return text;
}

// The group begins with the character in front of the address, which is why listed rows start with
// a quotation mark. In src=""http the optional mark takes the first quote and the group the
// second; in src="http the optional mark gives its quote up to the group.
ExtractionPatterns SrcPattern() { return ExtractionPatterns::FromText("src=\"?([\"'=]http[^\"' >]+)"); }

struct Loaded {
  PackageState state;
  OperationLog log;
  LoadResult result;
  std::vector<std::string> messages;  // log lines without their time stamps
};

// Sets the path directly instead of through ChoosePackage, so no ".csv" is added and no name is
// refused here. Messages are appended, so use a fresh Loaded for each load.
void LoadInto(Loaded& l, const std::string& path, bool assistant536 = false, size_t maxBytes = kMaxPackageBytes) {
  l.state.packagePath = path;
  l.result = LoadPackage(l.state, SrcPattern(), l.log, {.assistant536 = assistant536, .between = {}}, maxBytes);
  for (const auto& line : l.log.Lines()) {
    // The time stamp ends at the first double space. The two spaces stay in the message, so the
    // expected lines begin with them.
    size_t at = line.find("  ");
    l.messages.push_back(at == std::string::npos ? line : line.substr(at));
  }
}

TEST(PackageIdentity, DerivedFromTheChosenPath) {
  // ".csv" is added when the chosen path holds no dot: "/d/shop" gains it. The base name of a file
  // with the ending runs from the last slash to the last dot, so "x.y.csv" gives "x.y" and ".csv"
  // gives an empty name.
  struct Case { const char* chosen; const char* path; const char* folder; const char* base; } cases[] = {
      {"/d/shop.csv", "/d/shop.csv", "/d/", "shop"},
      {"/d/shop", "/d/shop.csv", "/d/", "shop"},
      {"/d/x.y.csv", "/d/x.y.csv", "/d/", "x.y"},
      {"/d/.hidden.csv", "/d/.hidden.csv", "/d/", ".hidden"},
      {"/d/.csv", "/d/.csv", "/d/", ""},
      {"/d.e/shop", "/d.e/shop", "/d.e/", ""},  // the folder's dot keeps ".csv" away
      {"shop.csv", "shop.csv", "", "shop"},
  };
  for (const auto& c : cases) {
    PackageIdentity id = DerivePackageIdentity(c.chosen);
    EXPECT_EQ(id.path, c.path) << c.chosen;
    EXPECT_EQ(id.folder, c.folder) << c.chosen;
    EXPECT_EQ(id.baseName, c.base) << c.chosen;
  }
  EXPECT_EQ(ImageFolderFor(DerivePackageIdentity("/d/shop.csv")), "/d/shop描述图片");
}

TEST(ChoosePackage, ABadNameEmptiesThePathAndClearsTheList) {
  PackageState state;
  // The list and the flag stand for an earlier package. If they outlived a refused name, its
  // pictures would still be listed with no package chosen.
  state.workList = {"\"http://h/a.jpg"};
  state.packageLoaded = true;
  EXPECT_FALSE(ChoosePackage(state, "/d.e/shop"));
  EXPECT_EQ(state.packagePath, "");
  EXPECT_TRUE(state.workList.empty());
  EXPECT_FALSE(state.packageLoaded);
  EXPECT_TRUE(ChoosePackage(state, "/d/shop"));
  EXPECT_EQ(state.packagePath, "/d/shop.csv");
  EXPECT_EQ(state.imageFolder, "/d/shop描述图片");
}

TEST(LoadPackage, ListsDistinctAddressesInOrderAndLogs) {
  TempDir dir;
  // Five src addresses and a hyperlink leave three rows. The repeated 1.jpg is dropped, 1.JPG
  // stays because case counts, the hyperlink does not match the pattern, and the last picture
  // matches but is kept off the list because of its host.
  std::string p = dir.Write("a.csv", Package({"<img src=\"\"http://h/1.jpg\"\"><img src=\"\"http://h/2.jpg\"\">",
                                              "<img src=\"\"http://h/1.jpg\"\"><img src='http://h/1.JPG'>"
                                              "<a href=\"\"http://h/x.jpg\"\"><img src=\"\"http://item.taobao.com/i.jpg\"\">"}));
  Loaded l;
  LoadInto(l, p);
  ASSERT_EQ(l.result.status, LoadStatus::Loaded);
  EXPECT_EQ(l.state.workList, (V{"\"http://h/1.jpg", "\"http://h/2.jpg", "'http://h/1.JPG"}));
  EXPECT_EQ(l.state.imageCount, 3);
  EXPECT_TRUE(l.state.packageLoaded);
  // The lists are compared whole, so this also shows that a text needing no repair logs no
  // preprocessing lines.
  EXPECT_EQ(l.messages, (V{"  开始提取待处理图片地址……\r\n", "  读取成功，成功提取了：  3  张不重复待处理图片\r\n"}));
}

TEST(LoadPackage, PreprocessesQuoteSpaceHttpAndDropsWebpSuffixes) {
  TempDir dir;
  std::string p = dir.Write("a.csv", Package({"<img src=\"\" http://h/1.jpg\"\"><img src=\"\" HTTP://h/2.jpg_.WEBP\"\">"}));
  Loaded l;
  LoadInto(l, p);
  // The repaired address has a lower-case http even where the file had HTTP, and the suffix goes
  // in upper case too.
  EXPECT_EQ(l.state.workList, (V{"\"http://h/1.jpg", "\"http://h/2.jpg"}));
  EXPECT_EQ(l.messages[1], "  发现特殊代码，正在预处理……\r\n");
  EXPECT_EQ(l.messages[2], "  预处理完毕……\r\n");
  // The suffix must leave the kept text as well as the row, or the row would no longer stand whole
  // in the text when it is searched for later.
  EXPECT_EQ(l.state.packageText.view().find("_.WEBP"), std::string::npos);
}

// The load's repairs touch addresses only: a title, a hyperlink target and
// a word keep their bytes; and what the shipped patterns list, with the
// text as loaded.
TEST(LoadPackage, RepairsStayInsideAddresses) {
  std::string error;
  const ExtractionPatterns shipped = ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, &error);
  const std::string header = "version 1.00\r\ntitle\tdescription\r\n";
  // The line as it stands in the file, the same line after the load, and the rows expected from
  // it, written in UTF-8 and converted to GBK for the file.
  struct Case {
    std::string line, loaded;
    V rows;
  };
  // A row carries the one character in front of its address. After &quot; that is the semicolon
  // closing the entity, hence the rows that begin with ";".
  const std::vector<Case> cases = {
      // The quotation mark that opens a cell is no attribute's.
      {"\" http 开头的标题\"\t\"<img src=\"\" http://h/1.jpg\"\">\"",
       "\" http 开头的标题\"\t\"<img src=\"\"http://h/1.jpg\"\">\"", {"\"http://h/1.jpg"}},
      {"\"t\"\t\"<a href=\"\"https://other.example/big_.WEBP\"\">photo_.webp</a><img src=\"\"http://h/2.jpg_.webp\"\">\"",
       "\"t\"\t\"<a href=\"\"https://other.example/big_.WEBP\"\">photo_.webp</a><img src=\"\"http://h/2.jpg\"\">\"",
       {"\"http://h/2.jpg"}},
      {"\"t\"\t\"<p>见 \"\" http://h/3 说明</p>\"", "\"t\"\t\"<p>见 \"\" http://h/3 说明</p>\"", {}},
      // Addresses quoted with &quot; end at it; &amp; stays in the text.
      {"\"t\"\t\"<div style=\"\"background-image: url(&quot;http://h/4.jpg?a=1&amp;b=2&quot;)\"\"></div>"
       "<img src=&quot;//h/5.png&quot; alt=x>\"",
       "\"t\"\t\"<div style=\"\"background-image: url(&quot;http://h/4.jpg?a=1&amp;b=2&quot;)\"\"></div>"
       "<img src=&quot;//h/5.png&quot; alt=x>\"",
       {";http://h/4.jpg?a=1&amp;b=2", ";//h/5.png"}},
      // A pattern that would reach into the next cell finds nothing there.
      {"\"t\"\tsrc=\thttp://h/6.jpg", "\"t\"\tsrc=\thttp://h/6.jpg", {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Loaded l;
    l.state.packagePath = dir.Write("r.csv", Utf8ToGbk(header + c.line + "\r\n"));
    l.result = LoadPackage(l.state, shipped, l.log, {});
    ASSERT_EQ(l.result.status, LoadStatus::Loaded);
    // Comparing the whole text, header included, catches a repair that strays outside the
    // addresses.
    EXPECT_EQ(GbkToUtf8(l.state.packageText.view()), header + c.loaded + "\r\n");
    V rows;
    for (const std::string& row : l.state.workList) rows.push_back(GbkToUtf8(row));
    EXPECT_EQ(rows, c.rows);
  }
}

// A UTF-16LE package file with its byte-order mark, from UTF-8.
std::string Utf16File(std::string_view utf8) { return "\xFF\xFE" + ConvertCodePage(utf8, kCodePageUtf8, kCodePageUtf16Le); }

TEST(LoadPackage, Utf16AndUtf8KeepEveryCharacterAndRememberTheEncoding) {
  TempDir dir;
  // Chinese, an emoji, a character of plane 2, Thai, Korean and the euro
  // sign, also inside an address.
  const std::string utf8 =
      "version 1.00\r\n\"中🔥\"\t\"<img src=\"\"http://h/🔥𠀀한.jpg\"\">ก€\"\t\"ab:1:0:|http://h/m.jpg;\"\r\n";
  // The same text in two encodings, told apart by the byte-order mark. Both must give the same GBK
  // text in memory.
  struct Case { std::string file; PackageEncoding encoding; } cases[] = {
      {Utf16File(utf8), PackageEncoding::Utf16Le},
      {"\xEF\xBB\xBF" + utf8, PackageEncoding::Utf8},
  };
  for (const Case& c : cases) {
    Loaded l;
    LoadInto(l, dir.Write("u.csv", c.file));
    ASSERT_EQ(l.result.status, LoadStatus::Loaded);
    EXPECT_EQ(l.state.packageEncoding, c.encoding);
    EXPECT_EQ(l.state.packageText.view(), Utf8ToGbk(utf8));  // no question mark for the byte-order mark
    EXPECT_EQ(GbkToUtf8(l.state.packageText), utf8);
    ASSERT_EQ(l.state.workList.size(), 1u);
    // Rows are kept in GBK like the text, so the row is converted back before it is compared with
    // UTF-8.
    EXPECT_EQ(GbkToUtf8(l.state.workList[0]), "\"http://h/🔥𠀀한.jpg");
    EXPECT_EQ(l.result.invalid, 0u);
    EXPECT_EQ(l.messages, (V{"  开始提取待处理图片地址……\r\n", "  读取成功，成功提取了：  1  张不重复待处理图片\r\n"}));
    // The same list through the window that keeps no text.
    PackageState listed;
    // A separate state makes sure this list comes from the second load and not from the first.
    listed.packagePath = l.state.packagePath;
    OperationLog log;
    EXPECT_EQ(LoadPackage(listed, SrcPattern(), log, {.between = {}, .keepText = false}).status, LoadStatus::Loaded);
    EXPECT_EQ(listed.workList, l.state.workList);
  }

  Loaded gbk;
  // Without a byte-order mark the file is taken as GBK.
  LoadInto(gbk, dir.Write("g.csv", Package({"<img src=\"\"http://h/a.jpg\"\">"})));
  EXPECT_EQ(gbk.state.packageEncoding, PackageEncoding::Gbk);
}

TEST(LoadPackage, LoneSurrogatesBecomeReplacementCharactersAndAreReported) {
  TempDir dir;
  // 3D D8 is the high surrogate D83D, followed by an ordinary A instead of a low surrogate. The
  // literal is split so that A is not read as another hex digit, the length 4 keeps the zero byte,
  // and substr(2) drops the second byte-order mark.
  std::string file = Utf16File("version 1.00\r\n") + std::string("\x3D\xD8" "A\0", 4) + Utf16File("\r\n").substr(2);
  Loaded l;
  LoadInto(l, dir.Write("u.csv", file));
  ASSERT_EQ(l.result.status, LoadStatus::Loaded);
  EXPECT_EQ(l.result.invalid, 1u);
  // The surrogate alone is replaced; the A after it must survive, which it would not if the pair
  // were consumed together.
  EXPECT_EQ(l.state.packageText.view(), "version 1.00\r\n" + Utf8ToGbk("\uFFFD") + "A\r\n");
  EXPECT_NE(l.log.Text().find("1 处无效的UTF-16编码"), std::string::npos);
}

TEST(LoadPackage, DecodesAssistant536CellsAndRemovesBackslashes) {
  TempDir dir;
  // The 300 letters bring the Base64 over the 301 characters a cell needs to be decoded. The
  // address is written with \/ for each slash, and the row must come out without the backslashes.
  std::string html = "<p>" + std::string(300, 'x') + "</p><img src=\"http:\\/\\/h\\/a.jpg\">";
  std::string text = "version 1.00\r\n\"t\"\t" + Base64Encode(html) + "\t\"ab:1:0:|http://h/m.jpg;\"\r\n";
  Loaded l;
  LoadInto(l, dir.Write("t.csv", text), true);
  ASSERT_EQ(l.result.status, LoadStatus::Loaded);
  EXPECT_EQ(l.result.decodedCells, 1u);
  EXPECT_EQ(l.state.workList, (V{"\"http://h/a.jpg"}));
  // The marker stays in the kept text, because EncodeMarkedCells needs it to find the cells again.
  EXPECT_NE(l.state.packageText.view().find(std::string(kCellMarker) + "<p>"), std::string::npos);
  EXPECT_EQ(l.messages[1], "  正在进行助理5.36数据包的解密处理（可能需要较长时间）……\r\n");
  EXPECT_EQ(l.messages[2], "  解密处理完毕……\r\n");
}

TEST(LoadPackage, EmptyPathDoesNothing) {
  Loaded l;
  // A path of blanks counts as empty. It is no failure, so nothing is logged.
  LoadInto(l, "   ");
  EXPECT_EQ(l.result.status, LoadStatus::NothingToLoad);
  EXPECT_EQ(l.log.Size(), 0u);
  EXPECT_FALSE(l.state.packageLoaded);
}

TEST(LoadPackage, BadInputIsRefusedWithAClearMessage) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "folder.csv");
  // Unreadable files carry the system's error number, while refused ones carry 0. In the UTF-16
  // case the NUL stands between A and B; NULs at the very end are accepted, as a later test shows.
  // The explicit lengths keep the zero bytes in the strings.
  struct Case { std::string path; LoadStatus status; const char* words; LoadProblem problem; int errorNumber; } cases[] = {
      {dir.path() + "missing.csv", LoadStatus::Unreadable, "cannot read", LoadProblem::CannotRead, ENOENT},
      {dir.path() + "folder.csv", LoadStatus::Unreadable, "cannot read", LoadProblem::NotAFile, EISDIR},
      {dir.Write("empty.csv", ""), LoadStatus::Refused, "empty", LoadProblem::Empty, 0},
      {dir.Write("bom.csv", "\xFF\xFE"), LoadStatus::Refused, "empty", LoadProblem::Empty, 0},
      {dir.Write("zero.csv", std::string("version 1.00\r\n\0tail", 20)), LoadStatus::Refused, "zero bytes", LoadProblem::ZeroBytes, 0},
      {dir.Write("nul16.csv", std::string("\xFF\xFE" "A\0\0\0B\0", 8)), LoadStatus::Refused, "NUL", LoadProblem::NulInUtf16, 0},
      {dir.Write("big.csv", std::string(2048, 'a')), LoadStatus::Refused, "larger than", LoadProblem::TooLarge, 0},
  };
  for (const auto& c : cases) {
    Loaded l;
    // Text from an earlier load must be gone after a failed one, so that it cannot be taken for
    // the text of the new path.
    l.state.packageText = "earlier text";
    // The limit of 1024 bytes lets a file of 2048 stand for one that is too large.
    LoadInto(l, c.path, false, 1024);
    EXPECT_EQ(l.result.status, c.status) << c.path;
    EXPECT_NE(l.result.error.find(c.words), std::string::npos) << l.result.error;
    EXPECT_EQ(l.result.problem, c.problem) << c.path;
    EXPECT_EQ(l.result.errorNumber, c.errorNumber) << c.path;
    EXPECT_FALSE(l.state.packageLoaded);
    EXPECT_TRUE(l.state.workList.empty());
    EXPECT_EQ(l.state.packageText.view(), "");
    // Never reported as "0 pictures found".
    EXPECT_EQ(l.log.Text().find("读取成功"), std::string::npos) << c.path;
    // The line that opens the load and the one that tells why it failed.
    EXPECT_EQ(l.log.Size(), 2u);
  }
}

TEST(LoadPackage, TheLogSaysWhyAFileCannotBeReadInChinese) {
  TempDir dir;
  Loaded l;
  LoadInto(l, dir.path() + "missing.csv");
  EXPECT_EQ(l.messages.back(), "  读取失败，无法读取文件：" + dir.path() + "missing.csv（文件或文件夹不存在）\r\n");
}

// A load that finds no pictures tells why, when the text shows it.
TEST(LoadPackage, NoPicturesSaysWhy) {
  TempDir dir;
  const std::string html = "<p>" + std::string(300, 'x') + "</p><img src=\"http://h/a.jpg\">";
  // The picture is inside the encoded cell, so without the 5.36 option the patterns cannot see it.
  const std::string package536 = "version 1.00\r\n\"t\"\t" + Base64Encode(html) + "\t\"ab:1:0:|http://h/m.jpg;\"\r\n";
  // A load that finds nothing still counts as Loaded; the hint carries the reason. A null line
  // means that the wording is not checked for that case, while the hint still is.
  struct Case {
    const char* name;
    std::string text;
    bool assistant536;
    NoPicturesHint hint;
    const char* line;  // the log line after the count, if any
  } cases[] = {
      {"plain.csv", "name,price\r\nshirt,10\r\n", false, NoPicturesHint::NotAPackage,
       "  提示：该文件看起来不是淘宝助理导出的数据包（第一行不是“version”，也没有“宝贝描述”一列）\r\n"},
      {"notes.txt", "shopping list\nmilk\n", false, NoPicturesHint::NotAPackage, nullptr},
      {"nopics.csv", Package({"<p>text only</p>"}), false, NoPicturesHint::None, nullptr},
      {"536.csv", package536, false, NoPicturesHint::Assistant536Cells,
       "  提示：数据包中的描述是天猫店淘宝助理5.36导出的加密格式，需按5.36数据包读取才能找到图片地址\r\n"},
  };
  for (const Case& c : cases) {
    Loaded l;
    LoadInto(l, dir.Write(c.name, c.text), c.assistant536);
    EXPECT_EQ(l.result.status, LoadStatus::Loaded) << c.name;
    EXPECT_EQ(l.result.rows, 0u) << c.name;
    EXPECT_EQ(l.result.hint, c.hint) << c.name;
    if (c.line) {
      EXPECT_EQ(l.messages.back(), c.line) << c.name;
    }
    if (c.hint == NoPicturesHint::None) {
      EXPECT_EQ(l.messages.back().find("提示"), std::string::npos) << c.name;
    }
  }
  // With the 5.36 option the same package lists its picture.
  Loaded again;
  // The path is joined by hand because the file is already in the folder from the loop above.
  LoadInto(again, dir.path() + "536.csv", true);
  EXPECT_EQ(again.result.rows, 1u);
  EXPECT_EQ(again.result.hint, NoPicturesHint::None);
}

TEST(LooksLikeAssistantPackage, ByItsHeaderLines) {
  // Either a first line starting with the whole word "version", in upper or lower case, or a known
  // column name within the first three lines is enough. "versions" is another word, and a column
  // name on the fourth line comes too late.
  struct Case { std::string text; bool package; } cases[] = {
      {"version 1.00\r\ntitle\tcid\r\n", true},
      {"VERSION 1.00\n", true},
      {"title\tcid\tdescription\r\n", true},
      {"x\r\ny\r\n\xB1\xA6\xB1\xB4\xC3\xFB\xB3\xC6\t\xB1\xA6\xB1\xB4\xC3\xE8\xCA\xF6\r\n", true},  // 宝贝名称 宝贝描述
      {"a,b,c\r\n1,2,3\r\n4,5,6\r\ndescription\r\n", false},  // the fourth line is not a header
      {"versions of things\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeAssistantPackage(c.text), c.package) << c.text;
}

TEST(LoadPackage, InvalidGbkAndOddUtf16StillLoad) {
  TempDir dir;
  Loaded gbk;
  // 81 opens a two-byte character but 20 cannot end one, FF begins none, and the last 81 has
  // nothing after it. The address between them is listed all the same.
  LoadInto(gbk, dir.Write("g.csv", "version 1.00\r\n\x81\x20\xFF<img src=\"http://h/a.jpg\">\x81"));
  EXPECT_EQ(gbk.result.status, LoadStatus::Loaded);
  EXPECT_EQ(gbk.state.workList, (V{"\"http://h/a.jpg"}));
  // An odd last byte belongs to no character: it is kept apart, said in the
  // log, and written back after the text.
  Loaded odd;
  // After the byte-order mark come 41 00, which is A, and a lone 42.
  const std::string oddFile("\xFF\xFE" "A\0B", 5);
  LoadInto(odd, dir.Write("o.csv", oddFile));
  EXPECT_EQ(odd.result.status, LoadStatus::Loaded);
  EXPECT_EQ(odd.state.packageText.view(), "A");
  EXPECT_EQ(odd.state.packageTrailer, "B");
  // Text, encoding and trailer together give back the file byte for byte, so a writer that left
  // out the trailer would lose the last byte.
  EXPECT_EQ(EncodePackageText(odd.state.packageText, odd.state.packageEncoding, odd.state.packageTrailer), oddFile);
  EXPECT_NE(odd.log.Text().find("最后一个字节"), std::string::npos);
  Loaded trailingNuls;  // NUL characters at the end only: the text ends before them
  // After A and B come two NUL units and one odd zero byte, 11 bytes in all with the mark.
  LoadInto(trailingNuls, dir.Write("n.csv", std::string("\xFF\xFE" "A\0B\0\0\0\0\0\0", 11)));
  EXPECT_EQ(trailingNuls.result.status, LoadStatus::Loaded);
  EXPECT_EQ(trailingNuls.state.packageText.view(), "AB");
}

// A GBK lead byte without a trail byte is a character of its own: the "<"
// after it starts a tag the shipped patterns list, whether the text is kept
// or only listed, and the text keeps its bytes.
TEST(LoadPackage, ALoneLeadByteLeavesTheNextCharacterWhole) {
  TempDir dir;
  const std::string package =
      "version 1.00\r\n\"t\"\t\"\x81<img src=\"\"http://h/a.jpg\"\">\x81<img>http://h/b.jpg</img>\x81\"\r\n";
  // 3C, the "<", is below 40, where GBK trail bytes begin. A reader that took it along with the 81
  // would lose the start of the tag and its picture.
  const std::string path = dir.Write("g.csv", package);
  for (bool keepText : {true, false}) {
    PackageState state;
    state.packagePath = path;
    OperationLog log;
    const ExtractionPatterns shipped = ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr);
    const LoadResult r = LoadPackage(state, shipped, log, {.between = {}, .keepText = keepText});
    EXPECT_EQ(r.status, LoadStatus::Loaded);
    // The second row starts with ">" because its address is the content of an img element and not
    // an attribute.
    EXPECT_EQ(state.workList, (V{"\"http://h/a.jpg", ">http://h/b.jpg"})) << keepText;
    if (keepText) {
      EXPECT_EQ(state.packageText.view(), package);
    }
  }
}

TEST(LoadPackage, HookRunsBetweenRows) {
  TempDir dir;
  std::string p = dir.Write("a.csv", Package({"<img src=\"\"http://h/1.jpg\"\"><img src=\"\"http://h/2.jpg\"\">"}));
  PackageState state;
  state.packagePath = p;
  OperationLog log;
  int calls = 0;
  LoadPackage(state, SrcPattern(), log, {.between = [&] { ++calls; }});
  // Two addresses are listed and the hook has run twice.
  EXPECT_EQ(calls, 2);
}

TEST(RemoveDuplicateRows, KeepsFirstOccurrencesInOrder) {
  // The long rows keep their characters on the heap and the short ones usually inside the string
  // object, so both kinds are tried while rows are moved up over removed ones. Comparison is
  // exact: "A" and "a" are two rows.
  V rows{"\"b", "\"a", "\"b", "\"A", "\"a", "\"a long row that does not fit a short string buffer", "\"b",
         "\"a long row that does not fit a short string buffer"};
  RemoveDuplicateRows(rows);
  EXPECT_EQ(rows, (V{"\"b", "\"a", "\"A", "\"a long row that does not fit a short string buffer"}));
}

}  // namespace
}  // namespace morvane
