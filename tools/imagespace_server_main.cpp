// morvane-imagespace-server: the loopback image-space server on 127.0.0.1
// until it is interrupted. See imagespace_server.h for what it answers.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tools/imagespace_server.h"

namespace {

volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

constexpr char kUsage[] =
    "usage: morvane-imagespace-server [--port N] [--user NAME] [--password TEXT]\n"
    "                                 [--folder ID=NAME]... [--upload-path SEGMENT]\n"
    "                                 [--protect PICTURE-NAME]... [--encoding gzip|deflate|identity]\n"
    "                                 [--expired] [--fail-first] [--upload-delay-ms N] [--hang-uploads]\n"
    "  Log in with: curl -c cookies.txt -d 'username=demo&password=demo' http://127.0.0.1:PORT/redaction/manager.htm\n";

}  // namespace

int main(int argc, char** argv) {
  using morvane::tools::ImageSpaceServer;
  ImageSpaceServer::Options options;
  options.port = 18081;
  options.keepRecords = false;
  std::vector<ImageSpaceServer::Folder> folders;
  std::vector<std::string> protect;
  ImageSpaceServer::Encoding encoding = ImageSpaceServer::Encoding::Gzip;
  bool expired = false, failFirst = false, hang = false;
  int delayMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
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
    else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!folders.empty()) options.folders = folders;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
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
  std::cout << "image space on " << server.base() << " (login " << options.user << ")" << std::endl;
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  return 0;
}
