// morvane-imagespace-server: the loopback image-space server on 127.0.0.1
// until it is interrupted. See imagespace_server.h for what it answers.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tools/imagespace_server.h"

namespace {

// The handler does nothing but store to this flag, since little else is allowed inside a signal
// handler. The loop at the end of main polls it and shuts the server down in ordinary code.
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

// Kept apart from the stop flag so that SIGUSR1 leaves the server running. It is a flag and not a
// counter: several signals that arrive between two polls empty the image space once.
volatile std::sig_atomic_t forget = 0;
void OnForget(int) { forget = 1; }

constexpr char kUsage[] =
    "usage: morvane-imagespace-server [--port N] [--user NAME] [--password TEXT]\n"
    "                                 [--folder ID=NAME]... [--folder-records JSON] [--upload-path SEGMENT]\n"
    "                                 [--protect PICTURE-NAME]... [--encoding gzip|deflate|identity]\n"
    "                                 [--expired] [--fail-first] [--upload-delay-ms N] [--hang-uploads]\n"
    "                                 [--check-fault busy|no-result|not-json|error|garbage|login-page|empty]\n"
    "                                 [--growing-cookie] [--bad-requests N] [--full-url TEXT]\n"
    "                                 [--missing 404|410|placeholder|500]\n"
    "  Log in with: curl -c cookies.txt -d 'username=demo&password=demo' http://127.0.0.1:PORT/redaction/manager.htm\n"
    "  SIGUSR1 empties the image space (its pictures then answer as --missing says).\n";

}  // namespace

// Options are gathered into locals first, so a bad command line ends with status 2 before any
// server exists. A failed Start gives 1, and a stop by signal gives 0.
int main(int argc, char** argv) {
  using morvane::tools::ImageSpaceServer;
  ImageSpaceServer::Options options;
  options.port = 18081;
  // Nothing here reads uploads() or itemRequests(), so keeping every request would only use up
  // memory for as long as the server runs.
  options.keepRecords = false;
  // Collected apart from options.folders so that the folders given replace the two defaults
  // instead of being added to them.
  std::vector<ImageSpaceServer::Folder> folders;
  std::vector<std::string> protect;
  ImageSpaceServer::Encoding encoding = ImageSpaceServer::Encoding::Gzip;
  bool expired = false, failFirst = false, hang = false, growingCookie = false;
  int delayMs = 0, badRequests = 0;
  std::string folderRecords, fullUrl;
  ImageSpaceServer::CheckFault checkFault = ImageSpaceServer::CheckFault::None;
  ImageSpaceServer::MissingPicture missing = ImageSpaceServer::MissingPicture::NotFound;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current option. Because i is captured by reference, the
    // increment also makes the loop skip that argument: with "--user ann" at positions 1 and 2, it
    // returns argv[2] and the loop goes on at 3. It may be called only once per option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") options.port = static_cast<uint16_t>(std::atoi(value().c_str()));
    else if (a == "--user") options.user = value();
    else if (a == "--password") options.password = value();
    else if (a == "--upload-path") options.uploadPath = value();
    else if (a == "--folder") {
      std::string f = value();
      size_t eq = f.find('=');
      // The split is at the first '=', so "1001=a=b" gives the id "1001" and the name "a=b". An
      // empty name ("1001=") is accepted, an empty id is not.
      if (eq == std::string::npos || eq == 0) {
        std::cerr << kUsage;
        return 2;
      }
      folders.push_back({f.substr(0, eq), f.substr(eq + 1)});
    } else if (a == "--protect") protect.push_back(value());
    else if (a == "--encoding") {
      std::string e = value();
      if (e == "gzip") encoding = ImageSpaceServer::Encoding::Gzip;
      else if (e == "deflate") encoding = ImageSpaceServer::Encoding::Deflate;
      else if (e == "identity") encoding = ImageSpaceServer::Encoding::Identity;
      else {
        std::cerr << kUsage;
        return 2;
      }
    } else if (a == "--expired") expired = true;
    else if (a == "--fail-first") failFirst = true;
    else if (a == "--hang-uploads") hang = true;
    else if (a == "--upload-delay-ms") delayMs = std::atoi(value().c_str());
    else if (a == "--folder-records") folderRecords = value();
    else if (a == "--growing-cookie") growingCookie = true;
    else if (a == "--bad-requests") badRequests = std::atoi(value().c_str());
    else if (a == "--full-url") fullUrl = value();
    else if (a == "--check-fault") {
      using F = ImageSpaceServer::CheckFault;
      const std::string f = value();
      if (f == "busy") checkFault = F::Busy;
      else if (f == "no-result") checkFault = F::NoResult;
      else if (f == "not-json") checkFault = F::NotJson;
      else if (f == "error") checkFault = F::ServerError;
      else if (f == "garbage") checkFault = F::Garbage;
      else if (f == "login-page") checkFault = F::LoginPage;
      else if (f == "empty") checkFault = F::Empty;
      else {
        std::cerr << kUsage;
        return 2;
      }
    } else if (a == "--missing") {
      using M = ImageSpaceServer::MissingPicture;
      const std::string m = value();
      if (m == "404") missing = M::NotFound;
      else if (m == "410") missing = M::Gone;
      else if (m == "placeholder") missing = M::Placeholder;
      else if (m == "500") missing = M::ServerError;
      else {
        std::cerr << kUsage;
        return 2;
      }
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!folders.empty()) options.folders = folders;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Without this, writing to a socket whose client has gone away could raise SIGPIPE, whose
  // default action ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  ImageSpaceServer server;
  std::string error;
  if (!server.Start(options, &error)) {
    std::cerr << "morvane-imagespace-server: " << error << "\n";
    return 1;
  }
  for (const std::string& name : protect) server.SetProtected(name);
  server.SetEncoding(encoding);
  server.SetExpired(expired);
  server.SetFailEveryFirstUpload(failFirst);
  server.SetHangUploads(hang);
  server.SetUploadDelay(std::chrono::milliseconds(delayMs));
  server.SetFolderRecords(folderRecords);
  server.SetGrowingCookie(growingCookie);
  server.AnswerBadRequests(badRequests);
  server.SetFullUrl(fullUrl);
  server.SetCheckFault(checkFault);
  server.SetMissingPicture(missing);
  std::signal(SIGUSR1, OnForget);
  // Printed after the switches are set and SIGUSR1 has its handler, so a script can wait for this
  // line before it sends requests or signals. std::endl flushes it even into a pipe.
  std::cout << "image space on " << server.base() << " (login " << options.user << ")" << std::endl;
  while (!stop) {
    if (forget) {
      // Cleared before the work: a SIGUSR1 that arrives while the pictures are being dropped sets
      // the flag again and gets its own pass.
      forget = 0;
      server.ForgetPictures();
      std::cout << "image space emptied" << std::endl;
    }
    // Bounds the reaction to a signal to roughly 50 ms without a busy loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  server.Stop();
  return 0;
}
