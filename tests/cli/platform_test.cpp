// What the program asks of the system it runs on, through the command line
// and the file module: built for Linux and for Windows (run under wine).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "cli/cli.h"
#include "imagespace/session.h"
#include "run/image_type.h"
#include "run/journal.h"
#include "run/settings.h"
#include "support/picture_server_base.h"
#include "support/scoped_env.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"
#include "tools/picture_server.h"
#include "util/codepage.h"
#include "util/files.h"

namespace morvane {
namespace {

using testing_support::ReadAll;
using testing_support::TempDir;

using testing_support::Cli;
using testing_support::CliRun;

// A package in a folder with a Chinese name, named in Chinese, as a shop
// owner keeps it.
struct ChinesePackage {
  TempDir dir;
  std::string folder, path, settings;
  ChinesePackage() {
    folder = Utf8Path(std::filesystem::absolute(FsPath(dir.path() + "店铺")).lexically_normal());
    std::filesystem::create_directory(FsPath(folder));
    path = JoinPath(folder, "包.csv");
    settings = dir.Write("options.ini", "");
  }
  void Write(const std::string& bytes) const {
    auto written = WriteFileAtomically(path, bytes);
    ASSERT_TRUE(written.ok) << written.error;
  }
};

std::string Package(const std::string& picture, const std::string& inImg) {
  return "version 1.00\r\n\"\xB1\xA6\xB1\xB4\"\t\"<img src=\"\"" + picture + "\"\"><img>" + inImg + "</img>\"\r\n";
}

TEST(Platform, MovesAPackageWhosePathIsChinese) {
  std::string error;
  const std::string base = testing_support::PictureServerBase(&error);
  ASSERT_FALSE(base.empty()) << error;
  ChinesePackage p;
  const std::string picture = base + "/img/a.jpg", inImg = base + "/img/b.png";
  p.Write(Package(picture, inImg));

  CliRun r = Cli({"move", p.path, "--settings", p.settings, "--patterns", MORVANE_PATTERNS_FILE});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // The counts (on Linux a note on Windows names follows them).
  EXPECT_EQ(r.out.rfind("图片已下载完成：\n下载总数： 2\n成功下载： 2\n下载失败： 0\n", 0), 0u) << r.out;

  const std::string pictures = JoinPath(p.folder, "包描述图片");
  const std::string stored = JoinPath(pictures, FileStem(picture) + ".jpg");
  const std::string storedInImg = JoinPath(pictures, FileStem(inImg) + ".png");
  EXPECT_EQ(ReadAll(stored), tools::PictureBytes("/img/a.jpg"));
  EXPECT_EQ(ReadAll(storedInImg), tools::PictureBytes("/img/b.png"));
  // "FILE:///" and the absolute path, in the package's GBK; an address
  // between <img> and </img> stands as the bare path.
  const std::string address = "FILE:///" + (stored[0] == '/' ? stored.substr(1) : stored);
  EXPECT_EQ(ReadAll(p.path), Package(Utf8ToGbk(address), Utf8ToGbk(storedInImg)));
}

TEST(Platform, ASecondRunIsRefusedWhileTheFirstHoldsThePackage) {
  ChinesePackage p;
  const std::string package = Package("http://127.0.0.1:9/img/a.jpg", "http://127.0.0.1:9/img/b.png");
  p.Write(package);
  bool busy = false;
  std::string error;
  FileLock first = FileLock::Acquire(p.path, &busy, &error);
  ASSERT_TRUE(first) << error;
  // The held package can still be read.
  EXPECT_EQ(ReadAll(p.path), package);
  CliRun r = Cli({"move", p.path, "--settings", p.settings, "--patterns", MORVANE_PATTERNS_FILE});
  EXPECT_EQ(r.code, kExitPackageError) << r.err;
  EXPECT_EQ(ReadAll(p.path), package);
  EXPECT_FALSE(std::filesystem::exists(FsPath(JoinPath(p.folder, "包描述图片"))));

  // A save replaces the package: the lock stays held across it.
  ASSERT_TRUE(WriteFileAtomically(p.path, package).ok);
  FileLock second = FileLock::Acquire(p.path, &busy, &error);
  EXPECT_FALSE(second);
  EXPECT_TRUE(busy);
  first.Release();
  second = FileLock::Acquire(p.path, &busy, &error);
  EXPECT_TRUE(second) << error;
}

// Every path of a package finds its run journal: one through "." and, on a
// file system that ignores letter case (Windows), one in other letters.
TEST(Platform, AnotherPathOfThePackageFindsItsJournal) {
  ChinesePackage p;
  p.Write("x");
  const std::string state = JoinPath(p.dir.path(), "state");
  RunJournal::Open(state, p.path, false)->Record(StoredPicture{"http://h/a.jpg", "a.jpg", 5, std::string(32, 'd')});
  std::vector<std::string> others{JoinPath(JoinPath(p.folder, "."), "包.csv")};
  std::string upper = p.path;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (std::filesystem::exists(FsPath(upper))) others.push_back(upper);
  for (const std::string& other : others) {
    EXPECT_EQ(FileKeyOf(other), FileKeyOf(p.path)) << other;
    EXPECT_EQ(RunJournal::Open(state, other, false)->earlierEntries(), 1u) << other;
  }
}

TEST(Platform, ReplacesAnExistingPackageAtOnceAndKeepsTheBackup) {
  ChinesePackage p;
  p.Write("old");
  bool busy = false;
  std::string error;
  // The run holds the lock while its save replaces the package.
  FileLock lock = FileLock::Acquire(p.path, &busy, &error);
  ASSERT_TRUE(lock) << error;
  AtomicWriteOptions options;
  options.backupName = [&](int attempt) { return attempt == 1 ? JoinPath(p.folder, "包_备份.csv") : std::string(); };
  AtomicWriteResult written = WriteFileAtomically(p.path, "new", options);
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(ReadAll(p.path), "new");
  EXPECT_EQ(written.backupPath, JoinPath(p.folder, "包_备份.csv"));
  EXPECT_EQ(ReadAll(written.backupPath), "old");

  // A write that must not replace leaves the file alone.
  AtomicWriteOptions keep;
  keep.noReplace = true;
  written = WriteFileAtomically(p.path, "newer", keep);
  EXPECT_FALSE(written.ok);
  EXPECT_EQ(written.errorNumber, EEXIST);
  EXPECT_EQ(ReadAll(p.path), "new");
  lock.Release();

  // No temporary file is left beside the package.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(p.folder))) {
    ++files;
    EXPECT_EQ(Utf8Path(entry.path().filename()).find(kTemporaryMarker), std::string::npos);
  }
  EXPECT_EQ(files, 2u);
}

TEST(Platform, SettingsAndTheLoginLiveInTheUsersFolder) {
  TempDir home;
  // Linux takes the XDG folders, Windows %APPDATA% and %LOCALAPPDATA%.
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", Utf8Path(FsPath(home.path() + "配置")));
  testing_support::ScopedEnv state("XDG_STATE_HOME", Utf8Path(FsPath(home.path() + "配置")));
  testing_support::ScopedEnv appData("APPDATA", Utf8Path(FsPath(home.path() + "配置")));
  testing_support::ScopedEnv localAppData("LOCALAPPDATA", Utf8Path(FsPath(home.path() + "配置")));
  const std::string folder = UserSettingsFolder();
  EXPECT_EQ(folder.rfind(home.path() + "配置", 0), 0u) << folder;
  EXPECT_TRUE(NameOf(folder) == "morvane" || NameOf(folder) == "Morvane") << folder;

  const std::string settings = SettingsPath();
  EXPECT_EQ(settings, JoinPath(folder, "options.ini"));
  SettingsPage page;
  page.failurePolicy = FailurePolicy::Keep;
  std::optional<FailurePolicy> policy;
  SaveSettings(settings, page, &policy);
  EXPECT_EQ(LoadSettings(settings).failurePolicy, FailurePolicy::Keep);

  const std::string session = imagespace::SessionFilePath();
  EXPECT_EQ(FolderOf(session), UserStateFolder());
  imagespace::ImageSpaceLogin login;
  login.cookies = "_tb_token_=x1; cookie2=登录";
  login.folderId = "7";
  std::string error;
  ASSERT_TRUE(imagespace::SaveSessionFile(session, login, &error)) << error;
  std::string advice;
  EXPECT_TRUE(IsPrivateFile(session, &advice)) << advice;
  imagespace::ImageSpaceLogin loaded;
  ASSERT_TRUE(imagespace::LoadSessionFile(session, &loaded, &error)) << error;
  EXPECT_EQ(loaded.cookies, login.cookies);
  EXPECT_EQ(loaded.folderId, "7");
}

}  // namespace
}  // namespace morvane
