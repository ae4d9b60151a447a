// `morvane-cli folders` and `morvane-cli move --upload` against the loopback
// servers: the login sources, the refusals before anything is downloaded,
// and that no cookie ever reaches the output.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cli/cli.h"
#include "imagespace/session.h"
#include "net/cookie_store.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"
#include "tools/imagespace_server.h"
#include "tools/picture_server.h"
#include "util/text.h"

namespace morvane {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using tools::ImageSpaceServer;

using testing_support::Cli;
using testing_support::CliRun;

// Opened as binary so that line ends come back as they are on disk; the packages here use "\r\n"
// and are compared byte for byte. A file that cannot be opened reads as an empty text, so a check
// that something is absent needs another check beside it that something is present.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of `name` in a cookie text.
std::string ValueOf(const std::string& cookies, const std::string& name) {
  // Takes the first place where the name is followed by "=". For "cookie2=ab; t=9" and "cookie2",
  // at is 0 and end is 10, so two characters from position 8 are returned: "ab". The last cookie
  // has no ";" and runs to the end of the text. The name has to be present, because a miss is not
  // reported.
  size_t at = cookies.find(name + "=");
  size_t end = cookies.find(';', at);
  return cookies.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

// Fixture with two loopback servers: one serves the original pictures, the other acts both as
// image space and as item-publishing host. SetUp writes a cookie file, a settings file and a
// package whose one field names two pictures, one in a src attribute and one as plain text between
// img tags. Tests run the command line through Cli with these files, then compare the exit code
// and both outputs with what the servers recorded.
class CliUpload : public ::testing::Test {
 protected:
  // Both servers have to run before the files are written, since the settings and the package
  // contain their base addresses. A failed ASSERT here keeps the test body from running, though
  // TearDown still does.
  void SetUp() override {
    ASSERT_TRUE(pictures.Start({}));
    ASSERT_TRUE(space.Start({}));
    // The default cookie store is shared by the whole process, so cookies of an earlier test could
    // otherwise stand in for the ones given here.
    net::CookieStore::Default().Clear();
    // Kept as the plain cookie text: the cookie file is cut out of it, ExpectNoCookies looks for
    // its values, and one test saves it as a session.
    login = space.Login();
    // As curl -c writes a login.
    cookies = dir.Write("cookies.txt", "# Netscape HTTP Cookie File\n\n"
                                       "127.0.0.1\tFALSE\t/\tFALSE\t0\tt\t" + ValueOf(login, "t") + "\n"
                                       "127.0.0.1\tFALSE\t/\tFALSE\t0\t_tb_token_\t" + ValueOf(login, "_tb_token_") + "\n"
                                       "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tcookie2\t" + ValueOf(login, "cookie2") + "\n");
    // host and itemHost both lead to the same loopback server, so uploads and protect checks are
    // counted in one place. Tests that need another host add an option after these settings.
    settings = dir.Write("options.ini", "[IMAGESPACE]\r\nhost=" + space.base() + "\r\nitemHost=" + space.base() + "\r\n");
    package = dir.Write("shop.csv", "version 1.00\r\n\"t\"\t\"<img src=\"\"" + pictures.base() + "/img/a.jpg\"\"><img>" +
                                        pictures.base() + "/img/b.png</img>\"\r\n");
  }
  // Empties the shared store again, so that tests of other files in the same process start without
  // this login.
  void TearDown() override { net::CookieStore::Default().Clear(); }

  // No cookie value of the login appears in the output.
  void ExpectNoCookies(const CliRun& r) {
    // The values come from the login itself. An empty value would be found at position 0 and fail
    // the check, so the test cannot pass for want of something to look for. A failure message
    // shows the cookie's name, not its value.
    for (const char* name : {"cookie2", "_tb_token_", "t"}) {
      const std::string value = ValueOf(login, name);
      EXPECT_EQ(r.err.find(value), std::string::npos) << name;
      EXPECT_EQ(r.out.find(value), std::string::npos) << name;
    }
  }
  // Builds a `move --upload` command line and puts the caller's options last. The package stands
  // at index 1, so a further package can be inserted at index 2, ahead of the options.
  std::vector<std::string> Move(std::vector<std::string> more) {
    std::vector<std::string> args = {"move", package, "--upload", "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  tools::PictureServer pictures;
  ImageSpaceServer space;
  // Members are built in the order they are declared: state has to exist before stateHome reads
  // its path. On the way out the variable is restored before the directory object goes.
  TempDir dir, state;
  ScopedEnv stateHome{"XDG_STATE_HOME", state.path()};  // no saved login unless a test writes one
  std::string login, cookies, settings, package;
};

// Three runs of `folders` against one server: its default records, a set with gaps, and an expired
// login. The first two name the host by option, the last one by the settings file.
TEST_F(CliUpload, FoldersListsIdAndName) {
  CliRun r = Cli({"folders", "--cookies", cookies, "--imagespace-host", space.base()});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  // Compared as a whole: standard output holds nothing but id, tab and name for each folder, so
  // other programs can read it. Notes go to the error output.
  EXPECT_EQ(r.out, "1001\t宝贝图片\n1002\t详情页图片\n");
  // Each record gives its own id; one without an id is noted, not listed.
  space.SetFolderRecords(R"({"name":"A","id":"2001","type":"dir"},{"name":"无编号的文件夹","type":"folder"},)"
                         R"({"id":"7","name":"夏装新品","type":"folder"},{"name":"C","id":"2002"})");
  r = Cli({"folders", "--cookies", cookies, "--imagespace-host", space.base()});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, "2001\tA\n7\t夏装新品\n2002\tC\n");
  EXPECT_NE(r.err.find("note: a folder record without an id is not listed (无编号的文件夹)"), std::string::npos) << r.err;
  // The cookies stay the same and the server stops accepting them, so the message has to come from
  // what the server answers, not from the dates in the cookie file.
  space.SetExpired(true);
  r = Cli({"folders", "--cookies", cookies, "--settings", settings});
  EXPECT_EQ(r.code, kExitPackageError);
  EXPECT_NE(r.err.find("login has expired"), std::string::npos);
  ExpectNoCookies(r);
}

TEST_F(CliUpload, MoveUploadsIntoTheFolderAndASecondListFindsNothing) {
  // The folder is given by name here; the uploads below arrive with its id, 1002, so the name was
  // looked up in the folder list.
  CliRun r = Cli(Move({"--cookies", cookies, "--folder", "详情页图片", "--public", "--remove-protected"}));
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // The whole summary: 2 pictures, 2 uploaded, none failed to upload or download, none removed as
  // protected, none left unchecked, and the folder's name in the last line.
  EXPECT_EQ(r.out, "图片上传完成：\n图片总数： 2\n上传成功： 2\n上传失败： 0\n下载失败： 0\n删除受保护图片 0 张\n"
                   "未能检查 0 张\n图片空间文件夹：详情页图片\n");
  EXPECT_NE(r.err.find("pictures uploaded into image-space folder 1002"), std::string::npos);
  ExpectNoCookies(r);
  const std::string saved = Read(package);
  // The loopback server names a picture after its bytes, so the new address can be worked out from
  // what the picture server hands out. Comparing the stored bytes shows that the picture arrived
  // unchanged.
  for (const char* p : {"/img/a.jpg", "/img/b.png"}) {
    const std::string name = ImageSpaceServer::PictureName(tools::PictureBytes(p));
    EXPECT_NE(saved.find(space.base() + "/imgextra/" + name), std::string::npos) << saved;
    EXPECT_EQ(space.Stored(name), tools::PictureBytes(p));
  }
  // --public was given and no watermark option was, hence "true" and "false". The form carries
  // both as text.
  for (const auto& u : space.uploads()) {
    EXPECT_EQ(u.folderId, "1002");
    EXPECT_EQ(u.isPublic, "true");
    EXPECT_EQ(u.watermark, "false");
  }
  // One protect check for each of the two uploaded pictures.
  EXPECT_EQ(space.checkRequests(), 2);
  // The rewritten package now names image-space addresses alone. Listing it gives an empty output
  // and still succeeds; the two addresses left out are mentioned on the error output.
  CliRun again = Cli({"list", package, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE});
  EXPECT_EQ(again.code, kExitOk);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("2 addresses served by the image space itself are left out"), std::string::npos);
}

TEST_F(CliUpload, TheLoginCheckedAtTheStartServesTheFirstPackageAndLaterOnesCheckAgain) {
  const std::string second = dir.Write("second.csv", "version 1.00\r\n\"t\"\t\"<img src=\"\"" + pictures.base() +
                                                           "/img/c.gif\"\">\"\r\n");
  std::vector<std::string> args = Move({"--cookies", cookies, "--folder", "1001"});
  // Index 2 is right after the first package, so the command line names two packages before
  // --upload.
  args.insert(args.begin() + 2, second);
  CliRun r = Cli(args);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // Two pictures from the fixture's package and one from the second.
  EXPECT_EQ(space.uploads().size(), 3u);
  // No address of the picture server is left in the second package, so its picture was replaced
  // too and not just uploaded.
  EXPECT_EQ(Read(second).find(pictures.base()), std::string::npos);
  // Once before anything is loaded, which the first run takes as its own,
  // and once more for the second package's run.
  EXPECT_EQ(space.managerPageRequests(), 2);
}

TEST_F(CliUpload, TheSavedLoginServesWhenNoCookiesAreGiven) {
  // The record is written to the path the program itself would use. The fixture points
  // XDG_STATE_HOME at a temporary directory, so a real saved login is neither read nor
  // overwritten.
  imagespace::ImageSpaceLogin saved;
  saved.cookies = login;
  saved.folderId = "1002";
  // The reverse of what the --public test sends, so a value seen at the server comes from the
  // saved record and not from a fixed default.
  saved.isPublic = "false";
  saved.watermark = "true";
  std::string error;
  ASSERT_TRUE(imagespace::SaveSessionFile(imagespace::SessionFilePath(), saved, &error)) << error;
  // Two failures are needed: after one, the second attempt would go through and the picture would
  // count as uploaded.
  space.FailUploads(ImageSpaceServer::PictureName(tools::PictureBytes("/img/b.png")), 2);
  CliRun r = Cli(Move({}));
  EXPECT_EQ(r.code, kExitSomeFailed) << r.err;  // one upload failed twice
  EXPECT_NE(r.out.find("上传失败： 1\n"), std::string::npos);
  // A failed picture is listed by its original address, a tab and the reason, here the server's
  // message with its error code in brackets.
  EXPECT_NE(r.out.find("failed: " + pictures.base() + "/img/b.png\tthe image space refused the upload: "
                       "系统繁忙，请稍后再试（SYSTEM_BUSY）\n"),
            std::string::npos) << r.out;
  // The saved record was given an id and no name, yet the summary shows the folder's name.
  EXPECT_NE(r.out.find("图片空间文件夹：详情页图片\n"), std::string::npos);
  ExpectNoCookies(r);
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(space.uploads().empty());
  for (const auto& u : space.uploads()) {
    EXPECT_EQ(u.folderId, "1002");
    EXPECT_EQ(u.watermark, "true");
  }
}

TEST_F(CliUpload, NoUsableLoginStopsBeforeAnyDownload) {
  // The fifth field is the expiry time in seconds since 1970, so 1000 is long past.
  const std::string expired = dir.Write("old.txt", "127.0.0.1\tFALSE\t/\tFALSE\t1000\tcookie2\tx\n");
  // Valid in time but for another domain. The file is accepted, no cookie fits the loopback host,
  // and the server then answers as it does without a login. That is why this case expects the same
  // words as the expired login.
  const std::string foreign = dir.Write("foreign.txt", "elsewhere.test\tFALSE\t/\tFALSE\t0\tcookie2\tx\n");
  // One row for each refusal: the options added to the command line, whether the server treats the
  // login as expired, the exit code, and words the error output has to contain. Only the
  // plain-http row is a usage error; the others end with kExitPackageError.
  struct Case { const char* name; std::vector<std::string> args; bool expire; int code; const char* words; } cases[] = {
      {"expired login", {"--cookies", cookies, "--folder", "1001"}, true, kExitPackageError, "login has expired"},
      {"no login at all", {"--folder", "1001"}, false, kExitPackageError, "no saved image-space login"},
      {"expired cookies", {"--cookies", expired, "--folder", "1001"}, false, kExitPackageError, "no cookie that has not expired"},
      {"cookies of another host", {"--cookies", foreign, "--folder", "1001"}, false, kExitPackageError, "login has expired"},
      {"unknown folder", {"--cookies", cookies, "--folder", "9"}, false, kExitPackageError, "no folder with the id or name 9"},
      {"no folder", {"--cookies", cookies}, false, kExitPackageError, "--folder ID|NAME"},
      {"plain http", {"--cookies", cookies, "--folder", "1001", "--imagespace-host", "http://tadget.taobao.com"}, false,
       kExitUsage, "only over https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew in each round, since the server outlives the rounds and the first row would
    // otherwise leave it expired for the rest.
    space.SetExpired(c.expire);
    CliRun r = Cli(Move(c.args));
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    ExpectNoCookies(r);
  }
  // These counts cover all the rounds above. They are taken before the local move further down,
  // which is meant to run through.
  EXPECT_EQ(pictures.requests(), 0);
  EXPECT_TRUE(space.uploads().empty());
  EXPECT_EQ(Cli({"move", package, "--folder", "1001"}).code, kExitUsage);  // upload options need --upload
  // A local move sends no login: a plain http image-space host does not stop it.
  CliRun local = Cli({"move", package, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE, "--imagespace-host",
                      "http://tadget.taobao.com"});
  EXPECT_EQ(local.code, kExitOk) << local.err;
}

// An image space that refuses every 5th picture: all the others are
// uploaded in one run, and the refused ones listed with their reason.
TEST_F(CliUpload, RefusedPicturesAreListedAndTheRestUploaded) {
  // Twelve pictures in one field; the quotes are doubled because the field itself is quoted.
  std::string cells;
  for (int i = 1; i <= 12; ++i) cells += "<img src=\"\"" + pictures.base() + "/img/n" + std::to_string(i) + ".jpg\"\">";
  package = dir.Write("many.csv", "version 1.00\r\n\"t\"\t\"" + cells + "\"\r\n");
  // Of 12 pictures the 5th and the 10th are refused, which gives the 10 uploaded and 2 failed
  // expected below.
  space.RefuseEveryNthPicture(5);
  CliRun r = Cli(Move({"--cookies", cookies, "--folder", "1001"}));
  EXPECT_EQ(r.code, kExitSomeFailed) << r.err;
  EXPECT_NE(r.out.find("上传成功： 10\n上传失败： 2\n"), std::string::npos) << r.out;
  const std::string saved = Read(package);
  size_t listed = 0;
  // Which pictures are refused is not assumed but read from the output. An address has to be
  // listed as failed exactly when it still stands in the package. "/img/n1.jpg" is not part of
  // "/img/n11.jpg", so a plain search cannot mix them up.
  for (int i = 1; i <= 12; ++i) {
    const std::string address = pictures.base() + "/img/n" + std::to_string(i) + ".jpg";
    const bool failed = r.out.find("failed: " + address + "\tthe image space refused the upload") != std::string::npos;
    listed += failed;
    EXPECT_EQ(saved.find(address) != std::string::npos, failed) << address;
  }
  // Ties the single lines to the total: two refused pictures, two lines.
  EXPECT_EQ(listed, 2u);
}

// The protect check cannot be made: the pictures stay, listed as not
// checked, and the run counts as one with failures.
TEST_F(CliUpload, PicturesNotCheckedCountAsFailures) {
  int closed;
  {
    // Starts a server just to learn a free port and lets it go at the end of the block.
    // Connections to that port are then refused at once, without waiting for a timeout.
    ImageSpaceServer gone;
    ASSERT_TRUE(gone.Start({}));
    closed = gone.port();
  }
  // Only the item-publishing host is replaced by the closed port. The image space still answers,
  // so the uploads succeed and the check alone fails.
  CliRun r = Cli(Move({"--cookies", cookies, "--folder", "1001", "--remove-protected", "--item-host",
                       "http://127.0.0.1:" + std::to_string(closed)}));
  EXPECT_EQ(r.code, kExitSomeFailed) << r.err;
  EXPECT_NE(r.out.find("删除受保护图片 0 张\n未能检查 2 张\n"), std::string::npos) << r.out;
  const std::string saved = Read(package);
  // The uploaded pictures stay in the package under their new addresses, and the unchecked lines
  // name those new addresses, not the original ones.
  for (const char* p : {"/img/a.jpg", "/img/b.png"}) {
    const std::string served = space.base() + "/imgextra/" + ImageSpaceServer::PictureName(tools::PictureBytes(p));
    EXPECT_NE(saved.find(served), std::string::npos);
    EXPECT_NE(r.out.find("unchecked: " + served + "\tcannot reach the item-publishing host: connection refused\n"),
              std::string::npos);
  }
  EXPECT_NE(r.err.find("未能检查是否受保护（无法连接商品发布服务：连接被拒绝）"), std::string::npos);
}

// An image space that cannot be reached is said to be so, not an expired login.
TEST_F(CliUpload, AnUnreachableImageSpaceIsNamedAsSuch) {
  // Again a port that was just in use and is closed now, this time standing in for the image space
  // itself.
  int closed;
  {
    ImageSpaceServer gone;
    ASSERT_TRUE(gone.Start({}));
    closed = gone.port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(closed);
  // Both commands that need a login have to fail alike. In the second one the host option comes
  // after the settings file and wins over the host named there.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"folders", "--cookies", cookies, "--imagespace-host", base},
        Move({"--cookies", cookies, "--folder", "1001", "--imagespace-host", base})}) {
    CliRun r = Cli(args);
    EXPECT_EQ(r.code, kExitPackageError);
    // Compared as a whole, so a further line, such as one about an expired login, would fail the
    // test.
    EXPECT_EQ(r.err, "morvane-cli: cannot reach the image space: connection refused\n");
    ExpectNoCookies(r);
  }
  EXPECT_EQ(pictures.requests(), 0);
}

}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// An upload run killed as a crash would end it: the next run uploads only
// what was not uploaded yet, besides what was in flight (one picture per
// worker, and an entry the journal had not committed yet), and the package
// comes out whole.
TEST_F(CliUpload, AKilledUploadRunIsNotUploadedAgain) {
  std::string d;
  std::vector<std::string> paths;
  // Sixty different paths. The count by picture name further down expects 60 distinct names, so
  // the pictures must differ in their bytes too.
  for (int i = 0; i < 60; ++i) {
    paths.push_back("/img/k" + std::to_string(i) + ".jpg");
    d += "<p>x</p><img src=\"\"" + pictures.base() + paths.back() + "\"\">";
  }
  // Kept unchanged as the reference for two comparisons: the package after the kill, and the
  // finished one built from it by replacement.
  const std::string text = "version 1.00\r\n\"t\"\t\"" + d + "\"\r\n";
  package = dir.Write("shop.csv", text);
  // Slows the uploads so the kill lands in the middle: 60 uploads at 5 ms shared by two workers
  // take about 150 ms, and the kill follows the 20th.
  space.SetUploadDelay(std::chrono::milliseconds(5));
  std::vector<std::string> args = Move({"--cookies", cookies, "--folder", "1001", "--workers", "2"});
  {
    // A real process, because a run inside the test could not be cut off without its cleanup. It
    // gets the same state directory as the second run, which happens under the fixture's
    // environment.
    testing_support::ChildProcess child(MORVANE_CLI_PROGRAM, {args.begin() + 0, args.end()},
                                        {"XDG_STATE_HOME=" + state.path()});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(testing_support::WaitFor([&] { return space.uploads().size() >= 20; }));
    child.Kill();
  }
  const size_t first = space.uploads().size();
  // If all 60 had been uploaded by now, the kill came too late and the rest of the test would show
  // nothing.
  ASSERT_LT(first, paths.size());
  // The killed run has not touched the package: it still holds the old text to the last byte, not
  // a half-replaced one.
  EXPECT_EQ(Read(package), text);
  // The server's counters go on across both runs, so this copy is what later tells which pictures
  // the first run had already fetched.
  const std::map<std::string, long> downloadedBefore = pictures.requestsByPath();

  CliRun r = Cli(args);
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // Counts uploads of both runs together: 1 means one run did it, 2 means the second run repeated
  // it.
  std::map<std::string, int> perPicture;
  for (const auto& u : space.uploads()) ++perPicture[u.picture];
  EXPECT_EQ(perPicture.size(), paths.size());
  size_t twice = 0;
  for (const auto& [picture, n] : perPicture) {
    EXPECT_LE(n, 2);
    twice += n > 1;
  }
  // Two workers with one picture in flight each, plus one journal entry not yet committed, make
  // three repeats at most.
  EXPECT_LE(twice, 3u);
  // Nor are the pictures uploaded before downloaded again (a worker's row
  // may have been downloaded with its upload not yet answered).
  size_t downloadedTwice = 0;
  // Adds one for a picture that the first run had fetched and that now stands at more than one
  // request.
  for (const auto& [path, n] : pictures.requestsByPath()) downloadedTwice += downloadedBefore.count(path) && n > 1;
  EXPECT_LE(downloadedTwice, 4u);
  // The expected package is the original with each address replaced and nothing else altered, so
  // the comparison also covers the text between the pictures.
  std::string expected = text;
  for (const std::string& p : paths)
    expected = ReplaceAll(expected, pictures.base() + p,
                          space.base() + "/imgextra/" + ImageSpaceServer::PictureName(tools::PictureBytes(p)));
  EXPECT_EQ(Read(package), expected);
}

}  // namespace
}  // namespace morvane
