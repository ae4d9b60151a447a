// Whole moves against the project's loopback picture server, through the
// real HTTP fetcher: the faults a picture host can show.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "run/image_type.h"
#include "run/net_fetcher.h"
#include "package/load.h"
#include "run/run_control.h"
#include "support/quiet_host.h"
#include "support/temp_dir.h"
#include "tools/picture_server.h"
#include "util/codepage.h"
#include "util/hex.h"

namespace morvane {
namespace {

using testing_support::TempDir;
using namespace std::chrono_literals;

using testing_support::QuietHost;

// Reads in binary, so the \r\n and GBK bytes of a package come back unchanged. A file that cannot
// be opened gives an empty string and no error, so a missing picture shows up as a failed
// comparison with its expected bytes.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test loads a package, starts one run and then looks at the saved file, the work list, the
// log and the report the host collected. StartRun returns while the pictures are still being
// fetched, so a test must call WaitUntilEnded or StopWith before it reads any of these.
class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start({})); }

  // Loads a package whose description uses `paths` on the server.
  void Load(const std::vector<std::string>& paths, FailurePolicy policy = FailurePolicy::Keep, std::string base = "") {
    // An empty base stands for the fixture's own server, whose address is known only once SetUp
    // has started it.
    if (base.empty()) base = server.base();
    std::string d;
    // The description is itself a quoted field, so each quote inside it is written twice.
    for (const auto& p : paths) d += "<img src=\"\"" + base + p + "\"\">";
    package = dir.Write("shop.csv", "version 1.00\r\n\"t\"\t\"" + d + "\"\r\n");
    ChoosePackage(state, package);
    state.settings.failurePolicy = policy;
    LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
    // One row per path is the ground for the counts in the tests. A failed ASSERT here leaves only
    // this helper, and the test body goes on.
    ASSERT_EQ(state.workList.size(), paths.size());
  }
  // The name comes from the address as the package has it, even after a redirect. The extension is
  // passed in because it follows the content: /tiff/c has none in its address and is stored as
  // .tiff.
  std::string Stored(const std::string& path, const std::string& extension) {
    return Read(state.imageFolder + "/" + FileStem(server.base() + path) + "." + extension);
  }
  void Run(FetchLimits limits = {}) {
    // The controller is given a reference to the fetcher, so the fetcher is a member that outlives
    // this call and is made first.
    fetcher = MakeNetImageFetcher(limits);
    controller = std::make_unique<RunController>(state, log, host, *fetcher);
    ASSERT_TRUE(controller->StartRun());
  }

  // Keyed by the address without its base, since the server's port differs between runs. A row
  // whose address was blanked in the package gets " removed" after its reason, so one map
  // comparison checks both the reason and what the policy did.
  std::map<std::string, std::string> Reasons(const std::string& base) {
    std::map<std::string, std::string> reasons;
    for (const FailedRow& f : host.reports.at(0).failures)
      reasons[f.address.substr(base.size())] = ReasonText(f.reason) + (f.blanked ? " removed" : "");
    return reasons;
  }

  tools::PictureServer server;
  TempDir dir;
  std::string package;
  RunState state;
  OperationLog log;
  QuietHost host;
  // Members are destroyed in reverse order: the controller goes first, then the fetcher, host, log
  // and state it refers to. Keep the controller last.
  std::unique_ptr<ImageFetcher> fetcher;
  std::unique_ptr<RunController> controller;
};

TEST_F(MoveTest, WhatEachAnswerBecomes) {
  Load({"/img/a.jpg", "/404/b.jpg", "/placeholder.gif", "/tiff/c", "/html/d", "/redirect/img/e.png", "/reset/f"});
  // Two seconds per phase keeps the faulty addresses from holding up the test.
  FetchLimits limits;
  limits.phase = 2000ms;
  limits.secondWay = 2000ms;
  Run(limits);
  controller->WaitUntilEnded();
  EXPECT_EQ(Stored("/img/a.jpg", "jpg"), tools::PictureBytes("/img/a.jpg"));
  // Stored under the name of the address asked for, with the bytes of the picture the redirect led
  // to.
  EXPECT_EQ(Stored("/redirect/img/e.png", "png"), tools::PictureBytes("/img/e.png"));
  // The TIFF, a known type, is fetched once and stored as it came.
  EXPECT_EQ(Stored("/tiff/c", "tiff"), tools::PictureBytes("/tiff/c.tif"));
  EXPECT_EQ(server.requestsByPath().at("/tiff/c"), 1);
  // An HTML page is not a picture, whatever it says: nothing is stored.
  EXPECT_FALSE(std::filesystem::exists(state.imageFolder + "/" + FileStem(server.base() + "/html/d") + "." +
                                       BytesToHexText("<html") + ".JPG"));
  // The 404 page, the placeholder, the page and the reset connection failed
  // (keep policy), each with its reason.
  EXPECT_EQ(state.workList.size(), 4u);
  // Seven addresses in all: a.jpg, the redirected e.png and the TIFF succeed, the other four fail.
  EXPECT_EQ(host.reports.at(0).success, "成功下载： 3");
  EXPECT_EQ(host.reports.at(0).failure, "下载失败： 4");
  std::map<std::string, std::string> reasons;
  for (const FailedRow& f : host.reports.at(0).failures) reasons[f.address.substr(server.base().size())] = ReasonText(f.reason);
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"/404/b.jpg", "HTTP 404"},
                                                         {"/placeholder.gif", "not found (failure page)"},
                                                         {"/html/d", "not a picture"},
                                                         {"/reset/f", "connection reset"}}));
  // A stored picture's address is replaced in the package, while under the keep policy a failed
  // one stays.
  const std::string saved = Read(package);
  EXPECT_NE(saved.find(server.base() + "/404/b.jpg"), std::string::npos);
  EXPECT_EQ(saved.find(server.base() + "/img/a.jpg"), std::string::npos);
}

// A long address is fetched, named and logged whole: two that share their
// first 1,000 characters are two pictures in two files.
TEST_F(MoveTest, LongAddressesAreTakenWhole) {
  // "/img/" is 5 characters, so base and head together make exactly 1,000. The 496 letters and
  // ".jpg" add 500 more, which gives the 1,500 checked below. The two addresses differ only after
  // character 1,000.
  const std::string head = "/img/" + std::string(1000 - server.base().size() - 5, 'p');
  const std::vector<std::string> paths = {head + std::string(496, 'a') + ".jpg", head + std::string(496, 'b') + ".jpg"};
  Load(paths);
  Run();
  controller->WaitUntilEnded();
  EXPECT_EQ(host.reports.at(0).success, "成功下载： 2");
  const std::map<std::string, long> requests = server.requestsByPath();
  for (const std::string& path : paths) {
    ASSERT_EQ((server.base() + path).size(), 1500u);
    // The map is keyed by path, so this shows that the server was asked for the whole path; it
    // does not count the requests.
    EXPECT_EQ(requests.count(path), 1u);
    EXPECT_EQ(Stored(path, "jpg"), tools::PictureBytes(path));
    // The line end directly after the address shows that the log neither cut it nor added to it.
    EXPECT_NE(log.Text().find(server.base() + path + "\r\n"), std::string::npos);
  }
}

TEST_F(MoveTest, AServerThatHangsIsAbandonedAtTheLimit) {
  Load({"/hang/x.jpg", "/img/a.jpg"}, FailurePolicy::Delete);
  FetchLimits limits;
  limits.phase = 300ms;
  limits.secondWay = 300ms;
  const auto start = std::chrono::steady_clock::now();
  Run(limits);
  controller->WaitUntilEnded();
  // Far above the two 300 ms limits, to leave room for a slow machine, yet low enough to catch a
  // run that waits for the server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(host.reports.at(0).failure, "下载失败： 1");
  // A time-out says nothing about the picture: even the delete policy keeps it.
  EXPECT_NE(Read(package).find(server.base() + "/hang/x.jpg"), std::string::npos);
  EXPECT_EQ(host.reports.at(0).advice, "按搬家配置，下载失败的图片仍留在列表中，请再点开始处理进行重试！");
}

TEST_F(MoveTest, StopInTheMiddleOfSlowBodiesSavesAWholePackage) {
  Load({"/img/a.jpg", "/slow/b.jpg", "/slow/c.jpg", "/img/d.jpg"});
  Run();
  // Wait until both slow bodies are under way, pause, then stop with saving.
  while (server.requests() < 3) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  controller->PauseResume();
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  // The stop comes while the run is paused. There is no WaitUntilEnded after it: the outcome and
  // the package are read at once, so StopWith must return only when the run has ended and the file
  // is saved.
  controller->StopWith(Answer::Yes);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(controller->outcome().end, RunOutcome::End::StoppedSaved);
  const std::string saved = Read(package);
  // Exactly the rows marked were substituted; the slow ones are untouched.
  EXPECT_NE(saved.find(server.base() + "/slow/b.jpg\"\""), std::string::npos);
  EXPECT_NE(saved.find(server.base() + "/slow/c.jpg\"\""), std::string::npos);
  size_t substituted = 0;
  // Moving on by one after each match keeps find from returning the same place again.
  for (size_t at = 0; (at = saved.find("FILE://", at)) != std::string::npos; ++at) ++substituted;
  // Rows that are done leave the work list. If a.jpg and d.jpg were finished, two rows remain and
  // the package must hold 4 - 2 = 2 local addresses.
  EXPECT_EQ(substituted, 4 - state.workList.size());
  // rfind from position 0 can match only at the very start, so this checks the beginning of the
  // file; the next line checks its last four characters. Together they show a package that was not
  // cut off.
  EXPECT_EQ(saved.rfind("version 1.00\r\n\"t\"\t\"<img src=", 0), 0u);
  EXPECT_EQ(saved.substr(saved.size() - 4), ">\"\r\n");
}

TEST_F(MoveTest, WithTheNetworkDownTheDefaultPolicyKeepsEveryAddress) {
  // A port nothing listens on: every connection is refused.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // The port in the zeroed address is 0, so the system picks a free one, and getsockname reads
  // back which. The socket never listens and is closed before the run.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length), 0);
  ::close(probe);
  const std::string down = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  Load({"/img/a.jpg", "/img/b.png"}, FailurePolicy::Retry, down);
  // Taken after loading and before the run, so the comparison below covers every byte of the
  // package.
  const std::string before = Read(package);
  Run();
  controller->WaitUntilEnded();
  EXPECT_EQ(Read(package), before);
  EXPECT_EQ(state.workList.size(), 2u);
  EXPECT_EQ(Reasons(down), (std::map<std::string, std::string>{{"/img/a.jpg", "connection refused"},
                                                               {"/img/b.png", "connection refused"}}));
  // The log has to name the reason and say that the address was left as it was.
  EXPECT_NE(log.Text().find("下载失败（连接被拒绝），地址保持不变 " + down + "/img/a.jpg"), std::string::npos);
}

TEST_F(MoveTest, OnlyAnAnswerThatThePictureIsGoneRemovesIt) {
  Load({"/status/500/a.jpg", "/status/403/b.jpg", "/html/c", "/status/410/d.jpg", "/status/404/e.jpg", "/img/f.jpg"},
       FailurePolicy::Delete);
  Run();
  controller->WaitUntilEnded();
  // Under the delete policy only 404 and 410 carry the " removed" mark. A 500, a 403 or a page in
  // place of the picture does not say that the picture is gone.
  EXPECT_EQ(Reasons(server.base()), (std::map<std::string, std::string>{{"/status/500/a.jpg", "HTTP 500"},
                                                                         {"/status/403/b.jpg", "HTTP 403"},
                                                                         {"/html/c", "not a picture"},
                                                                         {"/status/410/d.jpg", "HTTP 410 removed"},
                                                                         {"/status/404/e.jpg", "HTTP 404 removed"}}));
  const std::string saved = Read(package);
  for (const char* kept : {"/status/500/a.jpg", "/status/403/b.jpg", "/html/c"})
    EXPECT_NE(saved.find(server.base() + kept), std::string::npos) << kept;
  for (const char* gone : {"/status/410/d.jpg", "/status/404/e.jpg"})
    EXPECT_EQ(saved.find(server.base() + gone), std::string::npos) << gone;
  // Both sentences appear because the run had both kinds of failure: two addresses blanked, and
  // three kept in the list for another try.
  EXPECT_EQ(host.reports.at(0).advice,
            "按搬家配置，下载失败的图片已被置空，文件已处理成功！\n按搬家配置，下载失败的图片仍留在列表中，请再点开始处理进行重试！");
}

// Answers that are no picture, under each policy: only those that say the
// picture is gone may remove its address; nothing that is no picture is
// ever stored.
TEST(MoveAnswers, OnlyAnAnswerThatSaysGoneLetsAPolicyRemoveTheAddress) {
  const std::vector<std::string> kept = {"/answer/text/a", "/answer/json/b", "/answer/xml/c", "/answer/gbk/d",
                                         "/answer/linefeed/e", "/answer/empty/f", "/204/g", "/cut/h",
                                         "/answer/ref/i", "/answer/id/j", "/html/404-in-name"};
  const std::vector<std::string> gone = {"/answer/notfound/k", "/answer/notfound-gbk/l", "/answer/nofile/m",
                                         "/status/404/n", "/status/410/o", "/placeholder.gif"};
  // Server, folder, state and host are made anew for each policy, because a run rewrites its
  // package and empties its work list as it goes.
  for (FailurePolicy policy : {FailurePolicy::Keep, FailurePolicy::Delete, FailurePolicy::Retry}) {
    SCOPED_TRACE(static_cast<int>(policy));
    tools::PictureServer server;
    ASSERT_TRUE(server.Start({}));
    TempDir dir;
    std::vector<std::string> paths = kept;
    paths.insert(paths.end(), gone.begin(), gone.end());
    // One real picture among the 17 bad answers. It makes the file count below exactly 1, which
    // also shows that the run did store what it should.
    paths.push_back("/img/z.jpg");
    std::string d;
    for (const auto& p : paths) d += "<img src=\"\"" + server.base() + p + "\"\">";
    const std::string package = dir.Write("shop.csv", "version 1.00\r\n\"t\"\t\"" + d + "\"\r\n");
    RunState state;
    OperationLog log;
    QuietHost host;
    ChoosePackage(state, package);
    state.settings.failurePolicy = policy;
    LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
    ASSERT_EQ(state.workList.size(), paths.size());
    FetchLimits limits;
    limits.phase = 2000ms;
    limits.secondWay = 2000ms;
    auto fetcher = MakeNetImageFetcher(limits);
    RunController controller(state, log, host, *fetcher);
    ASSERT_TRUE(controller.StartRun());
    controller.WaitUntilEnded();

    const std::string saved = Read(package);
    for (const std::string& p : kept) EXPECT_NE(saved.find(server.base() + p + "\"\""), std::string::npos) << p;
    for (const std::string& p : gone) {
      // Compares two truths: the address is absent exactly when the policy is Delete or Retry.
      // Under Keep even an answer that says gone leaves it in place.
      EXPECT_EQ(saved.find(server.base() + p) == std::string::npos, policy != FailurePolicy::Keep) << p;
    }
    // Only the one picture was stored.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(state.imageFolder)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
    ASSERT_EQ(host.reports.size(), 1u);
    std::map<std::string, std::string> reasons;
    for (const FailedRow& f : host.reports[0].failures) {
      reasons[f.address.substr(server.base().size())] = ReasonText(f.reason);
      // Blanking needs both a policy that allows it and a reason that is definitive; either alone
      // leaves the address.
      EXPECT_EQ(f.blanked, policy != FailurePolicy::Keep && f.reason.definitive()) << f.address;
    }
    // 11 kept and 6 gone make 17 different failed addresses. This must come before the lookups
    // below, since operator[] adds an empty entry for a missing key and would change the size.
    EXPECT_EQ(reasons.size(), kept.size() + gone.size());
    EXPECT_EQ(reasons["/answer/empty/f"], "empty answer");
    EXPECT_EQ(reasons["/204/g"], "empty answer");
    EXPECT_EQ(reasons["/answer/json/b"], "not a picture");
    EXPECT_EQ(reasons["/answer/linefeed/e"], "not a picture");
    EXPECT_EQ(reasons["/answer/notfound-gbk/l"], "not found (failure page)");
  }
}

TEST_F(MoveTest, ATricklingServerFailsAtTheSpeedFloor) {
  Load({"/trickle/a.jpg", "/img/b.jpg"});
  FetchLimits limits;
  // The server keeps sending, so it is the floor of 1,024 bytes per second, measured over one
  // second, that must end this fetch.
  limits.minBytesPerSecond = 1024;
  limits.speedWindow = 1s;
  const auto start = std::chrono::steady_clock::now();
  Run(limits);
  controller->WaitUntilEnded();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The map holds the slow address alone, so the ordinary picture passed under the same floor.
  EXPECT_EQ(Reasons(server.base()), (std::map<std::string, std::string>{{"/trickle/a.jpg", "too slow"}}));
}

}  // namespace
}  // namespace morvane
