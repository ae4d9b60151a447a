#include "cli/cli.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "package/codec536.h"
#include "run/image_type.h"
#include "run/report.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "tools/picture_server.h"
#include "util/codepage.h"

namespace morvane {
namespace {

using testing_support::TempDir;

using testing_support::Cli;
using testing_support::CliRun;

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(CliList, PrintsRowsAsUtf8AndTheLogOnStandardError) {
  TempDir dir;
  std::string p = dir.Write("shop.csv",
                            "version 1.00\r\n\"\xD6\xD0\"\t\"<img src=\"\"http://h/\xD6\xD0.jpg\"\"><img>http://h/b.jpg</img>\"\r\n");
  CliRun r = Cli({"list", p, "--patterns", MORVANE_PATTERNS_FILE});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "\"http://h/中.jpg\n>http://h/b.jpg\n");
  EXPECT_NE(r.err.find("  读取成功，成功提取了：  2  张不重复待处理图片\n"), std::string::npos);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST(CliList, ErrorsGiveOneLineAndANonZeroExit) {
  TempDir dir;
  std::string binary = dir.Write("bin.csv", std::string("\x7F" "ELF\0\0\x01\x02", 8));
  struct Case { std::vector<std::string> args; int code; const char* words; } cases[] = {
      {{"list", dir.path() + "missing.csv", "--patterns", MORVANE_PATTERNS_FILE}, kExitPackageError, "cannot read"},
      {{"list", binary, "--patterns", MORVANE_PATTERNS_FILE}, kExitPackageError, "not a Taobao Assistant package"},
      {{"list", dir.path() + ".csv", "--patterns", MORVANE_PATTERNS_FILE}, kExitPackageError, "base name"},
      {{"list", binary, "--patterns", dir.path() + "none.txt"}, kExitUsage, "patterns file"},
  };
  for (const auto& c : cases) {
    CliRun r = Cli(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_NE(r.err.find("morvane-cli: "), std::string::npos) << r.err;
    std::string last = r.err.substr(r.err.find("morvane-cli: "));
    EXPECT_EQ(Lines(last), 1u) << r.err;
    EXPECT_NE(last.find(c.words), std::string::npos) << last;
  }
}

TEST(CliList, BadArgumentsShowUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"list"}, {"list", "a.csv", "--bogus"}, {"frobnicate"}}) {
    CliRun r = Cli(args);
    EXPECT_EQ(r.code, kExitUsage);
    EXPECT_NE(r.err.find("usage: morvane-cli"), std::string::npos);
  }
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

TEST(CliMove, MovesAPackageAndExitsByTheOutcome) {
  tools::PictureServer server;
  ASSERT_TRUE(server.Start({}));
  TempDir dir;
  const std::string base = server.base();
  const std::string ok = dir.Write("ok.csv", "version 1.00\r\n\"t\"\t\"<img src=\"\"" + base + "/img/a.jpg\"\"><img>" + base +
                                                 "/img/b.png</img>\"\r\n");
  const std::string bad = dir.Write("bad.csv", "version 1.00\r\n\"t\"\t\"<img src=\"\"" + base + "/404/a.jpg\"\">\"\r\n");
  const std::string settings = dir.Write("options.ini", "");
  CliRun r = Cli({"move", ok, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "图片已下载完成：\n下载总数： 2\n成功下载： 2\n下载失败： 0\n" + std::string(kLinuxAddressNote) + "\n");
  EXPECT_EQ(Cli({"list", ok, "--patterns", MORVANE_PATTERNS_FILE}).out, "");  // a moved package lists nothing
  // Moving it again is not an error and leaves the file as it is.
  const std::string moved = testing_support::ReadAll(ok);
  CliRun again = Cli({"move", ok, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE});
  EXPECT_EQ(again.code, kExitOk);
  EXPECT_NE(again.err.find("nothing to move"), std::string::npos) << again.err;
  EXPECT_EQ(testing_support::ReadAll(ok), moved);

  CliRun failed = Cli({"move", bad, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE, "--failure-policy", "keep"});
  EXPECT_EQ(failed.code, kExitSomeFailed);
  EXPECT_NE(failed.out.find("下载失败： 1\n按搬家配置，下载失败的图片仍留在列表中"), std::string::npos);

  EXPECT_EQ(Cli({"move", bad, "--workers", "0"}).code, kExitUsage);
  EXPECT_EQ(Cli({"move", bad, "--failure-policy", "sometimes"}).code, kExitUsage);
  EXPECT_EQ(Cli({"move", dir.path() + "none.csv", "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE}).code,
            kExitPackageError);
}

// The second pass after Taobao complains: nothing left to move, but the
// options still apply, and the report says what they changed; a replace
// without a target is refused before anything is done.
TEST(CliMove, OptionsApplyWhenNothingIsLeftToMove) {
  TempDir dir;
  const std::string header = "version 1.00\r\ntitle\tdescription\tpicture\r\n宝贝名称\t宝贝描述\t新图片\r\n";
  const std::string item = "\"t\"\t\"<img alt=商品图 src=\"\"FILE:///d/a.jpg\"\"><p>x y</p>\"\t\"ab:1:0:|http://h/m.jpg;\"\r\n";
  const std::string package = dir.Write("second.csv", Utf8ToGbk(header + item + item));
  const std::string settings = dir.Write("options.ini", "");
  const std::vector<std::string> move = {"move", package, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE};

  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = move;
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  };
  const std::string before = testing_support::ReadAll(package);
  CliRun refused = with({"--hyperlinks", "replace"});
  EXPECT_EQ(refused.code, kExitUsage);
  EXPECT_NE(refused.err.find("needs a target"), std::string::npos) << refused.err;
  EXPECT_EQ(with({"--hyperlinks", "replace", "--hyperlink-target", "http://a/\"b"}).code, kExitUsage);
  EXPECT_EQ(testing_support::ReadAll(package), before);

  CliRun r = with({"--clear-image-alt", "--clear-main-image-links"});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find("根据设置处理了：主图链接 2 处，图片ALT 2 处。"), std::string::npos) << r.out;
  const std::string cleaned = "\"t\"\t\"<img src=\"\"FILE:///d/a.jpg\"\"><p>x y</p>\"\t\"ab:1:0:|;\"\r\n";
  EXPECT_EQ(GbkToUtf8(testing_support::ReadAll(package)), header + cleaned + cleaned);
  // Nothing more to change: nothing is saved.
  CliRun again = with({"--clear-image-alt", "--clear-main-image-links"});
  EXPECT_EQ(again.code, kExitOk);
  EXPECT_NE(again.err.find("nothing to move"), std::string::npos) << again.err;
}

// An address written with &amp; is requested with "&"; one quoted with
// &quot; (as browsers write style attributes) is found and rewritten whole,
// query string included.
TEST(CliMove, EntitiesInAddresses) {
  tools::PictureServer server;
  ASSERT_TRUE(server.Start({}));
  TempDir dir;
  const std::string base = server.base();
  const std::string package =
      dir.Write("e.csv", "version 1.00\r\n\"t\"\t\"<img src=\"\"" + base + "/img/a.jpg?x=1&amp;y=2\"\">"
                         "<div style=\"\"background:url(&quot;" + base + "/img/b.png?s=1&amp;t=2&quot;)\"\"></div>\"\r\n");
  CliRun r = Cli({"move", package, "--settings", dir.Write("options.ini", ""), "--patterns", MORVANE_PATTERNS_FILE});
  EXPECT_EQ(r.code, kExitOk) << r.err << r.out;
  const auto requests = server.requestsByPath();
  EXPECT_EQ(requests.count("/img/a.jpg?x=1&y=2"), 1u);
  EXPECT_EQ(requests.count("/img/b.png?s=1&t=2"), 1u);
  const std::string saved = testing_support::ReadAll(package);
  EXPECT_EQ(saved.find("http"), std::string::npos) << saved;
  EXPECT_NE(saved.find("url(&quot;FILE:///"), std::string::npos) << saved;
  EXPECT_NE(saved.find(".png&quot;)"), std::string::npos) << saved;
}

// Stopped by Ctrl-C part-way, a move saves what it did, and its report opens
// with the stop and how far the run came, not as a whole run's does.
TEST(CliMove, AStoppedMoveSaysSoFirst) {
  tools::PictureServer server;
  ASSERT_TRUE(server.Start({}));
  TempDir dir;
  const std::string base = server.base();
  const std::string package = dir.Write("stop.csv", "version 1.00\r\n\"t\"\t\"<img src=\"\"" + base + "/img/a.jpg\"\">" +
                                                        "<img src=\"\"" + base + "/hang/b.jpg\"\">\"\r\n");
  // One worker: the first picture is stored before the second is asked for,
  // and the move counts Ctrl-C (instead of ending the tests) from its start.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &previous);
  std::thread interrupt([&server] {
    testing_support::WaitFor([&server] { return server.requestsByPath().count("/hang/b.jpg") > 0; });
    ::kill(::getpid(), SIGINT);
  });
  CliRun r = Cli({"move", package, "--settings", dir.Write("options.ini", ""), "--patterns", MORVANE_PATTERNS_FILE,
                  "--workers", "1"});
  interrupt.join();
  sigaction(SIGINT, &previous, nullptr);
  EXPECT_EQ(r.code, kExitStopped) << r.err;
  EXPECT_EQ(r.out.rfind("处理已中途停止：共 2 张，已处理 1 张，还有 1 张未处理。未处理的图片仍在列表中，再点“开始处理”可以接着处理。\n"
                        "下载总数： 2\n成功下载： 1\n下载失败： 0\n", 0),
            0u)
      << r.out;
  const std::string saved = testing_support::ReadAll(package);
  EXPECT_EQ(saved.find(base + "/img/a.jpg"), std::string::npos);
  EXPECT_NE(saved.find(base + "/hang/b.jpg"), std::string::npos);
}

// A full picture disk stops the command: what was done is saved, the exit
// code is 1 and standard error says why; later packages are left alone.
TEST(CliMove, AFullPictureDiskStopsTheMove) {
  tools::PictureServer server;
  ASSERT_TRUE(server.Start({}));
  testing_support::SmallDisk disk;
  TempDir dir;
  const std::string base = server.base();
  const std::string text = "version 1.00\r\n\"t\"\t\"<img src=\"\"" + base + "/img/a.jpg\"\"><img src=\"\"" + base +
                           "/img/b.jpg\"\">\"\r\n";
  const std::string first = dir.Write("first.csv", text), second = dir.Write("second.csv", text);
  std::filesystem::create_directory_symlink(disk.folder(), dir.path() + "first描述图片");
  const std::string settings = dir.Write("options.ini", "");
  disk.Fill(400);  // below the pictures' size, above the package's
  CliRun r = Cli({"move", first, second, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE});
  disk.Free();
  EXPECT_EQ(r.code, kExitPackageError) << r.err;
  EXPECT_NE(r.err.find("morvane-cli: no space left for the pictures in " + dir.path() + "first描述图片 ("), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; the run stopped and saved the work done: free some space and move again\n"), std::string::npos);
  EXPECT_EQ(r.out.rfind("处理已中途停止：共 2 张，已处理 0 张", 0), 0u) << r.out;
  EXPECT_EQ(testing_support::ReadAll(first), text);
  EXPECT_EQ(testing_support::ReadAll(second), text);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "second描述图片"));
}

// Written to a file or a pipe, the log lines of a run go out together; every
// one of them arrives, in order, before what the program says at its end.
TEST(CliMove, EveryLogLineArrivesInOrderWhenNotOnATerminal) {
  tools::PictureServer server;
  ASSERT_TRUE(server.Start({}));
  TempDir dir;
  std::string cells;
  for (int i = 0; i < 40; ++i) cells += "<img src=\"\"" + server.base() + "/img/p" + std::to_string(i) + ".jpg\"\">";
  const std::string package = dir.Write("many.csv", "version 1.00\r\n\"t\"\t\"" + cells + "\"\r\n");
  CliRun r = Cli({"move", package, "--settings", dir.Write("options.ini", ""), "--patterns", MORVANE_PATTERNS_FILE});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  size_t at = 0;
  for (int n = 1; n <= 40; ++n) {
    const size_t line = r.err.find("张描述图片", r.err.find("正在下载第:" + std::to_string(n) + "/40", 0));
    EXPECT_NE(line, std::string::npos) << n << "\n" << r.err;
    at = std::max(at, line);
  }
  const size_t finished = r.err.find("文件保存成功！");
  const size_t saved = r.err.find("morvane-cli: package saved to");
  ASSERT_NE(finished, std::string::npos) << r.err;
  EXPECT_LT(at, finished);
  EXPECT_LT(finished, saved);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A package with Chinese text, emoji, a character of plane 2, Thai and the
// euro sign, one address with an emoji in it, is moved; it is saved in the
// encoding it came in, every character intact, only the addresses changed.
// A GBK package keeps every byte outside the addresses, invalid ones too.
TEST(CliMove, APackageKeepsItsEncodingAndEveryCharacter) {
  tools::PictureServer server;
  ASSERT_TRUE(server.Start({}));
  TempDir dir;
  const std::string settings = dir.Write("options.ini", "");
  // The package as UTF-8, with its two addresses (src="" and <img>) filled in.
  auto package = [](const std::string& picture, const std::string& inImg, const std::string& tail) {
    return "version 1.00\r\n\"宝贝🔥\"\t\"<p>𠀀 ก € 中文😀</p><img src=\"\"" + picture + "\"\"><img>" + inImg + "</img>" +
           tail + "\"\t\"ab:1:0:|http://h/m.jpg;\"\r\n";
  };
  const std::string picture = server.base() + "/img/🔥.jpg", inImg = server.base() + "/img/b.png";
  for (int variant = 0; variant < 6; ++variant) {
    const bool utf16 = variant % 3 == 0, utf8 = variant % 3 == 2;
    // With a mapping of the folder, the addresses are Windows paths.
    const bool windows = variant >= 3;
    const std::string name = std::string(utf16 ? "u" : utf8 ? "u8" : "g") + (windows ? "w" : "");
    // What a GBK package may hold besides GBK: a lead byte without its
    // trail byte, GB18030's own euro sign.
    const std::string tail = utf16 || utf8 ? "🎉한국" : "\xD6 \xA2\xE3";
    auto file = [&](const std::string& p, const std::string& i) {
      const std::string text = package(p, i, "@TAIL@");
      const size_t at = text.find("@TAIL@");
      if (utf16) return "\xFF\xFE" + ConvertCodePage(package(p, i, tail), kCodePageUtf8, kCodePageUtf16Le);
      if (utf8) return "\xEF\xBB\xBF" + package(p, i, tail);
      return Utf8ToGbk(text.substr(0, at)) + tail + Utf8ToGbk(text.substr(at + 6));
    };
    const std::string path = dir.Write(name + ".csv", file(picture, inImg));
    std::vector<std::string> args = {"move", path, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE};
    if (windows) args.insert(args.end(), {"--windows-path", dir.path() + "=Z:\\店铺\\"});
    CliRun r = Cli(args);
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.err.find("无效的"), std::string::npos) << r.err;  // nothing to warn about
    EXPECT_EQ(r.out.find("Linux 路径") == std::string::npos, windows) << r.out;

    const std::string folder = dir.path() + name + "描述图片/";
    const std::string stored = folder + FileStem(Utf8ToGbk(picture)) + ".jpg";
    const std::string storedInImg = folder + FileStem(inImg) + ".png";
    EXPECT_EQ(ReadFile(stored), tools::PictureBytes("/img/%F0%9F%94%A5.jpg"));  // asked for in UTF-8
    EXPECT_TRUE(ReadFile(storedInImg).size() > 0);
    const std::string written = windows ? "Z:\\店铺\\" + name + "描述图片\\" : folder;
    EXPECT_TRUE(ReadFile(path) == file((windows ? "FILE:///" : "FILE://") + written + FileStem(Utf8ToGbk(picture)) + ".jpg",
                                       written + FileStem(inImg) + ".png"))
        << testing::PrintToString(ReadFile(path));
  }
}

// A GBK package cannot hold a character beyond GBK: a picture folder whose
// path, as it would be written (its Windows form where one is mapped), holds
// one refuses the move before any download, and the package stays as it was.
TEST(CliMove, APathBeyondGbkRefusesAGbkPackage) {
  tools::PictureServer server;
  ASSERT_TRUE(server.Start({}));
  TempDir dir;
  const std::string settings = dir.Write("options.ini", "");
  const std::string package = "version 1.00\r\n\"t\"\t\"<img src=\"\"" + server.base() + "/img/a.jpg\"\">\"\r\n";
  struct Case { std::string folder, windows; } cases[] = {
      {"한국/", ""},
      {"shop/", "Z:\\한국\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + c.windows);
    std::filesystem::create_directory(dir.path() + c.folder);
    const std::string path = dir.Write(c.folder + "t.csv", package);
    std::vector<std::string> args = {"move", path, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE};
    if (!c.windows.empty()) args.insert(args.end(), {"--windows-path", dir.path() + c.folder + "=" + c.windows});
    CliRun r = Cli(args);
    EXPECT_EQ(r.code, kExitPackageError) << r.err;
    EXPECT_NE(r.err.find("holds the character '한', which a GBK package cannot hold"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(path), package);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + c.folder + "t描述图片"));
  }
  EXPECT_EQ(server.requests(), 0);
}

// An Assistant 5.36 package: the Windows addresses go into its Base64 cells,
// which decode to the description with exactly those addresses.
TEST(CliMove, WindowsAddressesInAssistant536Cells) {
  tools::PictureServer server;
  ASSERT_TRUE(server.Start({}));
  TempDir dir;
  const std::string settings = dir.Write("options.ini", "");
  const std::string picture = server.base() + "/img/a.jpg", inImg = server.base() + "/img/b.png";
  auto description = [](const std::string& p, const std::string& i) {
    return "<p>宝贝描述</p><img src=\"" + p + "\"><img>" + i + "</img>" + std::string(300, ' ') + "<br>";
  };
  const std::string path = dir.Write("t.csv", "version 1.00\r\ntitle\t" + Base64Encode(description(picture, inImg)) + "\tend\r\n");
  CliRun r = Cli({"move", path, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE, "--assistant536",
                  "--windows-path", dir.path() + "=D:\\店铺"});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const std::string folder = "D:\\店铺\\t描述图片\\";
  const std::string expected = "version 1.00\r\ntitle\t" +
                               Base64Encode(description("FILE:///" + folder + FileStem(picture) + ".jpg",
                                                        folder + FileStem(inImg) + ".png")) +
                               "\tend\r\n";
  EXPECT_EQ(ReadFile(path), expected);
  EXPECT_EQ(ReadFile(dir.path() + "t描述图片/" + FileStem(picture) + ".jpg"), tools::PictureBytes("/img/a.jpg"));
}

}  // namespace
}  // namespace morvane
