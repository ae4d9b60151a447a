// Whole runs in upload mode against the loopback picture server and the
// loopback image-space server: what goes into the package, what the image
// space receives, and the faults of an upload.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "imagespace/upload.h"
#include "imagespace/upload_mode.h"
#include "package/load.h"
#include "run/net_fetcher.h"
#include "run/run_control.h"
#include "support/child_process.h"
#include "support/count.h"
#include "support/temp_dir.h"
#include "tools/imagespace_server.h"
#include "tools/picture_server.h"
#include "util/text.h"

namespace morvane::imagespace {
namespace {

using testing_support::TempDir;
using tools::ImageSpaceServer;
using namespace std::chrono_literals;

// Stands in for the user's side of a run. LoginForUpload says yes and only counts the call,
// because the fixture has already confirmed the session; AskStop says yes as well. The two
// counters are atomic, but reports is a plain vector, so the tests read it only once the run has
// ended.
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

// Reads in binary mode, so the "\r\n" line ends reach the comparison unchanged. A file that cannot
// be opened gives an empty string, not an error.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using testing_support::Count;

// The worker that logged "正在下载第:row/" for a row.
int WorkerOf(const std::string& log, size_t row) {
  // The text before the number and the slash after it pin the whole row number, so row 1 does not
  // match "第:11/" or "第:21/". Returns 0 when no line names the row.
  std::smatch m;
  std::regex line(" 线程：([0-9]+)  正在下载第:" + std::to_string(row) + "/");
  return std::regex_search(log, m, line) ? std::stoi(m[1]) : 0;
}

// Each test loads a package, sets up faults on the servers, runs, then compares the package, the
// log, the report and the server's record. SetUp starts both servers before their addresses go
// into hosts and before the login is confirmed, since those values exist only once the servers
// listen.
class UploadMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pictures.Start({}));
    ASSERT_TRUE(space.Start({}));
    // One loopback server plays both the upload host and the item-publishing host. A test that
    // needs only the second to fail copies hosts and changes item alone.
    hosts.imageSpace = space.base();
    hosts.item = space.base();
    // The two referer hosts differ so that a test can tell from a received upload which worker
    // sent it: worker 1 uses static1, worker 2 static2.
    hosts.referer1 = "http://static1.test";
    hosts.referer2 = "http://static2.test";
    session.Confirm(space.Login(), "1001", false, true);
  }

  // A package whose pictures are `paths` on the picture server; a path
  // starting with ">" stands between <img> and </img>.
  void Load(const std::vector<std::string>& paths) {
    std::string d;
    for (const auto& p : paths) {
      // Both forms put one address into the field, but they behave differently later: the address
      // between tags is uploaded at width 620 and the src form at 0, and the work list keeps a
      // leading quote on a src address. The src quotes are doubled because the whole description
      // is itself a quoted field.
      if (p[0] == '>') d += "<img>" + pictures.base() + p.substr(1) + "</img>";
      else d += "<img src=\"\"" + pictures.base() + p + "\"\">";
    }
    // The text is kept in the fixture as well as written to disk, so tests can build the expected
    // file from it or show that a run left the file untouched.
    packageText = "version 1.00\r\n\"t\"\t\"" + d + "\"\r\n";
    package = dir.Write("shop.csv", packageText);
    ChoosePackage(state, package);
    state.settings.failurePolicy = FailurePolicy::Keep;
    state.settings.uploadToImageSpace = true;
    LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
    // One row for each path, in the same order, is what lets the tests treat paths[0] as row 1. A
    // failed ASSERT here leaves only Load, not the calling test.
    ASSERT_EQ(state.workList.size(), paths.size());
  }
  // Builds a new fetcher, handler and controller around the same state, log, host and session,
  // which is how a second run carries on from the first. The controller works with references to
  // the fetcher and the handler, and both are replaced before it is, so an earlier run must have
  // ended before Start is called again.
  void Start(int workers = 2) {
    fetcher = MakeNetImageFetcher();
    handler = std::make_unique<UploadSuccessHandler>(session, UploadModeOptions{hosts, 60s, 60s, {}});
    run = std::make_unique<RunController>(state, log, host, *fetcher);
    run->SetWorkers(workers);
    run->SetUploadHandler(handler.get());
    ASSERT_TRUE(run->StartRun());
  }
  // Returns only when the run has ended, so the report, the counters and the saved package can be
  // read without racing the workers.
  void Move(int workers = 2) {
    Start(workers);
    run->WaitUntilEnded();
  }
  // The image space's name for a picture comes from its bytes, not from its path. Two addresses
  // that serve the same bytes therefore share one name, and a test knows the uploaded address
  // before the run starts.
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
  // Declared last so that it is destroyed first, while the state, log, host, fetcher and handler
  // it was given still exist. Moving it above them would let the controller outlive what it uses.
  std::unique_ptr<RunController> run;
};

TEST_F(UploadMode, EveryPictureIsUploadedAndThePackageNamesExactlyTheAnsweredAddresses) {
  Load({"/img/a.jpg", ">/img/b.png", "/img/c.gif"});
  Move();
  EXPECT_EQ(host.logins, 1);
  // The expected file is the original with nothing but the three addresses exchanged. Comparing
  // the whole text also proves that quotes, tags and line ends came through unchanged.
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
    // Found by content, since two workers can deliver the pictures in any order and the position
    // in uploads says nothing about the row.
    auto u = std::find_if(uploads.begin(), uploads.end(), [&](const auto& x) { return x.picture == bytes; });
    ASSERT_NE(u, uploads.end()) << path;
    // The body byte for byte: the folder, the options, the width of an <img>address</img> row.
    EXPECT_EQ(u->body, BuildUploadBody(bytes, "1001", "true", "false", row == 2 ? "620" : "0"));
    EXPECT_TRUE(u->parsed);
    EXPECT_EQ(u->cookie, cookies);
    EXPECT_EQ(u->userAgent, kUploadUserAgent);
    const int worker = WorkerOf(text, row);
    // The worker number is read from the log and must lead to the matching referer host: a row
    // logged by worker 2 has to arrive with static2.
    EXPECT_EQ(u->referer, "http://static" + std::to_string(worker) + ".test/tps/i3/T1yENEFd8fXXXtxVjX.swf");
    EXPECT_EQ(space.Stored(Name(path)), bytes);
    EXPECT_NE(text.find(" 线程：" + std::to_string(worker) + "  上传第" + std::to_string(row) + "/3 张描述图片到图片空间成功 \r\n"),
              std::string::npos);
  }
  // No local folder, no local file.
  struct stat st {};
  // The run must not have created the image folder, so stat has to fail on it.
  EXPECT_NE(::stat(state.imageFolder.c_str(), &st), 0);
  EXPECT_TRUE(state.workList.empty());
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].success, "上传成功： 3");
}

TEST_F(UploadMode, AnUploadRefusedOnceIsTriedAgain) {
  Load({"/img/a.jpg", "/img/b.jpg"});
  // One refusal uses up only the first of two tries. The server therefore sees three uploads for
  // two pictures: two for a.jpg and one for b.jpg. The refusal that was made good leaves no
  // failure line in the log.
  space.FailUploads(Name("/img/a.jpg"), 1);
  Move();
  EXPECT_EQ(space.uploads().size(), 3u);
  EXPECT_EQ(Read(package).find(Original("/img/a.jpg")), std::string::npos);
  EXPECT_NE(Read(package).find(Served("/img/a.jpg")), std::string::npos);
  EXPECT_EQ(Count(log.Text(), "到图片空间成功"), 2u);
  EXPECT_EQ(Count(log.Text(), "上传失败"), 0u);
  EXPECT_EQ(host.reports.at(0).success, "上传成功： 2");
}

TEST_F(UploadMode, APictureRefusedTwiceStaysListedAndItsWorkerGoesOn) {
  const std::vector<std::string> paths = {"/img/1.jpg", "/img/2.jpg", "/img/3.jpg", "/img/4.jpg"};
  Load(paths);
  // Two refusals use up both tries of a picture, so these two rows fail for good. Two failures in
  // a row stay below the five that halt a run, which is why rows 3 and 4 are still taken.
  space.FailUploads(Name(paths[0]), 2);
  space.FailUploads(Name(paths[1]), 2);
  Move(1);  // one worker meets both refusals and still takes every row
  const std::string text = log.Text();
  EXPECT_NE(text.find(" 线程：1  第:1/4 张 描述图片 上传失败（图片空间拒绝了上传：系统繁忙，请稍后再试（SYSTEM_BUSY）），"
                      "已自动留在列表内，处理完后请点【开始处理】重试！\r\n"),
            std::string::npos) << text;
  // Work list entries of the src form begin with the quote that stood before the address. The
  // address in a report row comes without it.
  EXPECT_EQ(state.workList, (std::vector<std::string>{"\"" + Original(paths[0]), "\"" + Original(paths[1])}));
  const std::string saved = Read(package);
  // The doubled quote after the address is part of the search, so the address must still stand
  // complete inside its src attribute.
  for (size_t i = 0; i < 2; ++i) EXPECT_NE(saved.find(Original(paths[i]) + "\"\""), std::string::npos);
  for (size_t i = 2; i < 4; ++i) EXPECT_NE(saved.find(Served(paths[i])), std::string::npos);
  // This counter takes in only pictures that also reached the image space: all four rows were
  // taken, yet it stands at 2.
  EXPECT_EQ(state.counters.downloaded.load(), 2);
  EXPECT_EQ(state.counters.uploadFailed.load(), 2);
  const CompletionReport& r = host.reports.at(0);
  EXPECT_EQ(r.success, "上传成功： 2");
  EXPECT_EQ(r.failure, "上传失败： 2");
  EXPECT_EQ(r.counts, std::vector<std::string>{"下载失败： 0"});  // failed uploads are not failed downloads
  ASSERT_EQ(r.failures.size(), 2u);
  for (const FailedRow& f : r.failures) {
    EXPECT_EQ(f.trouble, RowTrouble::Upload);
    EXPECT_EQ(f.noteEnglish, "the image space refused the upload: 系统繁忙，请稍后再试（SYSTEM_BUSY）");
  }
}

// All the others uploaded in one run, the refused ones listed.
TEST_F(UploadMode, AnImageSpaceRefusingEveryFifthPicture) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 24; ++i) paths.push_back("/img/p" + std::to_string(i) + ".jpg");
  Load(paths);
  // Of 24 pictures the 5th, 10th, 15th and 20th are refused, which gives 4 failures and 20
  // uploads. A refused picture fails its second try too, or the report would show fewer failures.
  // With two workers it is not fixed which paths these are, so the test takes them from the
  // report.
  space.RefuseEveryNthPicture(5);
  Move();
  const CompletionReport& r = host.reports.at(0);
  EXPECT_EQ(r.success, "上传成功： 20");
  EXPECT_EQ(r.failure, "上传失败： 4");
  EXPECT_EQ(r.advice, "上传失败的图片仍留在列表中，地址保持不变，请再点开始处理重新上传！");
  std::set<std::string> refused;
  for (const FailedRow& f : r.failures) refused.insert(f.address);
  std::set<std::string> listed(state.workList.begin(), state.workList.end());
  EXPECT_EQ(listed.size(), 4u);
  const std::string saved = Read(package);
  size_t uploaded = 0;
  for (const std::string& p : paths) {
    const bool stays = saved.find(Original(p) + "\"\"") != std::string::npos;
    // Three places must agree for each picture: the package still holds the original address
    // exactly when the report lists it as failed and the work list still has its row.
    EXPECT_EQ(stays, refused.count(Original(p)) == 1) << p;
    EXPECT_EQ(stays, listed.count("\"" + Original(p)) == 1) << p;
    if (saved.find(Served(p)) != std::string::npos) ++uploaded;
  }
  EXPECT_EQ(uploaded, 20u);
  // Successes lie between the refusals, so the count of failures in a row never reaches five,
  // although four pictures failed in all.
  EXPECT_FALSE(state.counters.halted());
}

// Five pictures in a row refused with no success between: the run takes no
// further rows, and those it never took are not failed downloads.
TEST_F(UploadMode, FiveRefusalsInARowHaltTheRun) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 8; ++i) paths.push_back("/img/r" + std::to_string(i) + ".jpg");
  Load(paths);
  // Six pictures are set to be refused, but the run halts at the fifth. Five pictures with two
  // tries each make the 10 uploads checked below, and rows 6 to 8 are the 3 reported as not
  // processed.
  for (int i = 0; i < 6; ++i) space.FailUploads(Name(paths[static_cast<size_t>(i)]), 2);
  Move(1);
  const CompletionReport& r = host.reports.at(0);
  const std::string halt = "连续 5 张图片上传失败：图片空间拒绝了上传：系统繁忙，请稍后再试（SYSTEM_BUSY）。"
                           "已停止，请检查图片空间后再点开始处理";
  EXPECT_EQ(r.heading, "图片上传已停止：");
  // Only the beginning is compared, as the advice may go on after the halt message.
  EXPECT_EQ(r.advice.substr(0, halt.size()), halt);
  EXPECT_EQ(r.failure, "上传失败： 5");
  EXPECT_EQ(r.counts, (std::vector<std::string>{"下载失败： 0", "未处理 3 张"}));
  EXPECT_EQ(r.failures.size(), 5u);
  EXPECT_EQ(state.counters.failed.load(), 0);
  EXPECT_EQ(space.uploads().size(), 10u);
  // The five refused rows and the three that were never taken all stay, so a later run can take up
  // the whole list.
  EXPECT_EQ(state.workList.size(), 8u);
  EXPECT_EQ(Read(package), packageText);
  EXPECT_EQ(Count(log.Text(), "  " + halt + "\r\n"), 1u);
  // A halt by the run itself still ends as Finished; the stopped outcomes belong to a stop through
  // StopWith.
  EXPECT_EQ(run->outcome().end, RunOutcome::End::Finished);
}

TEST_F(UploadMode, ALoginGoneHaltsTheRunAtOnce) {
  Load({"/img/a.jpg", "/img/b.jpg", "/img/c.jpg"});
  // A lost login halts after one picture instead of five, because no later picture could fare
  // better. Of three rows one is tried and two are reported as not processed.
  space.SetExpired(true);
  Move(1);
  const CompletionReport& r = host.reports.at(0);
  EXPECT_EQ(r.advice.substr(0, std::string(kLoginGoneHalt).size()), kLoginGoneHalt);
  EXPECT_EQ(r.counts, (std::vector<std::string>{"下载失败： 0", "未处理 2 张"}));
  EXPECT_EQ(space.uploads().size(), 2u);  // the one picture, tried twice
  EXPECT_EQ(Read(package), packageText);
}

TEST_F(UploadMode, AnswersWithoutASafeAddressFailTheUploadAndKeepTheRow) {
  // Slashes are escaped as in the server's JSON. The address lies on the image space's own host,
  // so the cases that use it fail because of the success flag or the broken JSON and not because
  // of the address.
  const std::string here = "http:\\/\\/127.0.0.1:" + std::to_string(space.port()) + "\\/imgextra\\/x.jpg";
  // A case sets either the form of the answer, the address inside it, or the whole body through
  // answer. The reason is a part of the English note, so it shows that the upload failed for the
  // intended cause and not merely that it failed.
  struct Case { const char* name; ImageSpaceServer::AnswerForm form; std::string fullUrl; const char* reason; std::string answer = {}; } cases[] = {
      {"no fullUrl", ImageSpaceServer::AnswerForm::NoMarkers, "", "names no picture address"},
      {"empty fullUrl", ImageSpaceServer::AnswerForm::EmptyFullUrl, "", "names no picture address"},
      {"success false", ImageSpaceServer::AnswerForm::Normal, "", "the image space refused the upload",
       "{\"success\":false,\"object\":{\"fullUrl\":\"" + here + "\"}}"},
      {"invalid JSON", ImageSpaceServer::AnswerForm::Normal, "", "cannot be read",
       "{\"success\":true,\"object\":{\"fullUrl\":\"" + here + "\",\"picDomainOption\":\"img\""},
      {"another host", ImageSpaceServer::AnswerForm::Normal, "http:\\/\\/evil.example\\/x.jpg", "no picture host of the image space"},
      {"null", ImageSpaceServer::AnswerForm::Normal, "null", "(not an http or https address)"},
      {"javascript", ImageSpaceServer::AnswerForm::Normal, "javascript:alert(1)", "(holds the character ()"},
      {"data", ImageSpaceServer::AnswerForm::Normal, "data:image\\/gif;base64,R0lGOD==", "(not an http or https address)"},
      {"file", ImageSpaceServer::AnswerForm::Normal, "file:\\/\\/\\/etc\\/passwd", "(not an http or https address)"},
      {"relative", ImageSpaceServer::AnswerForm::Normal, "\\/imgextra\\/x.jpg", "(not an http or https address)"},
      {"parenthesis", ImageSpaceServer::AnswerForm::Normal, "http:\\/\\/h\\/a).jpg", "(holds the character ))"},
      {"300 KB", ImageSpaceServer::AnswerForm::Normal, "http:\\/\\/h\\/" + std::string(300 * 1024, 'x'),
       "(longer than 1000 characters)"},
  };
  // Every case gets its own package, state, log, handler and host, so its counters and reports
  // start from nothing. Only the session and the two servers are shared, and the server's answer
  // is set anew each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationLog freshLog;
    space.SetAnswerForm(c.form);
    space.SetFullUrl(c.fullUrl);
    space.SetUploadAnswer(c.answer);
    TempDir own;
    const std::string text = "version 1.00\r\n\"t\"\t\"<img src=\"\"" + Original("/img/x.jpg") + "\"\">\"\r\n";
    const std::string p = own.Write("one.csv", text);
    RunState s;
    ChoosePackage(s, p);
    // Delete is chosen on purpose: the policy must not reach failed uploads. The row and the
    // original address have to survive even under it.
    s.settings.failurePolicy = FailurePolicy::Delete;
    s.settings.uploadToImageSpace = true;
    LoadPackage(s, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), freshLog);
    auto f = MakeNetImageFetcher();
    UploadSuccessHandler h(session, UploadModeOptions{hosts, 60s, 60s, {}});
    UploadHost uh;
    RunController r(s, freshLog, uh, *f);
    r.SetUploadHandler(&h);
    ASSERT_TRUE(r.StartRun());
    r.WaitUntilEnded();
    EXPECT_EQ(s.counters.uploadFailed.load(), 1);
    EXPECT_EQ(s.workList.size(), 1u);
    EXPECT_EQ(Read(p), text);  // the original address stays
    EXPECT_EQ(Count(freshLog.Text(), "，已自动留在列表内"), 1u);
    ASSERT_EQ(uh.reports.at(0).failures.size(), 1u);
    const FailedRow& failed = uh.reports[0].failures[0];
    EXPECT_EQ(failed.address, Original("/img/x.jpg"));
    EXPECT_NE(failed.noteEnglish.find(c.reason), std::string::npos) << failed.noteEnglish;
    // The log carries the note of the report row itself, while the reason above is matched against
    // its English counterpart.
    EXPECT_NE(freshLog.Text().find(failed.note), std::string::npos);
  }
  space.SetUploadAnswer("");
}

TEST_F(UploadMode, AProtectedPictureLeavesThePackageAndStillCounts) {
  Load({"/img/a.jpg", ">/img/b.jpg", "/img/c.jpg"});
  state.settings.removeProtectedImages = true;
  space.SetProtected(Name("/img/a.jpg"));
  space.SetProtected(Name("/img/b.jpg"));
  Move(1);  // one worker: the item id is fetched by the first check
  // In the src form only the address is cut out, and the tag stays with an empty src. Between
  // <img> and </img> the tags go together with the address.
  std::string expected = ReplaceAll(packageText, Original("/img/a.jpg"), "");
  expected = ReplaceAll(expected, "<img>" + Original("/img/b.jpg") + "</img>", "");  // <img></img> goes too
  expected = ReplaceAll(expected, Original("/img/c.jpg"), Served("/img/c.jpg"));
  EXPECT_EQ(Read(package), expected);
  // Protected pictures are uploaded like the others and count as successes; they are taken out of
  // the package afterwards. That is why three uploads and two removals appear in the same report.
  EXPECT_EQ(Count(log.Text(), "到图片空间成功"), 3u);
  // Each removal in the log, picture by picture.
  for (const char* p : {"/img/a.jpg", "/img/b.jpg"})
    EXPECT_EQ(Count(log.Text(), "参加图片保护（图片护盾或实拍保护），已从数据包中删除 " + Served(p) + "\r\n"), 1u);
  EXPECT_TRUE(state.workList.empty());
  const CompletionReport& r = host.reports.at(0);
  EXPECT_EQ(r.success, "上传成功： 3");
  EXPECT_EQ(r.counts, (std::vector<std::string>{"下载失败： 0", "删除受保护图片 2 张", "未能检查 0 张"}));
  EXPECT_EQ(r.advice, "参加“图片护盾”或“实拍保护”的图片已上传，但已从数据包中删除。");
  EXPECT_EQ(space.publishRequests(), 1);  // the item id once, for the three checks
  // Each picture has its own check, while the item id that all of them need is fetched once and
  // kept in the session.
  EXPECT_EQ(space.checkRequests(), 3);
  EXPECT_EQ(session.protectCheckItemId(), "520000000001");
  // Later uploads send the login's cookies and the publishing page's; the
  // check's and the uploads' own cookies never join them.
  EXPECT_NE(session.cookies().find("publish_ctx=1"), std::string::npos);
  EXPECT_EQ(session.cookies().find("chk_"), std::string::npos);
  EXPECT_EQ(session.cookies().find("upload_ctx"), std::string::npos);
}

// A check without a definite answer keeps the uploaded address, logs the
// reason and counts the picture as not checked.
TEST_F(UploadMode, AProtectCheckWithoutADefiniteAnswerKeepsThePicture) {
  int closed;
  {
    // The server is started only to obtain a port and is gone at the end of this block. A
    // connection to that port is then refused at once, which is what the "down" case needs.
    ImageSpaceServer gone;
    ASSERT_TRUE(gone.Start({}));
    closed = gone.port();
  }
  using Fault = ImageSpaceServer::CheckFault;
  struct Case { const char* name; Fault fault; bool down; const char* reason; } cases[] = {
      {"down", Fault::None, true, "cannot reach the item-publishing host: connection refused"},
      {"HTTP 500", Fault::ServerError, false, "the item-publishing host answered HTTP 500"},
      {"garbage", Fault::Garbage, false, "the answer could not be decoded"},
      {"hang", Fault::Hang, false, "cannot reach the item-publishing host: timed out"},
      {"login page", Fault::LoginPage, false, ""},
      {"empty", Fault::Empty, false, "the answer was empty"},
      {"busy", Fault::Busy, false, "the item-publishing host reported a failure: 系统繁忙，请稍后再试（SYSTEM_ERROR）"},
      {"no result", Fault::NoResult, false, "the answer holds no result of the image-protection module"},
      {"not JSON", Fault::NotJson, false, "the answer is not the check's result (no JSON object)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    space.SetCheckFault(c.fault);
    space.SetProtected(Name("/img/x.jpg"));  // a definite answer would remove it
    ImageSpaceHosts checkHosts = hosts;
    // Only the publishing host moves to the closed port. The upload still reaches the running
    // server, so the check is the one step that fails.
    if (c.down) checkHosts.item = "http://127.0.0.1:" + std::to_string(closed);
    OperationLog freshLog;
    TempDir own;
    const std::string text = "version 1.00\r\n\"t\"\t\"<img src=\"\"" + Original("/img/x.jpg") + "\"\">\"\r\n";
    const std::string p = own.Write("one.csv", text);
    RunState s;
    ChoosePackage(s, p);
    s.settings.failurePolicy = FailurePolicy::Keep;
    s.settings.uploadToImageSpace = true;
    s.settings.removeProtectedImages = true;
    LoadPackage(s, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), freshLog);
    auto f = MakeNetImageFetcher();
    // The short limit of 500ms ends the "hang" case with a timeout, while the upload itself keeps
    // its 60s.
    UploadSuccessHandler h(session, UploadModeOptions{checkHosts, 60s, 500ms, {}});
    UploadHost uh;
    RunController r(s, freshLog, uh, *f);
    r.SetUploadHandler(&h);
    ASSERT_TRUE(r.StartRun());
    r.WaitUntilEnded();
    EXPECT_EQ(Read(p), ReplaceAll(text, Original("/img/x.jpg"), Served("/img/x.jpg")));
    const CompletionReport& report = uh.reports.at(0);
    EXPECT_EQ(report.counts, (std::vector<std::string>{"下载失败： 0", "删除受保护图片 0 张", "未能检查 1 张"}));
    EXPECT_EQ(report.advice, "未能检查的图片保留了上传后的地址，请到图片空间核对它们是否受保护。");
    ASSERT_EQ(report.failures.size(), 1u);
    const FailedRow& row = report.failures[0];
    EXPECT_EQ(row.trouble, RowTrouble::Unchecked);
    // The report names the address the picture now has in the package, not the original, so that
    // the user can look it up in the image space.
    EXPECT_EQ(row.address, Served("/img/x.jpg"));
    EXPECT_EQ(row.noteEnglish.substr(0, std::string(c.reason).size()), c.reason);
    EXPECT_NE(freshLog.Text().find("未能检查是否受保护（" + row.note + "），已保留上传后的地址"), std::string::npos);
    EXPECT_TRUE(s.workList.empty());
  }
  space.SetCheckFault(Fault::None);
}

TEST_F(UploadMode, PauseHoldsAnUploadThatIsUnderWayAndResumeFinishesIt) {
  Load({"/img/a.jpg", "/img/b.jpg"});
  space.SetHangUploads(true);
  Start();
  // Both workers must be held by the server before the pause, otherwise the pause could fall
  // before an upload and the test would not cover one under way.
  space.WaitForUploadsWaiting(2);
  run->PauseResume();
  space.SetHangUploads(false);  // the answers are there, the run is paused
  // Gives the workers time to act on the answers just released. If the pause did not hold them,
  // the success lines would be in the log by the check below.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Count(log.Text(), "到图片空间成功"), 0u);
  EXPECT_TRUE(run->Active());
  run->PauseResume();
  run->WaitUntilEnded();
  // The pause and the resume together ask for one renewal of the login, not one for each call.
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
  // The server is still holding the upload here and is released only after the outcome has been
  // checked, so the stop has to cut the waiting upload short instead of waiting for its answer.
  // Yes saves the package; UploadResume answers No to leave it unsaved.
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

namespace morvane::imagespace {
namespace {

// The same bytes under two forms of one address and under a second address
// are uploaded once; an address between <img> and </img> is uploaded at its
// own width. Two workers meet the same bytes at once: one uploads, the
// other leaves its row to that upload's answer.
TEST_F(UploadMode, EachPictureIsUploadedOncePerWidth) {
  const std::string a = Original("/img/a.jpg"), other = Original("/redirect/img/a.jpg");
  // Written by hand because Load cannot produce the url(...) form. The four rows are the address
  // in src, the same address in url(...), the redirecting address, and the address between <img>
  // and </img>.
  packageText = "version 1.00\r\n\"t\"\t\"<img src=\"\"" + a + "\"\"><div style=\"\"background:url(" + a + ")\"\"></div>" +
                "<img src=\"\"" + other + "\"\"><img>" + a + "</img>\"\r\n";
  package = dir.Write("shop.csv", packageText);
  ChoosePackage(state, package);
  state.settings.failurePolicy = FailurePolicy::Keep;
  state.settings.uploadToImageSpace = true;
  LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
  ASSERT_EQ(state.workList.size(), 4u);
  // Keeps the first upload open long enough for the second worker to meet the same bytes while it
  // is still under way.
  space.SetUploadDelay(150ms);
  Move(2);
  const std::vector<ImageSpaceServer::Upload> uploads = space.uploads();
  // The first three rows share bytes and width 0 and need one upload; the fourth needs its own at
  // 620. So four rows succeed with two uploads, and the other two rows count as shared.
  ASSERT_EQ(uploads.size(), 2u);
  std::multiset<std::string> widths;
  for (const auto& u : uploads) widths.insert(u.maxWidth);
  EXPECT_EQ(widths, (std::multiset<std::string>{"0", "620"}));
  EXPECT_EQ(Read(package), ReplaceAll(ReplaceAll(packageText, other, Served("/img/a.jpg")), a, Served("/img/a.jpg")));
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].success, "上传成功： 4");
  EXPECT_EQ(host.reports[0].shared, 2);
  EXPECT_EQ(host.reports[0].reused, 0);
}

// Stops without saving after a few uploads, then runs again.
class UploadResume : public UploadMode {
 protected:
  // Uploads some of eight pictures, then stops without saving.
  void UploadSomeThenStop(bool removeProtected = false) {
    for (int i = 0; i < 8; ++i) paths.push_back("/img/r" + std::to_string(i) + ".jpg");
    Load(paths);
    state.settings.removeProtectedImages = removeProtected;
    // Slows each upload so that the stop comes while some of the eight pictures are still to be
    // done. The wait below guarantees at least three finished ones, the number the tests build on.
    space.SetUploadDelay(30ms);
    Start(2);
    EXPECT_TRUE(testing_support::WaitFor([&] { return state.counters.downloaded.load() >= 3; }));
    run->StopWith(Answer::No);
    EXPECT_EQ(Read(package), packageText);
    space.SetUploadDelay(0ms);
    // Without this wait a late upload could be recorded after RunAgainInto has taken its count,
    // and would pass for one of the second run's.
    space.WaitUntilUploadsAnswered();  // an upload the stop left behind is stored by now
  }
  // The second run, into `folder`: every address in the package is the
  // picture's in the image space. Returns how many uploads the first run made.
  size_t RunAgainInto(const std::string& folder) {
    const size_t first = space.uploads().size();
    // The second run logs in afresh, so the folder is what decides whether earlier uploads can be
    // used again. It must be confirmed before Move starts the workers.
    session.Confirm(space.Login(), folder, false, true);
    Move(2);
    // The run stopped without saving opened no report, so reports[0] is the second run's. The
    // tests of this class rely on that.
    EXPECT_EQ(host.reports.size(), 1u);
    std::string expected = packageText;
    for (const std::string& p : paths) expected = ReplaceAll(expected, Original(p), Served(p));
    EXPECT_EQ(Read(package), expected);
    return first;
  }
  size_t StopThenRunInto(const std::string& folder) {
    UploadSomeThenStop();
    return RunAgainInto(folder);
  }
  std::vector<std::string> paths;
};

TEST_F(UploadResume, TheNextRunIntoTheSameFolderReusesWhatWasUploaded) {
  const size_t first = StopThenRunInto("1001");
  const std::vector<ImageSpaceServer::Upload> uploads = space.uploads();
  std::map<std::string, int> perPicture;
  for (const auto& u : uploads) ++perPicture[u.picture];
  size_t twice = 0;
  // Adds one for each picture that was uploaded more than once, however often that was.
  for (const auto& [picture, n] : perPicture) twice += n > 1;
  // Each of the two workers can have one upload abandoned by the stop. Such a picture may be
  // stored without the run having noted its address, so the next run sends it again.
  EXPECT_LE(twice, 2u);  // at most the uploads in flight at the stop
  EXPECT_EQ(perPicture.size(), 8u);
  EXPECT_GE(first, 3u);
  EXPECT_GE(host.reports[0].reused, 3);
  EXPECT_NE(log.Text().find("已完成的图片 " + std::to_string(host.reports[0].reused) + " 张，本次跳过"), std::string::npos);
  // A picture that is reused costs one request to see that it is still there, and the others cost
  // none.
  EXPECT_EQ(space.pictureRequests(), host.reports[0].reused);  // each looked at once
}

// The image space emptied between the runs: what the journal holds answers
// 404, and every picture is uploaded again.
TEST_F(UploadResume, WhatTheImageSpaceNoLongerServesIsUploadedAgain) {
  UploadSomeThenStop();
  space.ForgetPictures();
  const size_t first = RunAgainInto("1001");
  // All eight are sent again, including those the first run had finished: with 4 uploads in the
  // first run the server ends up with 12.
  EXPECT_EQ(space.uploads().size(), first + 8);
  for (const std::string& p : paths) EXPECT_EQ(space.Stored(Name(p)), tools::PictureBytes(p)) << p;
  EXPECT_EQ(host.reports[0].reused, 0);
  EXPECT_GE(Count(log.Text(), "上次上传的图片已不在图片空间（图片不存在，HTTP 404），重新上传"), 3u);
}

// A look that cannot tell keeps the earlier address, says so, and does not
// count it as reused.
TEST_F(UploadResume, ALookThatCannotTellKeepsTheAddressAndSaysSo) {
  UploadSomeThenStop();
  space.ForgetPictures();
  // The forgotten pictures now answer HTTP 500 instead of 404. A 404 proves that a picture is gone
  // and leads to a new upload, whereas a 500 proves nothing, so the earlier address is kept.
  space.SetMissingPicture(ImageSpaceServer::MissingPicture::ServerError);
  const size_t first = RunAgainInto("1001");
  const CompletionReport& r = host.reports[0];
  EXPECT_EQ(r.reused, 0);
  size_t kept = 0;
  for (const FailedRow& f : r.failures) {
    EXPECT_EQ(f.trouble, RowTrouble::Unchecked);
    EXPECT_EQ(f.note, "未能确认上次上传的图片仍在图片空间：服务器返回 HTTP 500");
    ++kept;
  }
  EXPECT_GE(kept, 3u);
  EXPECT_EQ(state.counters.unchecked.load(), static_cast<long long>(kept));  // as the command line's exit code sees it
  // The other pictures are uploaded again (a request the transport sent a
  // second time on a fresh connection counts once).
  const std::vector<ImageSpaceServer::Upload> uploads = space.uploads();
  std::set<std::string> again;
  for (size_t i = first; i < uploads.size(); ++i) again.insert(uploads[i].picture);
  // Kept and newly uploaded pictures add up to the eight: with 3 kept, 5 different ones are sent
  // again. A set is used so that a repeated request does not count twice.
  EXPECT_EQ(again.size(), 8 - kept);
  EXPECT_EQ(Count(log.Text(), "，已沿用上次上传的地址 "), kept);
  space.SetMissingPicture(ImageSpaceServer::MissingPicture::NotFound);
}

// The first run found every picture protected; by the second none is, and
// the second run checks again instead of taking the first run's verdict.
TEST_F(UploadResume, AProtectVerdictHoldsOnlyForTheRunThatMadeIt) {
  for (int i = 0; i < 8; ++i) space.SetProtected(Name("/img/r" + std::to_string(i) + ".jpg"));
  // The setting stays in state, so the second run checks for protection as well.
  UploadSomeThenStop(true);
  const int checks = space.checkRequests();
  EXPECT_GE(checks, 3);
  // Had the first verdict been carried over, the second run would cut those addresses out and the
  // package comparison in RunAgainInto would fail.
  for (int i = 0; i < 8; ++i) space.SetProtected(Name("/img/r" + std::to_string(i) + ".jpg"), false);
  RunAgainInto("1001");
  EXPECT_EQ(host.reports[0].counts,
            (std::vector<std::string>{"下载失败： 0", "删除受保护图片 0 张", "未能检查 0 张", "沿用上次已上传的图片 " +
                                                                                  std::to_string(host.reports[0].reused) + " 张"}));
  // Eight new checks, one for each picture, so a reused upload is checked again just like a new
  // one.
  EXPECT_EQ(space.checkRequests(), checks + 8);
}

TEST_F(UploadResume, ARunIntoAnotherFolderUploadsEverything) {
  const size_t first = StopThenRunInto("1002");
  EXPECT_GE(first, 3u);
  std::set<std::string> intoOther;
  // Counts distinct pictures that arrived in the second folder. All eight must be there, although
  // at least three already lay in folder 1001, since an upload is reused only within its own
  // folder.
  for (const auto& u : space.uploads()) if (u.folderId == "1002") intoOther.insert(u.picture);
  EXPECT_EQ(intoOther.size(), 8u);
  EXPECT_EQ(host.reports[0].reused, 0);
}

}  // namespace
}  // namespace morvane::imagespace
