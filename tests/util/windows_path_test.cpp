#include "util/windows_path.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace morvane {
namespace {

using M = WindowsFolderMapping;
using V = std::vector<WindowsFolderMapping>;

// Mount tables as WSL shows them: WSL 1's drvfs, WSL 2's 9p with an escaped
// source and a path= that holds spaces, WSL's own 9p mounts, virtiofs.
TEST(ParseMountTable, WindowsDrivesOfWsl) {
  const std::string mounts =
      "C: /mnt/c drvfs rw,noatime,uid=1000,gid=1000,case=off 0 0\n"
      "D:\\134 /mnt/d 9p rw,dirsync,noatime,aname=drvfs;path=D:\\;uid=1000;gid=1000;symlinkroot=/mnt/,mmap,"
      "access=client,msize=65536,trans=fd,rfd=8,wfd=8 0 0\n"
      "drivers /usr/lib/wsl/drivers 9p ro,nosuid,nodev,noatime,dirsync,aname=drivers;fmask=222;dmask=222,mmap,"
      "access=client,msize=65536,trans=fd,rfd=7,wfd=7 0 0\n"
      "none /mnt/wslg 9p rw,relatime,aname=wslg;uid=0 0 0\n"
      "C:\\134Program\\040Files\\134Docker /mnt/docker\\040data 9p rw,noatime,aname=drvfs;path=C:\\Program Files\\Docker;"
      "symlinkroot=/mnt/,mmap 0 0\n"
      "E:\\134 /mnt/e virtiofs rw,relatime 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n";
  EXPECT_EQ(ParseMountTable(mounts), (V{{"/mnt/c", "C:"},
                                       {"/mnt/d", "D:"},
                                       {"/mnt/docker data", "C:\\Program Files\\Docker"},
                                       {"/mnt/e", "E:"}}));
  const std::string mountinfo =
      "72 60 0:44 / /mnt/c rw,noatime - 9p C:\\134 rw,dirsync,aname=drvfs;path=C:\\;uid=1000;gid=1000;symlinkroot=/mnt/\n"
      "80 60 0:50 / /usr/lib/wsl/drivers ro,nosuid shared:3 - 9p drivers ro,dirsync,aname=drivers;fmask=222\n"
      "81 60 0:51 / /mnt/f rw,relatime shared:4 - drvfs F: rw,case=off\n";
  EXPECT_EQ(ParseMountTable(mountinfo), (V{{"/mnt/c", "C:"}, {"/mnt/f", "F:"}}));
  // Read from a file given to the reader; a missing one gives nothing.
  testing_support::TempDir dir;
  EXPECT_EQ(ReadMountTable(dir.Write("mounts", mounts)).size(), 4u);
  EXPECT_TRUE(ReadMountTable(dir.path() + "/missing").empty());
}

TEST(WindowsFolderMapping, RulesAsATable) {
  V maps;
  std::string error;
  ASSERT_TRUE(ParseWindowsFolderMappings("/srv/shop/=Z:\\shop\\\n\n/srv/shop/新品=Y:\\店铺\\新品\n/data=\\\\nas\\共享\\\n/mnt/x=W:\\",
                                         &maps, &error))
      << error;
  EXPECT_EQ(maps, (V{{"/srv/shop", "Z:\\shop"}, {"/srv/shop/新品", "Y:\\店铺\\新品"}, {"/data", "\\\\nas\\共享"}, {"/mnt/x", "W:"}}));
  const V mounts = {{"/mnt/c", "C:"}, {"/srv", "S:"}};
  struct Case { std::string path; std::optional<std::string> windows; } cases[] = {
      {"/srv/shop/a/店铺描述图片", "Z:\\shop\\a\\店铺描述图片"},
      {"/srv/shop", "Z:\\shop"},
      {"/srv/shopping/a", "S:\\shopping\\a"},        // a component boundary only; the mount holds it
      {"/srv/shop/新品/x描述图片", "Y:\\店铺\\新品\\x描述图片"},  // the longest match wins
      {"/data/a", "\\\\nas\\共享\\a"},
      {"/mnt/x/a", "W:\\a"},                          // a drive root: no doubled backslash
      {"/mnt/x", "W:\\"},
      {"/mnt/c/Users/店主/包描述图片", "C:\\Users\\店主\\包描述图片"},
      {"/home/u/shop描述图片", std::nullopt},        // outside every mapping
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsNameOf(c.path, maps, mounts), c.windows) << c.path;
  // An explicit mapping wins over the mount table.
  EXPECT_EQ(WindowsNameOf("/mnt/c/a", V{{"/mnt/c", "Q:\\c"}}, mounts), "Q:\\c\\a");

  for (const char* bad : {"/srv/shop", "srv/shop=Z:\\shop", "/srv/shop=shop", "/srv/shop=Z:shop", "/srv/shop=\\\\nas",
                          "/srv/shop=/mnt/z", "=Z:\\"}) {
    WindowsFolderMapping m;
    EXPECT_FALSE(ParseWindowsFolderMapping(bad, &m, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(ParseWindowsFolderMappings("/a=A:\\\nbad line", &maps, &error));
  EXPECT_NE(error.find("bad line"), std::string::npos);
}

}  // namespace
}  // namespace morvane
