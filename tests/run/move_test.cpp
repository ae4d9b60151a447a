// Whole moves against the project's loopback picture server, through the
// real HTTP fetcher: the faults a picture host can show.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "run/image_type.h"
#include "run/net_fetcher.h"
#include "package/load.h"
#include "run/run_control.h"
#include "support/temp_dir.h"
#include "tools/picture_server.h"
#include "util/codepage.h"
#include "util/hex.h"

namespace morvane {
namespace {

using testing_support::TempDir;
using namespace std::chrono_literals;

class QuietHost : public RunHost {
 public:
  std::vector<CompletionReport> reports;
  void NothingToRun() override {}
  Answer AskStop() override { return Answer::Yes; }
  void ControlsChanged(const ControlState&) override {}
  void OpenReport(const CompletionReport& r) override { reports.push_back(r); }
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start({})); }

  // Loads a package whose description uses `paths` on the server.
  void Load(const std::vector<std::string>& paths, FailurePolicy policy = FailurePolicy::Keep) {
    std::string d;
    for (const auto& p : paths) d += "<img src=\"\"" + server.base() + p + "\"\">";
    package = dir.Write("shop.csv", "version 1.00\r\n\"t\"\t\"" + d + "\"\r\n");
    ChoosePackage(state, package);
    state.settings.failurePolicy = policy;
    LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
    ASSERT_EQ(state.workList.size(), paths.size());
  }
  std::string Stored(const std::string& path, const std::string& extension) {
    return Read(state.imageFolder + "/" + FileStem(server.base() + path) + "." + extension);
  }
  void Run(FetchLimits limits = {}) {
    fetcher = MakeNetImageFetcher(limits);
    controller = std::make_unique<RunController>(state, log, host, *fetcher);
    ASSERT_TRUE(controller->StartRun());
  }

  tools::PictureServer server;
  TempDir dir;
  std::string package;
  RunState state;
  OperationLog log;
  QuietHost host;
  std::unique_ptr<ImageFetcher> fetcher;
  std::unique_ptr<RunController> controller;
};

TEST_F(MoveTest, WhatEachAnswerBecomes) {
  Load({"/img/a.jpg", "/404/b.jpg", "/placeholder.gif", "/tiff/c", "/html/d", "/redirect/img/e.png", "/reset/f"});
  FetchLimits limits;
  limits.phase = 2000ms;
  limits.secondWay = 2000ms;
  Run(limits);
  controller->WaitUntilEnded();
  EXPECT_EQ(Stored("/img/a.jpg", "jpg"), tools::PictureBytes("/img/a.jpg"));
  EXPECT_EQ(Stored("/redirect/img/e.png", "png"), tools::PictureBytes("/img/e.png"));
  // The TIFF is fetched a second time and stored under its 21-character name.
  EXPECT_EQ(Stored("/tiff/c", "tiff"), tools::PictureBytes("/tiff/c.tif"));
  // An HTML page without "404" passes and keeps its hexadecimal name.
  const std::string page = Stored("/html/d", BytesToHexText("<html") + ".JPG");
  EXPECT_EQ(page.rfind("<html>", 0), 0u);
  // The 404 page, the placeholder and the reset connection failed (keep policy).
  EXPECT_EQ(state.workList.size(), 3u);
  EXPECT_EQ(host.reports.at(0).success, "成功下载： 4");
  EXPECT_EQ(host.reports.at(0).failure, "下载失败： 3");
  const std::string saved = Read(package);
  EXPECT_NE(saved.find(server.base() + "/404/b.jpg"), std::string::npos);
  EXPECT_EQ(saved.find(server.base() + "/img/a.jpg"), std::string::npos);
}

TEST_F(MoveTest, AServerThatHangsIsAbandonedAtTheLimit) {
  Load({"/hang/x.jpg", "/img/a.jpg"}, FailurePolicy::Delete);
  FetchLimits limits;
  limits.phase = 300ms;
  limits.secondWay = 300ms;
  const auto start = std::chrono::steady_clock::now();
  Run(limits);
  controller->WaitUntilEnded();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(host.reports.at(0).failure, "下载失败： 1");
  EXPECT_NE(Read(package).find("src=\"\"\"\""), std::string::npos);  // deleted under policy 2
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
  controller->StopWith(Answer::Yes);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(controller->outcome().end, RunOutcome::End::StoppedSaved);
  const std::string saved = Read(package);
  // Exactly the rows marked were substituted; the slow ones are untouched.
  EXPECT_NE(saved.find(server.base() + "/slow/b.jpg\"\""), std::string::npos);
  EXPECT_NE(saved.find(server.base() + "/slow/c.jpg\"\""), std::string::npos);
  size_t substituted = 0;
  for (size_t at = 0; (at = saved.find("FILE://", at)) != std::string::npos; ++at) ++substituted;
  EXPECT_EQ(substituted, 4 - state.workList.size());
  EXPECT_EQ(saved.rfind("version 1.00\r\n\"t\"\t\"<img src=", 0), 0u);
  EXPECT_EQ(saved.substr(saved.size() - 4), ">\"\r\n");
}

}  // namespace
}  // namespace morvane
