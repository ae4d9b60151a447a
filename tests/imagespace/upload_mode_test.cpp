// Whole runs in upload mode against the loopback picture server and the
// loopback image-space server: what goes into the package, what the image
// space receives, and the faults of an upload.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "imagespace/upload.h"
#include "imagespace/upload_mode.h"
#include "package/load.h"
#include "run/net_fetcher.h"
#include "run/run_control.h"
#include "support/temp_dir.h"
#include "tools/imagespace_server.h"
#include "tools/picture_server.h"
#include "util/text.h"

namespace morvane::imagespace {
namespace {

using testing_support::TempDir;
using tools::ImageSpaceServer;
using namespace std::chrono_literals;

class UploadHost : public RunHost {
 public:
  std::vector<CompletionReport> reports;
  std::atomic<int> logins{0}, renewals{0};
  void NothingToRun() override {}
  void CannotStart(StartRefusal, const std::string&) override {}
  Answer AskStop() override { return Answer::Yes; }
  void ControlsChanged(const ControlState&) override {}
  void OpenReport(const CompletionReport& r) override { reports.push_back(r); }
  bool LoginForUpload() override {
    ++logins;
    return true;
  }
  void RenewUploadLogin() override { ++renewals; }
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The worker that logged "正在下载第:row/" for a row.
int WorkerOf(const std::string& log, size_t row) {
  std::smatch m;
  std::regex line(" 线程：([0-9]+)  正在下载第:" + std::to_string(row) + "/");
  return std::regex_search(log, m, line) ? std::stoi(m[1]) : 0;
}

class UploadMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pictures.Start({}));
    ASSERT_TRUE(space.Start({}));
    hosts.imageSpace = space.base();
    hosts.item = space.base();
    hosts.referer1 = "http://static1.test";
    hosts.referer2 = "http://static2.test";
    session.Confirm(space.Login(), "1001", false, true);
  }

  // A package whose pictures are `paths` on the picture server; a path
  // starting with ">" stands between <img> and </img>.
  void Load(const std::vector<std::string>& paths) {
    std::string d;
    for (const auto& p : paths) {
      if (p[0] == '>') d += "<img>" + pictures.base() + p.substr(1) + "</img>";
      else d += "<img src=\"\"" + pictures.base() + p + "\"\">";
    }
    packageText = "version 1.00\r\n\"t\"\t\"" + d + "\"\r\n";
    package = dir.Write("shop.csv", packageText);
    ChoosePackage(state, package);
    state.settings.failurePolicy = FailurePolicy::Keep;
    state.settings.uploadToImageSpace = true;
    LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
    ASSERT_EQ(state.workList.size(), paths.size());
  }
  void Start(int workers = 2) {
    fetcher = MakeNetImageFetcher();
    handler = std::make_unique<UploadSuccessHandler>(session, UploadModeOptions{hosts, 60s, {}});
    run = std::make_unique<RunController>(state, log, host, *fetcher);
    run->SetWorkers(workers);
    run->SetUploadHandler(handler.get());
    ASSERT_TRUE(run->StartRun());
  }
  void Move(int workers = 2) {
    Start(workers);
    run->WaitUntilEnded();
  }
  static std::string Name(const std::string& path) { return ImageSpaceServer::PictureName(tools::PictureBytes(path)); }
  std::string Served(const std::string& path) { return space.base() + "/imgextra/" + Name(path); }
  std::string Original(const std::string& path) { return pictures.base() + path; }

  tools::PictureServer pictures;
  ImageSpaceServer space;
  ImageSpaceHosts hosts;
  ImageSpaceSession session;
  TempDir dir;
  std::string package, packageText;
  RunState state;
  OperationLog log;
  UploadHost host;
  std::unique_ptr<ImageFetcher> fetcher;
  std::unique_ptr<UploadSuccessHandler> handler;
  std::unique_ptr<RunController> run;
};

TEST_F(UploadMode, EveryPictureIsUploadedAndThePackageNamesExactlyTheAnsweredAddresses) {
  Load({"/img/a.jpg", ">/img/b.png", "/img/c.gif"});
  Move();
  EXPECT_EQ(host.logins, 1);
  std::string expected = packageText;
  for (const char* p : {"/img/a.jpg", "/img/b.png", "/img/c.gif"}) expected = ReplaceAll(expected, Original(p), Served(p));
  EXPECT_EQ(Read(package), expected);

  const std::string text = log.Text();
  const std::vector<ImageSpaceServer::Upload> uploads = space.uploads();
  ASSERT_EQ(uploads.size(), 3u);
  const std::string cookies = session.cookies();
  for (size_t row = 1; row <= 3; ++row) {
    const std::string path = std::vector<std::string>{"/img/a.jpg", "/img/b.png", "/img/c.gif"}[row - 1];
    const std::string bytes = tools::PictureBytes(path);
    auto u = std::find_if(uploads.begin(), uploads.end(), [&](const auto& x) { return x.picture == bytes; });
    ASSERT_NE(u, uploads.end()) << path;
    // The body byte for byte: the folder, the options, the width of an <img>address</img> row.
    EXPECT_EQ(u->body, BuildUploadBody(bytes, "1001", "true", "false", row == 2 ? "620" : "0"));
    EXPECT_TRUE(u->parsed);
    EXPECT_EQ(u->cookie, cookies);
    EXPECT_EQ(u->userAgent, kUploadUserAgent);
    const int worker = WorkerOf(text, row);
    EXPECT_EQ(u->referer, "http://static" + std::to_string(worker) + ".test/tps/i3/T1yENEFd8fXXXtxVjX.swf");
    EXPECT_EQ(space.Stored(Name(path)), bytes);
    EXPECT_NE(text.find(" 线程：" + std::to_string(worker) + "  上传第" + std::to_string(row) + "/3 张描述图片到图片空间成功 \r\n"),
              std::string::npos);
  }
  // No local folder, no local file.
  struct stat st {};
  EXPECT_NE(::stat(state.imageFolder.c_str(), &st), 0);
  EXPECT_TRUE(state.workList.empty());
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].success, "成功下载： 3");
}

TEST_F(UploadMode, AnUploadRefusedOnceIsTriedAgain) {
  Load({"/img/a.jpg", "/img/b.jpg"});
  space.FailUploads(Name("/img/a.jpg"), 1);
  Move();
  EXPECT_EQ(space.uploads().size(), 3u);
  EXPECT_EQ(Read(package).find(Original("/img/a.jpg")), std::string::npos);
  EXPECT_NE(Read(package).find(Served("/img/a.jpg")), std::string::npos);
  EXPECT_EQ(Count(log.Text(), "到图片空间成功"), 2u);
  EXPECT_EQ(Count(log.Text(), "上传失败"), 0u);
  EXPECT_EQ(host.reports.at(0).success, "成功下载： 2");
}

TEST_F(UploadMode, AWorkerWhoseUploadFailsTwiceTakesNoFurtherRowsAndTheOtherGoesOn) {
  const std::vector<std::string> paths = {"/img/1.jpg", "/img/2.jpg", "/img/3.jpg", "/img/4.jpg", "/img/5.jpg", "/img/6.jpg"};
  Load(paths);
  space.FailUploads(Name(paths[0]), 2);
  Move();
  const std::string text = log.Text();
  const int failing = WorkerOf(text, 1);
  const std::string l4 = " 线程：" + std::to_string(failing) +
                         "  第:1/6 张 描述图片 上传失败，已自动留在列表内，处理完后请点【开始处理】重试！\r\n";
  ASSERT_NE(text.find(l4), std::string::npos) << text;
  EXPECT_EQ(text.find(" 线程：" + std::to_string(failing) + "  正在下载第:", text.find(l4)), std::string::npos);
  for (size_t row = 2; row <= 6; ++row) EXPECT_NE(WorkerOf(text, row), failing);
  EXPECT_EQ(state.workList, (std::vector<std::string>{"\"" + Original(paths[0])}));
  const std::string saved = Read(package);
  EXPECT_NE(saved.find(Original(paths[0]) + "\"\""), std::string::npos);
  for (size_t i = 1; i < paths.size(); ++i) EXPECT_NE(saved.find(Served(paths[i])), std::string::npos);
  EXPECT_EQ(state.counters.downloaded.load(), 6);
  EXPECT_EQ(state.counters.uploadFailed.load(), 1);
  EXPECT_EQ(host.reports.at(0).success, "成功下载： 6   其中上传失账： 1 请点开始处理重新上传！");
}

TEST_F(UploadMode, WhenBothWorkersMeetAFailedUploadTheRestIsNeverTaken) {
  const std::vector<std::string> paths = {"/img/1.jpg", "/img/2.jpg", "/img/3.jpg", "/img/4.jpg"};
  Load(paths);
  space.FailUploads(Name(paths[0]), 2);
  space.FailUploads(Name(paths[1]), 2);
  Move();
  EXPECT_EQ(state.workList.size(), 4u);
  EXPECT_EQ(space.uploads().size(), 4u);
  EXPECT_EQ(Read(package), packageText);
  EXPECT_EQ(host.reports.at(0).success, "成功下载： 2   其中上传失账： 2 请点开始处理重新上传！");
}

TEST_F(UploadMode, AnswersWithoutAnAddressAndAnExpiredLoginFailTheUpload) {
  struct Case { const char* name; ImageSpaceServer::AnswerForm form; bool expired; } cases[] = {
      {"no markers", ImageSpaceServer::AnswerForm::NoMarkers, false},
      {"empty fullUrl", ImageSpaceServer::AnswerForm::EmptyFullUrl, false},
      {"no picDomainOption", ImageSpaceServer::AnswerForm::NoPicDomainOption, false},
      {"expired login", ImageSpaceServer::AnswerForm::Normal, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationLog freshLog;
    space.SetAnswerForm(c.form);
    space.SetExpired(c.expired);
    TempDir own;
    const std::string p = own.Write("one.csv", "version 1.00\r\n\"t\"\t\"<img src=\"\"" + Original("/img/x.jpg") + "\"\">\"\r\n");
    RunState s;
    ChoosePackage(s, p);
    s.settings.failurePolicy = FailurePolicy::Keep;
    s.settings.uploadToImageSpace = true;
    LoadPackage(s, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), freshLog);
    auto f = MakeNetImageFetcher();
    UploadSuccessHandler h(session, UploadModeOptions{hosts, 60s, {}});
    UploadHost uh;
    RunController r(s, freshLog, uh, *f);
    r.SetUploadHandler(&h);
    ASSERT_TRUE(r.StartRun());
    r.WaitUntilEnded();
    EXPECT_EQ(s.counters.uploadFailed.load(), 1);
    EXPECT_EQ(s.workList.size(), 1u);
    EXPECT_NE(Read(p).find(Original("/img/x.jpg")), std::string::npos);
    EXPECT_EQ(Count(freshLog.Text(), "上传失败，已自动留在列表内"), 1u);
  }
}

TEST_F(UploadMode, AProtectedPictureLeavesThePackageAndStillCounts) {
  Load({"/img/a.jpg", ">/img/b.jpg", "/img/c.jpg"});
  state.settings.removeProtectedImages = true;
  space.SetProtected(Name("/img/a.jpg"));
  space.SetProtected(Name("/img/b.jpg"));
  Move(1);  // one worker: the item id is fetched by the first check
  std::string expected = ReplaceAll(packageText, Original("/img/a.jpg"), "");
  expected = ReplaceAll(expected, "<img>" + Original("/img/b.jpg") + "</img>", "");  // <img></img> goes too
  expected = ReplaceAll(expected, Original("/img/c.jpg"), Served("/img/c.jpg"));
  EXPECT_EQ(Read(package), expected);
  EXPECT_EQ(Count(log.Text(), "到图片空间成功"), 3u);
  EXPECT_TRUE(state.workList.empty());
  EXPECT_EQ(host.reports.at(0).success, "成功下载： 3");
  EXPECT_EQ(space.publishRequests(), 1);  // the item id once, for the three checks
  EXPECT_EQ(space.checkRequests(), 3);
  EXPECT_EQ(session.protectCheckItemId(), "520000000001");
  EXPECT_NE(session.cookies().find("publish_ctx=1"), std::string::npos);  // later uploads send the merged text
}

TEST_F(UploadMode, AProtectCheckThatFailsAtTheNetworkRemovesThePicture) {
  Load({"/img/a.jpg"});
  state.settings.removeProtectedImages = true;
  {
    ImageSpaceServer gone;
    ASSERT_TRUE(gone.Start({}));
    hosts.item = gone.base();
  }
  Move();
  EXPECT_EQ(Read(package), ReplaceAll(packageText, Original("/img/a.jpg"), ""));
  EXPECT_EQ(host.reports.at(0).success, "成功下载： 1");
}

TEST_F(UploadMode, PauseHoldsAnUploadThatIsUnderWayAndResumeFinishesIt) {
  Load({"/img/a.jpg", "/img/b.jpg"});
  space.SetHangUploads(true);
  Start();
  space.WaitForUploadsWaiting(2);
  run->PauseResume();
  space.SetHangUploads(false);  // the answers are there, the run is paused
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Count(log.Text(), "到图片空间成功"), 0u);
  EXPECT_TRUE(run->Active());
  run->PauseResume();
  run->WaitUntilEnded();
  EXPECT_EQ(host.renewals, 1);
  EXPECT_EQ(Count(log.Text(), "到图片空间成功"), 2u);
  EXPECT_EQ(run->outcome().end, RunOutcome::End::Finished);
  EXPECT_NE(Read(package).find(Served("/img/b.jpg")), std::string::npos);
}

TEST_F(UploadMode, StopInTheMiddleOfAnUploadAbandonsTheRowAndSavesTheRest) {
  Load({"/img/a.jpg", "/img/b.jpg", "/img/c.jpg"});
  space.SetHangUploads(true);
  Start(1);
  space.WaitForUploadsWaiting(1);
  run->StopWith(Answer::Yes);
  EXPECT_EQ(run->outcome().end, RunOutcome::End::StoppedSaved);
  space.SetHangUploads(false);
  // The row under way is abandoned, the others never taken: the package is
  // saved as it was, every row stays, nothing counts as failed.
  EXPECT_EQ(Read(package), packageText);
  EXPECT_EQ(state.workList.size(), 3u);
  EXPECT_EQ(Count(log.Text(), "上传失败"), 0u);
  EXPECT_EQ(state.counters.uploadFailed.load(), 0);
  EXPECT_EQ(state.counters.downloaded.load(), 0);
}

}  // namespace
}  // namespace morvane::imagespace
