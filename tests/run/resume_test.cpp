// Runs after an interrupted one: a killed process, a stop without saving.
// What the journal recorded is reused when it is still whole, and only the
// pictures that were in flight are fetched again.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "package/load.h"
#include "run/image_type.h"
#include "run/journal.h"
#include "run/net_fetcher.h"
#include "run/run_control.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/scoped_env.h"
#include "support/quiet_host.h"
#include "support/temp_dir.h"
#include "tools/picture_server.h"
#include "util/codepage.h"
#include "util/text.h"

namespace morvane {
namespace {

using testing_support::ChildProcess;
using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WaitFor;
using namespace std::chrono_literals;

using testing_support::QuietHost;

// Runs happen either in a child process, which can be killed, or in this one through RunHere. Both
// keep their journal under the temporary state folder, so one run can find what an earlier one
// recorded.
class Resume : public ::testing::Test {
 protected:
  void SetUp() override {
    // The small delay per answer leaves time to interrupt a run before all its pictures are done.
    ASSERT_TRUE(server.Start({.port = 0, .latency = 5ms}));
    settings = dir.Write("options.ini", "");
  }
  // A package of `count` pictures /img/pN.jpg.
  void MakePackage(int count) {
    // Paths are added and never cleared, so call this once per test. The original text is kept to
    // show later that an interrupted run left the package alone.
    std::string d;
    for (int i = 0; i < count; ++i) {
      paths.push_back("/img/p" + std::to_string(i) + ".jpg");
      d += "<p>text</p><img src=\"\"" + server.base() + paths.back() + "\"\">";
    }
    packageText = "version 1.00\r\n\"t\"\t\"" + d + "\"\r\n";
    package = dir.Write("shop.csv", packageText);
    // Needed even where only the command line program runs: Moved takes the picture folder from
    // this state.
    ChoosePackage(state, package);
  }
  std::string LocalName(const std::string& path) { return FileStem(server.base() + path) + ".jpg"; }
  // The package as an uninterrupted run writes it.
  std::string Moved() {
    std::string text = packageText;
    // No address is the beginning of another, as p1.jpg and p10.jpg differ before the extension,
    // so replacing them one by one cannot damage a later one.
    for (const std::string& p : paths) text = ReplaceAll(text, server.base() + p, "FILE://" + Utf8ToGbk(state.imageFolder) + "/" + LocalName(p));
    return text;
  }
  std::vector<std::string> MoveArgs() {
    return {"move", package, "--settings", settings, "--patterns", MORVANE_PATTERNS_FILE, "--workers", "2"};
  }
  size_t JournalFiles() {
    size_t n = 0;
    std::error_code ec;
    // With an error code a folder that does not exist yet counts as no files and does not throw.
    // The -wal and -shm files beside a journal have other extensions and are not counted.
    for (const auto& e : std::filesystem::directory_iterator(state_.path() + "morvane/journal", ec))
      n += e.path().extension() == ".sqlite";
    return n;
  }
  // Loads the package and runs it in this process until `stopAfter`
  // pictures are done, then stops without saving (0: to the end).
  void RunHere(long long stopAfter, bool ignoreJournal = false) {
    state.settings.failurePolicy = FailurePolicy::Keep;
    state.settings.ignoreJournal = ignoreJournal;
    // A second call in the same test skips the load and goes on with the state the stopped run
    // left.
    if (!state.packageLoaded) LoadPackage(state, ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, nullptr), log);
    // This destroys the previous fetcher while the previous controller still refers to it, so the
    // run before must have ended. The wait at the end of this method sees to that.
    fetcher = MakeNetImageFetcher();
    controller = std::make_unique<RunController>(state, log, host, *fetcher);
    ASSERT_TRUE(controller->StartRun());
    if (stopAfter > 0) {
      // More pictures may finish between this check and the stop, so callers can rely on at least
      // this many, not on the exact number.
      ASSERT_TRUE(WaitFor([&] { return state.counters.downloaded.load() >= stopAfter; }));
      controller->StopWith(Answer::No);
    }
    controller->WaitUntilEnded();
  }

  tools::PictureServer server;
  TempDir dir, state_;
  // Must stay after state_, whose path it takes when it is constructed.
  testing_support::ScopedEnv stateHome{"XDG_STATE_HOME", state_.path()};
  std::string settings, package, packageText;
  std::vector<std::string> paths;
  RunState state;
  OperationLog log;
  QuietHost host;
  std::unique_ptr<ImageFetcher> fetcher;
  std::unique_ptr<RunController> controller;
};

TEST_F(Resume, AKilledMoveRepeatsOnlyThePicturesInFlight) {
  MakePackage(120);
  {
    ChildProcess child(MORVANE_CLI_PROGRAM, MoveArgs(), {"XDG_STATE_HOME=" + state_.path()});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(WaitFor([&] { return server.requests() >= 50; }));
    child.Kill();
  }
  // The server outlives the killed child, so its counts up to here belong to the first run and any
  // increase to the second.
  const std::map<std::string, long> first = server.requestsByPath();
  ASSERT_LT(first.size(), paths.size());  // killed before the end
  EXPECT_EQ(ReadAll(package), packageText);

  testing_support::CliRun again = testing_support::Cli(MoveArgs());
  ASSERT_EQ(again.code, 0) << again.err;
  const std::map<std::string, long> all = server.requestsByPath();
  size_t repeated = 0, rerun = 0;
  for (const std::string& p : paths) {
    // A picture the first run never asked for has no entry, and at() would throw.
    const long before = first.count(p) ? first.at(p) : 0;
    const long now = all.count(p) ? all.at(p) : 0;
    EXPECT_LE(now - before, 1) << p;
    // Example: with 50 pictures asked for before the kill and 2 of them in flight, the second run
    // fetches the 70 others and those 2. Then rerun is 72, repeated is 2 and reused is 120 - 72 =
    // 48.
    if (now > before) ++rerun;
    if (now > before && before > 0) ++repeated;
  }
  // In flight when the run was killed: one picture per worker, and an
  // entry the journal had not committed yet.
  EXPECT_LE(repeated, 3u);
  const size_t reused = paths.size() - rerun;
  // At least 50 requests less the 3 that may be repeated leaves about 47; 40 allows some slack.
  EXPECT_GE(reused, 40u);
  EXPECT_NE(again.err.find("已完成的图片 " + std::to_string(reused) + " 张，本次跳过"), std::string::npos) << again.err;
  EXPECT_NE(again.out.find("沿用上次已下载的图片 " + std::to_string(reused) + " 张"), std::string::npos) << again.out;
  EXPECT_EQ(ReadAll(package), Moved());
  EXPECT_EQ(JournalFiles(), 0u);  // cleared once the package was saved
}

TEST_F(Resume, AStoredPictureThatChangedIsFetchedAgain) {
  MakePackage(16);
  RunHere(8);
  EXPECT_EQ(ReadAll(package), packageText);
  ASSERT_EQ(JournalFiles(), 1u);
  // The files on disk tell which pictures were finished, since the stop may have let through more
  // than eight.
  std::vector<std::string> stored;
  for (const std::string& p : paths) {
    if (std::filesystem::exists(state.imageFolder + "/" + LocalName(p))) stored.push_back(p);
  }
  ASSERT_GE(stored.size(), 8u);
  // Cut short, emptied, replaced by other bytes of the same size, removed.
  const std::string bytes = tools::PictureBytes(stored[2]);
  auto file = [&](size_t i) { return state.imageFolder + "/" + LocalName(stored[i]); };
  std::filesystem::resize_file(file(0), 10);
  // Flipping one bit in the middle keeps the size the same, so only a comparison of the content
  // can notice this change.
  std::filesystem::resize_file(file(1), 0);
  { std::string other = bytes; other[other.size() / 2] ^= 1; std::ofstream(file(2), std::ios::binary | std::ios::trunc) << other; }
  std::filesystem::remove(file(3));

  const std::map<std::string, long> first = server.requestsByPath();
  RunHere(0);
  const std::map<std::string, long> all = server.requestsByPath();
  for (size_t i = 0; i < stored.size(); ++i) {
    // The four damaged pictures cost one request each and the untouched ones none.
    EXPECT_EQ(all.at(stored[i]) - first.at(stored[i]), i < 4 ? 1 : 0) << stored[i];
  }
  // Two runs but one report: the stop without saving made none.
  ASSERT_EQ(host.reports.size(), 1u);
  // With 9 stored pictures, 5 are reused. The success line still says 16, because reused pictures
  // count as successes.
  EXPECT_EQ(host.reports[0].reused, static_cast<long long>(stored.size()) - 4);
  EXPECT_EQ(host.reports[0].success, "成功下载： 16");
  EXPECT_EQ(ReadAll(package), Moved());
  for (const std::string& p : paths) EXPECT_EQ(ReadAll(state.imageFolder + "/" + LocalName(p)), tools::PictureBytes(p)) << p;
  EXPECT_EQ(JournalFiles(), 0u);
}

TEST_F(Resume, EveryPictureAgainWhenTheJournalIsToBeIgnored) {
  MakePackage(10);
  RunHere(5);
  const std::map<std::string, long> first = server.requestsByPath();
  RunHere(0, true);
  const std::map<std::string, long> all = server.requestsByPath();
  // Exactly one more request for every picture, whether or not the first run had already stored
  // it.
  for (const std::string& p : paths) EXPECT_EQ(all.at(p) - (first.count(p) ? first.at(p) : 0), 1) << p;
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].reused, 0);
  EXPECT_EQ(log.Text().find("本次跳过"), std::string::npos);
  EXPECT_EQ(ReadAll(package), Moved());
}

TEST_F(Resume, ARunGoesOnWithoutAJournalThatIsLocked) {
  MakePackage(6);
  RunHere(3);
  // Another program holds the journal.
  std::string path;
  for (const auto& e : std::filesystem::directory_iterator(state_.path() + "morvane/journal"))
    if (e.path().extension() == ".sqlite") path = e.path().string();
  ASSERT_FALSE(path.empty());
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  // WHERE 0 matches no row, so the entries stay as they are. The transaction is left open, which
  // holds the lock through the whole run until the connection is closed.
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM stored WHERE 0;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  RunHere(0);
  sqlite3_close(holder);
  EXPECT_NE(log.Text().find("断点记录被其他程序占用"), std::string::npos) << log.Text();
  ASSERT_EQ(host.reports.size(), 1u);
  // The pictures of the first run are fetched again, since their entries cannot be read; the run
  // still completes all six and saves the package.
  EXPECT_EQ(host.reports[0].reused, 0);
  EXPECT_EQ(host.reports[0].success, "成功下载： 6");
  EXPECT_EQ(ReadAll(package), Moved());
}

}  // namespace
}  // namespace morvane
