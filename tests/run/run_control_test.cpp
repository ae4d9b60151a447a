// Runs through the run controller with a fake fetcher: the whole local move,
// the failure policies, refusals, pause, and stops with and without saving.
#include "run/run_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "run/image_type.h"
#include "package/load.h"
#include "run/work_list.h"
#include "util/codepage.h"
#include "support/count.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "util/system_error.h"

namespace morvane {
namespace {

using testing_support::TempDir;
using namespace std::chrono_literals;

const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg-bytes";
const std::string kPng = "\x89PNG\r\n\x1A\nrest";
const std::string kTiff = std::string("II*\0tiff", 8);

class FakeFetcher : public ImageFetcher {
 public:
  std::map<std::string, std::vector<std::string>> bodies;  // address -> successive answers
  std::map<std::string, std::string> again;                // answers of the second way
  std::string blockOn;                                     // an address whose download waits for a stop or a release
  std::atomic<int> fetches{0}, fetchesAgain{0};
  std::atomic<bool> blocked{false};
  std::atomic<bool> released{false};

  // Answers are bodies of status 200 (status unknown to the worker: 0).
  Download Fetch(const std::string& address, net::TransferControl& control) override {
    ++fetches;
    control.WaitWhilePaused();
    if (!blockOn.empty() && address == blockOn) {
      blocked = true;
      while (!control.StopRequested() && !released) std::this_thread::sleep_for(2ms);
      if (!released) return {{}, 0, {}, net::TransferFailure::Stopped};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto& answers = bodies[address];
    if (answers.empty()) return {};
    std::string b = answers.front();
    if (answers.size() > 1) answers.erase(answers.begin());
    Download d;
    d.bytes = b;
    return d;
  }
  Download FetchAgain(const std::string& address, net::TransferControl&) override {
    ++fetchesAgain;
    Download d;
    if (again.count(address)) d.bytes = again[address];
    return d;
  }

 private:
  std::mutex mutex_;
};

class FakeHost : public RunHost {
 public:
  int nothingToRun = 0;
  Answer answer = Answer::Yes;
  std::function<Answer()> ask;  // replaces `answer` when set
  std::vector<CompletionReport> reports;
  ControlState controls;
  std::atomic<int> marked{0};
  void NothingToRun() override { ++nothingToRun; }
  void CannotStart(StartRefusal why, const std::string&) override { refusals.push_back(why); }
  std::vector<StartRefusal> refusals;
  Answer AskStop() override { return ask ? ask() : answer; }
  void ControlsChanged(const ControlState& s) override {
    std::lock_guard<std::mutex> lock(mutex);
    controls = s;
  }
  void OpenReport(const CompletionReport& r) override {
    reports.push_back(r);
    if (onReport) onReport(r);
  }
  std::function<void(const CompletionReport&)> onReport;  // on the thread that ends the run
  // The full-disk question: the run's worker tells, the test asks.
  std::atomic<bool> outOfSpace{false};
  std::vector<NoSpace> spaceAsked;
  std::function<SpaceAnswer()> askSpace;
  void RunOutOfSpace() override { outOfSpace = true; }
  SpaceAnswer AskSpace(const NoSpace& what) override {
    spaceAsked.push_back(what);
    return askSpace ? askSpace() : SpaceAnswer::Stop;
  }
  void RowMarked(size_t row) override {
    ++marked;
    if (onMarked) onMarked(row);
  }
  std::function<void(size_t row)> onMarked;  // on the worker's thread
  std::mutex mutex;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A package with four pictures; "b.gif" is a failure page.
const std::string kPackage =
    "version 1.00\r\n\"t\"\t\"<img src=\"\"http://h/a.jpg\"\"><img src=\"\"http://h/a.jpg_430x430.jpg\"\">"
    "<img>http://h/c.png</img><img src='http://h/b.gif' alt=\"\"x\"\"><img src=\"\"http://h/a.jpg\"\">\"\r\n";

struct Harness {
  TempDir dir;
  RunState state;
  OperationLog log;
  FakeFetcher fetcher;
  FakeHost host;
  std::unique_ptr<RunController> run;
  std::string path;

  explicit Harness(const std::string& package = kPackage, std::optional<FailurePolicy> policy = FailurePolicy::Keep) {
    path = dir.Write("shop.csv", package);
    ChoosePackage(state, path);
    state.settings.failurePolicy = policy;
    LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log, {.assistant536 = state.settings.assistant536, .between = {}});
    fetcher.bodies["http://h/a.jpg"] = {kJpeg};
    fetcher.bodies["http://h/a.jpg_430x430.jpg"] = {kPng};
    fetcher.bodies["http://h/c.png"] = {kPng};
    fetcher.bodies["http://h/b.gif"] = {"<html>404 Not Found</html>"};
    run = std::make_unique<RunController>(state, log, host, fetcher);
  }
  std::string Local(const std::string& address, const std::string& bytes) {
    return state.imageFolder + "/" + LocalFileName(address, bytes);
  }
};

TEST(RunControl, LocalMoveStoresPicturesAndRewritesEveryCompleteOccurrence) {
  Harness h;
  ASSERT_EQ(h.state.workList.size(), 4u);
  ASSERT_TRUE(h.run->StartRun());
  h.run->WaitUntilEnded();

  const std::string a = h.Local("http://h/a.jpg", kJpeg), a2 = h.Local("http://h/a.jpg_430x430.jpg", kPng),
                    c = h.Local("http://h/c.png", kPng);
  EXPECT_EQ(Read(a), kJpeg);
  EXPECT_EQ(Read(c), kPng);
  // The package is GBK: so are the local paths in it.
  const std::string ga = Utf8ToGbk(a), ga2 = Utf8ToGbk(a2), gc = Utf8ToGbk(c);
  EXPECT_EQ(Read(h.path), "version 1.00\r\n\"t\"\t\"<img src=\"\"FILE://" + ga + "\"\"><img src=\"\"FILE://" + ga2 +
                              "\"\"><img>" + gc + "</img><img src='http://h/b.gif' alt=\"\"x\"\"><img src=\"\"FILE://" + ga +
                              "\"\">\"\r\n");
  // Keep policy: the failed row stays listed; the report says so.
  EXPECT_EQ(h.state.workList, std::vector<std::string>{"'http://h/b.gif"});
  ASSERT_EQ(h.host.reports.size(), 1u);
  EXPECT_EQ(h.host.reports[0].total, "下载总数： 4");
  EXPECT_EQ(h.host.reports[0].success, "成功下载： 3");
  EXPECT_EQ(h.host.reports[0].failure, "下载失败： 1");
  EXPECT_EQ(h.host.reports[0].advice, "按搬家配置，下载失败的图片仍留在列表中，请再点开始处理进行重试！");
  EXPECT_TRUE(h.host.controls.start);
  EXPECT_FALSE(h.host.controls.stop);
  EXPECT_EQ(h.run->outcome().end, RunOutcome::End::Finished);
  const std::string text = h.log.Text();
  EXPECT_NE(text.find("  正在下载第:1/4 张描述图片 http://h/a.jpg\r\n"), std::string::npos);
  EXPECT_NE(text.find(" 处理完成！成功： 3 失败：1 正在保存文件...\r\n"), std::string::npos);
  EXPECT_NE(text.find("  文件保存成功！\r\n"), std::string::npos);
}

TEST(RunControl, FailurePolicies) {
  struct Case { std::optional<FailurePolicy> policy; std::vector<std::string> retry; std::string gifText; size_t listed; std::string failure; } cases[] = {
      {FailurePolicy::Delete, {}, "<img src=''", 0, "下载失败： 1"},
      {FailurePolicy::Retry, {"404 Not Found"}, "<img src=''", 0, "下载失败： 1"},
      {FailurePolicy::Retry, {"\x47\x49\x46\x38\x39\x61\x01\x00 ok"}, "<img src='FILE://", 0, "下载失败： 0"},
      {std::nullopt, {}, "<img src='http://h/b.gif'", 1, "下载失败： 1"},  // an unknown policy keeps
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Harness h(kPackage, c.policy);
    if (!c.retry.empty()) h.fetcher.bodies["http://h/b.gif"].push_back(c.retry[0]);
    ASSERT_TRUE(h.run->StartRun());
    h.run->WaitUntilEnded();
    EXPECT_NE(Read(h.path).find(c.gifText), std::string::npos) << Read(h.path);
    EXPECT_EQ(h.state.workList.size(), c.listed);
    EXPECT_EQ(h.host.reports.at(0).failure, c.failure);
    const bool logsDelete = c.policy == FailurePolicy::Delete, logsRetry = c.policy == FailurePolicy::Retry;
    EXPECT_EQ(h.log.Text().find("原图下载结果为空 已经删除 0/http://h/b.gif") != std::string::npos, logsDelete);
    EXPECT_EQ(h.log.Text().find("原图下载结果为空 正在重新下载 0/http://h/b.gif") != std::string::npos, logsRetry);
  }
}

// Only bytes of no known picture type are fetched a second time, and the
// second way's bytes are kept; a picture of a known type is stored as it
// came, and a page fails at once.
TEST(RunControl, OnlyBytesOfNoKnownTypeAreFetchedASecondTime) {
  const std::string unknown("\x01\x02\x03\xFFunknown", 11);
  struct Case { std::string first, second; const char* extension; } cases[] = {
      {kTiff, "", "tiff"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "", "webp"},
      {std::string("\0\0\0\x1C" "ftypavif\0\0\0\0avifmif1miaf", 28), "", "avif"},
      {std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "", "heic"},
      {unknown, kPng, "png"},
      {unknown, "", nullptr},  // the second way gave nothing: the row failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first));
    Harness h;
    h.fetcher.bodies["http://h/c.png"] = {c.first};
    if (!c.second.empty()) h.fetcher.again["http://h/c.png"] = c.second;
    h.fetcher.bodies["http://h/a.jpg"] = {"<html>server busy</html>"};
    h.fetcher.again["http://h/a.jpg"] = kJpeg;
    ASSERT_TRUE(h.run->StartRun());
    h.run->WaitUntilEnded();
    EXPECT_EQ(h.fetcher.fetchesAgain.load(), c.first == unknown ? 1 : 0);
    if (c.extension) {
      EXPECT_EQ(Read(h.state.imageFolder + "/" + FileStem("http://h/c.png") + "." + c.extension),
                c.second.empty() ? c.first : c.second);
    } else {
      EXPECT_FALSE(std::filesystem::exists(h.Local("http://h/c.png", unknown)));
    }
    EXPECT_FALSE(std::filesystem::exists(h.Local("http://h/a.jpg", kJpeg)));
    EXPECT_NE(h.log.Text().find("下载失败（返回的不是图片），地址保持不变 http://h/a.jpg"), std::string::npos);
    EXPECT_EQ(h.host.reports.at(0).failure, c.extension ? "下载失败： 2" : "下载失败： 3");
  }
}

TEST(RunControl, Refusals) {
  {
    Harness h("version 1.00\r\nno pictures\r\n");
    EXPECT_FALSE(h.run->StartRun());
    EXPECT_EQ(h.host.nothingToRun, 1);
    // With hyperlinks removed the empty run starts, rewrites and saves.
    h.state.settings.hyperlinkMode = HyperlinkMode::Remove;
    h.dir.Write("shop.csv", "version 1.00\r\n<a href=\"\"x\"\">l</a>\r\n");
    h.state.packageText = "version 1.00\r\n<a href=\"\"x\"\">l</a>\r\n";
    h.state.loadedIdentity = IdentityOf(h.path);  // as if loaded again
    ASSERT_TRUE(h.run->StartRun());
    h.run->WaitUntilEnded();
    EXPECT_EQ(Read(h.path), "version 1.00\r\nl\r\n");
  }
  {
    Harness h;
    h.state.packageLoaded = false;  // a new path typed by hand
    EXPECT_FALSE(h.run->StartRun());
    EXPECT_EQ(h.host.nothingToRun, 1);
  }
}

TEST(RunControl, StopWithSavingKeepsExactlyTheWorkDone) {
  Harness h;
  h.run->SetWorkers(1);
  h.fetcher.blockOn = "http://h/c.png";  // row 3
  ASSERT_TRUE(h.run->StartRun());
  while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
  h.host.answer = Answer::Yes;
  h.run->StopRun();
  EXPECT_EQ(h.run->outcome().end, RunOutcome::End::StoppedSaved);
  const std::string saved = Read(h.path);
  EXPECT_NE(saved.find("<img>http://h/c.png</img>"), std::string::npos);  // the row in progress is untouched
  EXPECT_EQ(saved.find("\"\"http://h/a.jpg\"\""), std::string::npos);
  EXPECT_EQ(h.state.workList, (std::vector<std::string>{">http://h/c.png", "'http://h/b.gif"}));
  ASSERT_EQ(h.host.reports.size(), 1u);
  EXPECT_EQ(h.host.reports[0].failure, "下载失败： 0");
  EXPECT_EQ(h.host.reports[0].advice, "");
  EXPECT_NE(h.log.Text().find("  中途停止，总数：4张，已处理2张，下次可以选择该文接继续处理，已处理地址将不会再列出！ 正在保存文件...\r\n"),
            std::string::npos);
  EXPECT_FALSE(h.host.controls.pause);
  EXPECT_EQ(h.host.controls.phase, RunPhase::Idle);
}

TEST(RunControl, StopWithoutSavingAndCancel) {
  Harness h;
  h.run->SetWorkers(1);
  h.fetcher.blockOn = "http://h/c.png";
  ASSERT_TRUE(h.run->StartRun());
  while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
  h.host.answer = Answer::Cancel;
  h.run->StopRun();
  EXPECT_TRUE(h.run->Active());
  h.host.answer = Answer::No;
  h.run->StopRun();
  EXPECT_FALSE(h.run->Active());
  EXPECT_EQ(Read(h.path), kPackage);               // nothing saved
  EXPECT_EQ(h.state.workList.size(), 4u);          // every row is still to be moved
  EXPECT_EQ(h.state.selected, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(h.state.packageText.find("FILE://"), std::string::npos);  // the stopped run's substitutions are gone
  EXPECT_TRUE(h.host.reports.empty());

  // The user then excludes the first row and runs again: the save writes
  // only what that run did, and the excluded row keeps its address.
  SelectRow(h.state, 0, true);
  ExcludeSelected(h.state);
  h.fetcher.blockOn.clear();
  ASSERT_TRUE(h.run->StartRun());
  h.run->WaitUntilEnded();
  const std::string saved = Read(h.path);
  EXPECT_NE(saved.find("<img src=\"\"http://h/a.jpg\"\">"), std::string::npos);
  EXPECT_NE(saved.find("<img>" + Utf8ToGbk(h.Local("http://h/c.png", kPng)) + "</img>"), std::string::npos);
  EXPECT_NE(saved.find("FILE://" + Utf8ToGbk(h.Local("http://h/a.jpg_430x430.jpg", kPng))), std::string::npos);
  EXPECT_EQ(saved.find(Utf8ToGbk(h.Local("http://h/a.jpg", kJpeg))), std::string::npos);
}

TEST(RunControl, PauseHoldsTheRunAndResumeFinishesIt) {
  Harness h;
  h.run->SetWorkers(1);
  h.fetcher.blockOn = "http://h/c.png";  // row 3
  ASSERT_TRUE(h.run->StartRun());
  while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
  h.run->PauseResume();
  EXPECT_EQ(h.host.controls.phase, RunPhase::Paused);
  // The transfer under way comes back; the worker then waits at the gate.
  h.fetcher.released = true;
  while (h.run->control().Held() < 1) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(h.fetcher.fetches.load(), 3);
  EXPECT_TRUE(h.run->Active());
  EXPECT_TRUE(h.host.reports.empty());
  h.run->PauseResume();
  h.run->WaitUntilEnded();
  EXPECT_EQ(h.host.reports.at(0).success, "成功下载： 3");
}

// While the stop question is open the run is held: transfers wait at the
// pause gate and no worker ends the run behind the question. Cancel lets it
// go on (or stay paused, as it was); Yes saves what was done.
TEST(RunControl, TheStopQuestionHoldsTheRun) {
  struct Case { Answer answer; bool pausedBefore; } cases[] = {
      {Answer::Cancel, false}, {Answer::Cancel, true}, {Answer::Yes, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer) * 10 + c.pausedBefore);
    Harness h;
    h.run->SetWorkers(1);
    h.fetcher.blockOn = "http://h/b.gif";  // row 4, the last; a failure page
    ASSERT_TRUE(h.run->StartRun());
    while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
    if (c.pausedBefore) h.run->PauseResume();
    bool held = false;
    h.host.ask = [&] {
      // The last download comes back; its worker then waits at the gate
      // instead of ending the run.
      h.fetcher.released = true;
      while (h.run->control().Held() < 1) std::this_thread::sleep_for(1ms);
      held = h.run->control().IsPaused() && h.run->Active() && h.host.reports.empty();
      return c.answer;
    };
    h.run->StopRun();
    EXPECT_TRUE(held);
    if (c.answer == Answer::Yes) {
      EXPECT_EQ(h.run->outcome().end, RunOutcome::End::StoppedSaved);
      const CompletionReport& r = h.host.reports.at(0);
      EXPECT_TRUE(r.stopped);
      EXPECT_EQ(r.rows, 4);
      EXPECT_EQ(r.done, 4);
      EXPECT_EQ(r.failedRows, 1);
      ASSERT_EQ(r.failures.size(), 1u);
      EXPECT_EQ(r.failures[0].address, "http://h/b.gif");
      continue;
    }
    EXPECT_TRUE(h.run->Active());
    EXPECT_EQ(h.run->control().IsPaused(), c.pausedBefore);
    EXPECT_NE(h.log.Text().find(c.pausedBefore ? "  不中止，处理仍暂停，点“继续”接着处理\r\n" : "  不中止，继续处理……\r\n"),
              std::string::npos);
    if (c.pausedBefore) h.run->PauseResume();
    h.run->WaitUntilEnded();
    EXPECT_EQ(h.run->outcome().end, RunOutcome::End::Finished);
    EXPECT_EQ(h.host.reports.size(), 1u);
    EXPECT_FALSE(h.host.reports[0].stopped);
  }
}

TEST(RunControl, PauseResumeAndTheStopAnswersAreLogged) {
  Harness h;
  h.run->SetWorkers(1);
  h.fetcher.blockOn = "http://h/c.png";  // row 3
  ASSERT_TRUE(h.run->StartRun());
  while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
  h.run->PauseResume();
  h.run->PauseResume();
  h.host.answer = Answer::No;
  h.run->StopRun();
  const std::string text = h.log.Text();
  const size_t paused = text.find("  已暂停处理（已处理2/4张），点“继续”接着处理\r\n");
  const size_t resumed = text.find("  继续处理……\r\n");
  const size_t stopped = text.find("  中途停止，总数：4张，已处理2张，没有保存，数据包没有改动！\r\n");
  EXPECT_NE(paused, std::string::npos);
  EXPECT_NE(stopped, std::string::npos);
  EXPECT_TRUE(paused < resumed && resumed < stopped);
}

TEST(RunControl, AFailedSaveIsReportedAndNothingClaimsSuccess) {
  Harness h(kPackage, FailurePolicy::Delete);
  // A package made read-only during the run is not replaced: the save fails
  // and says so.
  h.run->SetWorkers(1);
  h.fetcher.blockOn = "http://h/c.png";
  ASSERT_TRUE(h.run->StartRun());
  while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
  std::filesystem::permissions(h.path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  h.fetcher.released = true;
  h.run->WaitUntilEnded();
  EXPECT_FALSE(h.run->outcome().saved);
  EXPECT_EQ(h.log.Text().find("文件保存成功"), std::string::npos);
  EXPECT_NE(h.log.Text().find("  文件保存失败，数据包没有改动："), std::string::npos);
  EXPECT_EQ(h.state.workList.size(), 4u);  // nothing leaves the list when nothing was saved
  EXPECT_EQ(Read(h.path), kPackage);       // the package on disk is untouched
  const CompletionReport& report = h.host.reports.at(0);
  EXPECT_FALSE(report.saved);
  EXPECT_EQ(report.saveFailure, SaveFailure::ReadOnly);
  EXPECT_EQ(SaveNote(report), "文件保存失败，数据包没有改动：数据包是只读文件，不能覆盖");
  EXPECT_NE(h.log.Text().find("  文件保存失败，数据包没有改动：数据包是只读文件，不能覆盖\r\n"), std::string::npos);
  EXPECT_EQ(report.advice, "");  // b.gif was blanked in no file
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_FALSE(report.failures[0].blanked);
  // The pictures stay for the next run.
  EXPECT_TRUE(std::filesystem::exists(h.Local("http://h/a.jpg", kJpeg)));
}

TEST(RunControl, APackageThatCannotBeSavedRefusesTheStart) {
  Harness h;
  std::filesystem::permissions(h.path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_FALSE(h.run->StartRun());
  EXPECT_EQ(h.host.refusals, std::vector<StartRefusal>{StartRefusal::PackageNotSavable});
  EXPECT_EQ(h.run->RefusalText(), "数据包无法保存，没有开始处理：数据包是只读文件，不能覆盖\n" + h.path);
  EXPECT_EQ(h.fetcher.fetches.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(h.state.imageFolder));
}

// Folder names that would break the places local addresses go into refuse
// the run before any download; names that break only forms the package does
// not use are fine.
TEST(RunControl, AFolderNameThatWouldBreakThePackageRefusesTheStart) {
  const std::string dq = "version 1.00\r\n\"t\"\t\"<img src=\"\"http://h/a.jpg\"\">\"\r\n";
  const std::string sq = "version 1.00\r\n\"t\"\t\"<img src='http://h/a.jpg'>\"\r\n";
  const std::string url = "version 1.00\r\n\"t\"\t\"<p style='background:url(http://h/a.jpg)'>\"\r\n";
  const std::string img = "version 1.00\r\n\"t\"\t\"<img>http://h/a.jpg</img>\"\r\n";
  struct Case { std::string folder; std::string package; bool refused; } cases[] = {
      {"dq\"x", sq, true},           // a quotation mark ends the CSV cell, whatever the attribute
      {"it's", sq, true},
      {"it's", dq, false},
      {"par)x", url, true},
      {"新建文件夹 (2)", url, true},
      {"新建文件夹 (2)", dq, false},  // the package has no url(...)
      {"a<b", img, true},
      {"a<b", dq, false},
      {"tab\tx", dq, true},         // control characters never fit
      {"back\\slash", url, false},
      {"店铺 资料", img, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/" + c.folder);
    const std::string path = dir.Write(c.folder + "/shop.csv", c.package);
    RunState state;
    OperationLog log;
    FakeFetcher fetcher;
    fetcher.bodies["http://h/a.jpg"] = {kJpeg};
    FakeHost host;
    ChoosePackage(state, path);
    LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
    ASSERT_EQ(state.workList.size(), 1u);
    RunController run(state, log, host, fetcher);
    EXPECT_EQ(run.StartRun(), !c.refused);
    run.WaitUntilEnded();
    if (c.refused) {
      EXPECT_EQ(host.refusals, std::vector<StartRefusal>{StartRefusal::LocalAddressUnfit});
      EXPECT_EQ(fetcher.fetches.load(), 0);
      EXPECT_EQ(Read(path), c.package);
      EXPECT_FALSE(std::filesystem::exists(state.imageFolder));
      EXPECT_NE(run.RefusalText().find("请把数据包移到"), std::string::npos);
    } else {
      EXPECT_NE(Read(path).find(Utf8ToGbk(state.imageFolder + "/")), std::string::npos) << Read(path);
    }
  }
}

TEST(RunControl, AnUnusablePictureFolderRefusesTheStart) {
  Harness h;
  std::filesystem::remove_all(h.state.imageFolder);
  h.dir.Write("shop描述图片", "a file where the folder should be");
  EXPECT_FALSE(h.run->StartRun());
  EXPECT_EQ(h.host.refusals, std::vector<StartRefusal>{StartRefusal::ImageFolderUnusable});
  EXPECT_EQ(h.fetcher.fetches.load(), 0);
  EXPECT_EQ(Read(h.path), kPackage);
}

TEST(RunControl, ASecondRunOfThePackageIsRefused) {
  Harness h;
  bool busy = false;
  std::string error;
  FileLock other = FileLock::Acquire(h.path, &busy, &error);  // another program's run
  ASSERT_TRUE(other);
  EXPECT_FALSE(h.run->StartRun());
  EXPECT_EQ(h.host.refusals, std::vector<StartRefusal>{StartRefusal::PackageInUse});
  EXPECT_EQ(h.fetcher.fetches.load(), 0);
  other.Release();
  // The lock holds across the save, which replaces the package: a run of
  // another program started once the package is saved, before this run has
  // ended, is refused too.
  std::vector<StartRefusal> secondRun;
  h.host.onReport = [&](const CompletionReport& r) {
    ASSERT_TRUE(r.saved);
    RunState state;
    OperationLog log;
    FakeHost host;
    ChoosePackage(state, h.path);
    LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
    RunController second(state, log, host, h.fetcher);
    EXPECT_FALSE(second.StartRun());
    secondRun = host.refusals;
  };
  ASSERT_TRUE(h.run->StartRun());
  h.run->WaitUntilEnded();
  EXPECT_EQ(secondRun, std::vector<StartRefusal>{StartRefusal::PackageInUse});
  EXPECT_TRUE(h.run->outcome().saved);
  // The run's own lock is gone with it, lock file and all.
  FileLock after = FileLock::Acquire(h.path, &busy, &error);
  EXPECT_TRUE(after);
  after.Release();
  EXPECT_FALSE(std::filesystem::exists(LockFileName(h.path)));
}

// Pictures of 64 KB: more than a full disk's limit (SmallDisk).
const std::string kLargeJpeg = kJpeg + std::string(64 << 10, 'j');
const std::string kLargePng = kPng + std::string(64 << 10, 'p');
constexpr size_t kDiskLimit = 32 << 10;

// The picture disk fills up after the first picture: the run pauses with the
// disk's reason instead of failing the pictures after it, and the answer
// decides. Continue (space freed) stores the picture that found no space and
// goes on; Stop saves what was done. A stop question that is cancelled while
// the disk is full asks about the disk next instead of going on.
TEST(RunControl, AFullPictureDiskPausesTheRunUntilTheAnswer) {
  enum class Way { Continue, Stop, CancelledStopThenContinue };
  for (Way way : {Way::Continue, Way::Stop, Way::CancelledStopThenContinue}) {
    SCOPED_TRACE(static_cast<int>(way));
    testing_support::SmallDisk disk;
    Harness h;
    h.fetcher.bodies["http://h/a.jpg"] = {kLargeJpeg};
    h.fetcher.bodies["http://h/a.jpg_430x430.jpg"] = {kLargePng};
    h.fetcher.bodies["http://h/c.png"] = {kLargePng};
    std::filesystem::create_directory_symlink(disk.folder(), h.state.imageFolder);
    h.run->SetWorkers(1);
    h.fetcher.blockOn = "http://h/a.jpg_430x430.jpg";  // row 2
    ASSERT_TRUE(h.run->StartRun());
    while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
    disk.Fill(kDiskLimit);
    h.fetcher.released = true;
    for (int i = 0; i < 5000 && !h.host.outOfSpace; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(h.host.outOfSpace);
    // Held: paused, nothing failed, the row that found no space not done.
    while (h.run->control().Held() < 1) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(h.run->Active());
    EXPECT_TRUE(h.run->Paused());
    EXPECT_TRUE(h.run->OutOfSpace());
    EXPECT_EQ(h.state.counters.rowsFailed.load(), 0);
    EXPECT_EQ(h.host.marked.load(), 1);
    EXPECT_EQ(h.host.controls.phase, RunPhase::Paused);
    const std::string reason = SystemErrorChinese(disk.errorNumber());
    EXPECT_NE(h.log.Text().find("  图片无法保存（" + reason + "）：" + h.state.imageFolder + "，处理已暂停（已处理1/4张）\r\n"),
              std::string::npos)
        << h.log.Text();

    h.host.askSpace = [&] {
      if (way == Way::Stop) return SpaceAnswer::Stop;
      disk.Free();
      return SpaceAnswer::Continue;
    };
    if (way == Way::CancelledStopThenContinue) {
      h.host.answer = Answer::Cancel;
      h.run->StopRun();
    } else {
      h.run->AskAboutSpace();
    }
    ASSERT_EQ(h.host.spaceAsked.size(), 1u);
    EXPECT_EQ(h.host.spaceAsked[0].errorNumber, disk.errorNumber());
    EXPECT_EQ(h.host.spaceAsked[0].folder, h.state.imageFolder);
    EXPECT_NE(h.host.spaceAsked[0].question.find("点< 是 >---已腾出磁盘空间，继续处理！"), std::string::npos);
    h.run->WaitUntilEnded();
    const CompletionReport& r = h.host.reports.at(0);
    const std::string saved = Read(h.path);
    EXPECT_NE(saved.find("FILE://" + Utf8ToGbk(h.Local("http://h/a.jpg", kLargeJpeg))), std::string::npos);
    if (way == Way::Stop) {
      EXPECT_EQ(h.run->outcome().end, RunOutcome::End::StoppedSaved);
      EXPECT_TRUE(r.stopped);
      EXPECT_TRUE(r.saved);
      EXPECT_NE(saved.find("\"\"http://h/a.jpg_430x430.jpg\"\""), std::string::npos);  // the row that found no space
      EXPECT_EQ(h.state.workList.size(), 3u);
      EXPECT_NE(h.log.Text().find("  磁盘空间不足，中止处理并保存已完成的工作\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(h.run->outcome().end, RunOutcome::End::Finished);
      EXPECT_EQ(r.success, "成功下载： 3");
      EXPECT_EQ(r.failures.size(), 1u);  // b.gif, a failure page
      EXPECT_EQ(Read(h.Local("http://h/a.jpg_430x430.jpg", kLargePng)), kLargePng);
      EXPECT_NE(h.log.Text().find("  已腾出磁盘空间，继续处理……\r\n"), std::string::npos);
    }
  }
}

// A save that finds the disk full leaves the package (and no backup, no
// temporary file) as it was, and says why.
TEST(RunControl, ASaveOnAFullDiskLeavesThePackageAsItWas) {
  testing_support::SmallDisk disk;
  // Nothing to download; the hyperlink option makes the run save. The
  // package is larger than the disk's limit.
  const std::string package = "version 1.00\r\n\"t\"\t\"<a href=\"\"http://x/\"\">" + std::string(64 << 10, 'w') + "</a>\"\r\n";
  const std::string path = disk.folder() + "shop.csv";
  ASSERT_TRUE(WriteFileAtomically(path, package).ok);
  RunState state;
  OperationLog log;
  FakeFetcher fetcher;
  FakeHost host;
  ChoosePackage(state, path);
  state.settings.hyperlinkMode = HyperlinkMode::Remove;
  state.settings.autoBackup = true;
  LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
  ASSERT_TRUE(state.workList.empty());
  std::filesystem::create_directory(state.imageFolder);
  RunController run(state, log, host, fetcher);
  disk.Fill(kDiskLimit);
  ASSERT_TRUE(run.StartRun());
  run.WaitUntilEnded();
  disk.Free();
  EXPECT_FALSE(run.outcome().saved);
  EXPECT_EQ(Read(path), package);
  const CompletionReport& r = host.reports.at(0);
  EXPECT_EQ(r.saveFailure, SaveFailure::Write);
  EXPECT_EQ(r.saveErrorNumber, disk.errorNumber());
  const std::string note = "文件保存失败，数据包没有改动：无法写入文件（" + SystemErrorChinese(disk.errorNumber()) + "）";
  EXPECT_EQ(SaveNote(r), note);
  EXPECT_NE(log.Text().find("  " + note + "\r\n"), std::string::npos) << log.Text();
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(disk.folder()))
    if (e.is_regular_file() && e.path().filename() != ".filler") files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"shop.csv"});
}


TEST(RunControl, APackageEditedDuringTheRunIsNotOverwritten) {
  Harness h;
  const std::string edited = kPackage + "\"new item\"\r\n";
  h.dir.Write("shop.csv", edited);  // another program saved the package after it was loaded
  ASSERT_TRUE(h.run->StartRun());
  h.run->WaitUntilEnded();
  EXPECT_EQ(Read(h.path), edited);
  const std::string beside = h.dir.path() + "shop_已搬家.csv";
  EXPECT_NE(Read(beside).find("FILE://"), std::string::npos);
  EXPECT_TRUE(h.run->outcome().savedBeside);
  EXPECT_EQ(h.host.reports.at(0).savedPath, beside);
  EXPECT_EQ(h.state.workList.size(), 4u);  // the list stays for the package on disk
  // Again: the next free name.
  ASSERT_TRUE(h.run->StartRun());
  h.run->WaitUntilEnded();
  EXPECT_EQ(h.run->outcome().savedPath, h.dir.path() + "shop_已搬家(2).csv");
}

TEST(RunControl, ALinkedPackageIsSavedAtItsTarget) {
  TempDir elsewhere;
  Harness h;
  const std::string target = elsewhere.Write("real.csv", kPackage);
  const std::string link = h.dir.path() + "linked.csv";
  std::filesystem::create_symlink(target, link);
  ChoosePackage(h.state, link);
  LoadPackage(h.state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), h.log);
  ASSERT_TRUE(h.run->StartRun());
  h.run->WaitUntilEnded();
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(Read(target).find("FILE://"), std::string::npos);
  EXPECT_EQ(h.state.workList.size(), 1u);
}


}  // namespace
}  // namespace morvane

namespace morvane {
namespace {

// Starts downloads ahead of their rows and notes, in one list with the rows
// marked done, what it is asked to do.
class EarlyFetcher : public FakeFetcher {
 public:
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    return events_;
  }
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.push_back(event);
  }
  Download Fetch(const std::string& address, net::TransferControl& control) override {
    Note("fetch " + Name(address));
    return FakeFetcher::Fetch(address, control);
  }
  std::unique_ptr<StartedDownload> Start(const std::string& address, net::TransferControl& control) override {
    Note("start " + Name(address));
    return std::make_unique<Started>(*this, address, control);
  }

 private:
  class Started : public StartedDownload {
   public:
    Started(EarlyFetcher& fetcher, std::string address, net::TransferControl& control)
        : fetcher_(fetcher), address_(std::move(address)), control_(control) {}
    ~Started() override {
      if (!finished_) fetcher_.Note("drop " + Name(address_));
    }
    Download Finish() override {
      finished_ = true;
      fetcher_.Note("finish " + Name(address_));
      return fetcher_.FakeFetcher::Fetch(address_, control_);
    }

   private:
    EarlyFetcher& fetcher_;
    std::string address_;
    net::TransferControl& control_;
    bool finished_ = false;
  };
  static std::string Name(const std::string& address) { return address.substr(address.rfind('/') + 1, 1); }
  std::mutex eventsMutex_;
  std::vector<std::string> events_;
};

using testing_support::Count;

struct EarlyHarness {
  TempDir dir;
  RunState state;
  OperationLog log;
  EarlyFetcher fetcher;
  FakeHost host;
  std::unique_ptr<RunController> run;
  std::string path;

  EarlyHarness(int rows, int workers) {
    std::string cell;
    for (int i = 1; i <= rows; ++i) {
      const std::string address = "http://h/" + std::to_string(i) + ".jpg";
      cell += "<img src=\"\"" + address + "\"\">";
      fetcher.bodies[address] = {kJpeg + std::to_string(i)};
    }
    path = dir.Write("shop.csv", "version 1.00\r\n\"t\"\t\"" + cell + "\"\r\n");
    ChoosePackage(state, path);
    LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
    run = std::make_unique<RunController>(state, log, host, fetcher);
    run->SetWorkers(workers);
    host.onMarked = [this](size_t row) { fetcher.Note("mark " + std::to_string(row + 1)); };
  }
};

TEST(RunControl, TheNextRowsDownloadGoesOutWhileTheRowBeforeIsStored) {
  {
    EarlyHarness h(5, 1);
    ASSERT_TRUE(h.run->StartRun());
    h.run->WaitUntilEnded();
    // The last row is left for any free worker: fetched in its turn.
    EXPECT_EQ(h.fetcher.Events(),
              (std::vector<std::string>{"fetch 1", "start 2", "mark 1", "finish 2", "start 3", "mark 2", "finish 3",
                                        "start 4", "mark 3", "finish 4", "mark 4", "fetch 5", "mark 5"}));
    EXPECT_TRUE(h.state.workList.empty());
    EXPECT_EQ(Count(h.log.Text(), "正在下载第:"), 5u);
  }
  {
    // Two rows for two workers: each takes one, nothing is started early.
    EarlyHarness h(2, 2);
    h.fetcher.blockOn = "http://h/1.jpg";
    ASSERT_TRUE(h.run->StartRun());
    while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 500 && h.host.marked < 1; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(h.host.marked, 1);  // the second row, by the other worker
    h.fetcher.released = true;
    h.run->WaitUntilEnded();
    const std::vector<std::string> events = h.fetcher.Events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("start", 0) == 0; }),
              0);
    EXPECT_TRUE(h.state.workList.empty());
  }
  {
    // A stop drops the download started for the next row: that row is not
    // done, and stays listed.
    EarlyHarness h(5, 1);
    h.host.onMarked = [&h](size_t row) {
      h.fetcher.Note("mark " + std::to_string(row + 1));
      h.run->RequestStop();
    };
    ASSERT_TRUE(h.run->StartRun());
    for (int i = 0; i < 500 && h.state.counters.finishedWorkers < 1; ++i) std::this_thread::sleep_for(2ms);
    h.run->StopWith(Answer::Yes);
    EXPECT_EQ(h.fetcher.Events(), (std::vector<std::string>{"fetch 1", "start 2", "mark 1", "drop 2"}));
    EXPECT_EQ(h.state.workList.size(), 4u);
    EXPECT_EQ(h.run->outcome().end, RunOutcome::End::StoppedSaved);
    EXPECT_EQ(Read(h.path).find("http://h/1.jpg"), std::string::npos);
    EXPECT_NE(Read(h.path).find("http://h/2.jpg"), std::string::npos);
  }
}

// What the journal could not do is said: a commit that fails during the run
// (its disk full) in the log, the report and the outcome; a journal that
// cannot be removed after the save, with where it stayed.
TEST(RunControl, TheJournalSaysWhatItCouldNotWrite) {
  {
    testing_support::SmallDisk disk;
    const std::string journal = disk.folder() + "journal";
    EarlyHarness h(12, 1);
    h.run->SetJournalFolder(journal);
    h.fetcher.blockOn = "http://h/2.jpg";
    ASSERT_TRUE(h.run->StartRun());
    while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
    // From here on the journal's file can grow no more.
    std::string wal;
    for (const auto& e : std::filesystem::directory_iterator(journal))
      if (e.path().extension() == ".sqlite-wal") wal = e.path().string();
    ASSERT_FALSE(wal.empty());
    disk.Fill(std::filesystem::file_size(wal));
    h.fetcher.released = true;
    h.run->WaitUntilEnded();
    disk.Free();
    EXPECT_TRUE(h.run->outcome().saved);
    EXPECT_TRUE(h.state.workList.empty());
    const std::string text = h.log.Text();
    EXPECT_EQ(Count(text, "断点记录无法写入（"), 1u) << text;
    EXPECT_NE(h.host.reports.at(0).journalNote.find("断点记录无法写入（"), std::string::npos);
    EXPECT_NE(h.run->outcome().journalProblem.find("could not be written"), std::string::npos);
  }
  {
    TempDir state;
    const std::string journal = state.path() + "journal";
    Harness h;
    h.run->SetJournalFolder(journal);
    h.run->SetWorkers(1);
    h.fetcher.blockOn = "http://h/c.png";
    ASSERT_TRUE(h.run->StartRun());
    while (!h.fetcher.blocked) std::this_thread::sleep_for(1ms);
    // The journal's folder is no longer where the journal is: its files
    // cannot be removed (they are in the folder's new place).
    std::filesystem::rename(journal, state.path() + "moved");
    state.Write("journal", "a file in the folder's place");
    h.fetcher.released = true;
    h.run->WaitUntilEnded();
    EXPECT_TRUE(h.run->outcome().saved);
    const std::string note = h.host.reports.at(0).journalNote;
    EXPECT_EQ(note.rfind("断点记录无法删除（路径中有一段不是文件夹），留在了 " + journal + "/", 0), 0u) << note;
    EXPECT_NE(h.log.Text().find("  " + note + "\r\n"), std::string::npos);
    EXPECT_NE(h.run->outcome().journalProblem.find("could not be removed"), std::string::npos);
  }
}

TEST(ControlState, TheFourStates) {
  struct Row { ControlState s; bool start, load, choose, pause, stop, list, exclude; RunPhase phase; } rows[] = {
      {ControlState::AtProgramStart(), false, true, true, false, false, true, true, RunPhase::Idle},
      {ControlState::Running(false), false, false, false, true, true, false, false, RunPhase::Running},
      {ControlState::Running(true), false, false, false, true, true, false, false, RunPhase::Paused},
      {ControlState::Idle(), true, true, true, false, false, true, true, RunPhase::Idle},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.s.start, r.start);
    EXPECT_EQ(r.s.load, r.load);
    EXPECT_EQ(r.s.choose, r.choose);
    EXPECT_EQ(r.s.pause, r.pause);
    EXPECT_EQ(r.s.stop, r.stop);
    EXPECT_EQ(r.s.list, r.list);
    EXPECT_EQ(r.s.exclude, r.exclude);
    EXPECT_EQ(r.s.phase, r.phase);
  }
}

}  // namespace
}  // namespace morvane