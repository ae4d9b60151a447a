// Runs killed at a random point and run again: how much the second run
// repeats. A local move of 2,000 pictures and an upload move of 500, each
// with 2 workers against the loopback servers of this process; the move is
// `morvane-cli` in a child process, killed with SIGKILL once a random share
// (20-80 %) of its transfers arrived, then run again to the end.
//   resume_bench --cli PATH --gen PATH [--rounds N] [--seed N]
// Goal: the second run's requests (downloads; uploads in upload mode) are
// at most the number of workers more than the pictures the first run had
// not requested before the kill.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "tools/imagespace_server.h"
#include "tools/picture_server.h"

namespace {

using morvane::tools::ImageSpaceServer;
using morvane::tools::PictureServer;

constexpr int kWorkers = 2;

pid_t Spawn(const std::vector<std::string>& args, const std::string& stateHome) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
  std::freopen("/dev/null", "w", stdout);
  std::freopen("/dev/null", "w", stderr);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

struct Options {
  std::string cli, gen, work;
  int rounds = 3;
  unsigned seed = 0;
};

// One kill and rerun; returns false when a move failed.
bool Round(const Options& o, bool upload, std::mt19937& random, int round, bool* goalMet) {
  PictureServer pictures;
  ImageSpaceServer space;
  std::string error;
  if (!pictures.Start({}, &error) || !space.Start({}, &error)) {
    std::cerr << "resume_bench: " << error << "\n";
    return false;
  }
  const std::string dir = o.work + "/" + (upload ? "upload-" : "local-") + std::to_string(round);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string package = dir + "/p.csv", state = dir + "/state", settings = dir + "/options.ini";
  const long pictureCount = upload ? 500 : 2000;
  if (Wait(Spawn({o.gen, "--out", package, "--items", std::to_string(pictureCount / 4), "--pictures",
                  std::to_string(pictureCount), "--base", pictures.base() + "/img/", "--seed", std::to_string(round)},
                 state)) != 0) {
    std::cerr << "resume_bench: gen_package failed\n";
    return false;
  }
  std::ofstream(settings, std::ios::binary) << "[IMAGESPACE]\r\nhost=" << space.base() << "\r\nitemHost=" << space.base()
                                            << "\r\n";
  const std::string login = space.Login();
  // As curl -c writes a login.
  std::ostringstream cookies;
  cookies << "# Netscape HTTP Cookie File\n";
  for (std::string rest = login; !rest.empty();) {
    const size_t end = rest.find("; ");
    const std::string pair = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end + 2);
    const size_t eq = pair.find('=');
    cookies << "127.0.0.1\tFALSE\t/\tFALSE\t0\t" << pair.substr(0, eq) << "\t" << pair.substr(eq + 1) << "\n";
  }
  std::ofstream(dir + "/cookies.txt", std::ios::binary) << cookies.str();
  std::vector<std::string> move = {o.cli, "move", package, "--settings", settings, "--workers", std::to_string(kWorkers)};
  if (upload) move.insert(move.end(), {"--upload", "--folder", "1001", "--cookies", dir + "/cookies.txt"});

  // A whole run first, on a copy, for the number of transfers a run makes.
  const std::string original = Read(package);
  auto transfers = [&] { return upload ? static_cast<long>(space.uploads().size()) : pictures.requests(); };
  long whole = 0;
  {
    std::ofstream(dir + "/whole.csv", std::ios::binary) << original;
    std::vector<std::string> copy = move;
    copy[2] = dir + "/whole.csv";
    const long before = transfers();
    if (Wait(Spawn(copy, state + "-whole")) != 0) {
      std::cerr << "resume_bench: the whole move failed\n";
      return false;
    }
    whole = transfers() - before;
  }
  const long killAt = std::uniform_int_distribution<long>(whole / 5, whole * 4 / 5)(random);
  const long base = transfers();
  std::map<std::string, long> downloadsBefore = pictures.requestsByPath();
  std::map<std::string, int> uploadsBefore;
  for (const auto& u : space.uploads()) ++uploadsBefore[u.picture + "\n" + u.maxWidth];

  const pid_t child = Spawn(move, state);
  while (transfers() - base < killAt) std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(child, SIGKILL);
  Wait(child);
  const long firstRun = transfers() - base;
  // The entries the killed run's journal holds: the pictures it finished.
  long journaled = 0;
  for (const auto& e : std::filesystem::directory_iterator(state + "/morvane/journal")) {
    if (e.path().extension() != ".sqlite") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* count = nullptr;
      const char* sql = upload ? "SELECT COUNT(DISTINCT digest || width) FROM uploaded" : "SELECT COUNT(*) FROM stored";
      if (sqlite3_prepare_v2(db, sql, -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW)
        journaled += sqlite3_column_int64(count, 0);
      sqlite3_finalize(count);
    }
    sqlite3_close(db);
  }
  if (Read(package) != original) {
    std::cerr << "resume_bench: the killed run changed the package\n";
    return false;
  }
  // What the killed run asked for: downloads by path, uploads by picture.
  std::set<std::string> askedBefore;
  if (upload) {
    std::map<std::string, int> now;
    for (const auto& u : space.uploads()) ++now[u.picture + "\n" + u.maxWidth];
    for (const auto& [picture, n] : now) if (n > uploadsBefore[picture]) askedBefore.insert(picture);
  } else {
    for (const auto& [path, n] : pictures.requestsByPath()) if (n > downloadsBefore[path]) askedBefore.insert(path);
  }
  const long rerunBase = transfers(), downloadBase = pictures.requests();
  const auto start = std::chrono::steady_clock::now();
  const int code = Wait(Spawn(move, state));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rerun = transfers() - rerunBase;
  // The pictures a whole run transfers, and those the killed run never asked for.
  const long notAsked = whole - static_cast<long>(askedBefore.size());
  const long repeated = rerun - notAsked;
  const std::string saved = Read(package);
  const size_t left = Count(saved, pictures.base() + "/img/");
  // Not done before the kill: no entry in the journal (in flight, or not
  // yet committed, or not begun).
  const long notDone = whole - journaled;
  std::printf("%s move, %ld pictures a whole run transfers; killed after %ld %s, %ld done (in its journal): the rerun "
              "(%.2f s, exit %d) made %ld = not done %+ld (goal <= +%d); %ld again of those the killed run had asked "
              "for; %zu original addresses left\n",
              upload ? "upload" : "local", whole, firstRun, upload ? "uploads" : "downloads", journaled, seconds, code,
              rerun, rerun - notDone, kWorkers, repeated, left);
  if (upload) std::printf("  the rerun's downloads: %ld\n", pictures.requests() - downloadBase);
  if (code != 0 || left != 0 || rerun - notDone > kWorkers) *goalMet = false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.work = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/morvane-bench/resume";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--cli") o.cli = value();
    else if (a == "--gen") o.gen = value();
    else if (a == "--rounds") o.rounds = std::atoi(value().c_str());
    else if (a == "--seed") o.seed = static_cast<unsigned>(std::atoi(value().c_str()));
    else {
      std::cerr << "usage: resume_bench --cli PATH --gen PATH [--rounds N] [--seed N]\n";
      return 2;
    }
  }
  if (o.cli.empty() || o.gen.empty()) {
    std::cerr << "usage: resume_bench --cli PATH --gen PATH [--rounds N] [--seed N]\n";
    return 2;
  }
  std::mt19937 random(o.seed ? o.seed : std::random_device{}());
  bool goalMet = true;
  for (int round = 1; round <= o.rounds; ++round) {
    if (!Round(o, false, random, round, &goalMet) || !Round(o, true, random, round, &goalMet)) return 1;
  }
  std::printf("resume: %s\n", goalMet ? "every rerun within the goal" : "a rerun repeated more than the goal allows");
  return goalMet ? 0 : 1;
}
