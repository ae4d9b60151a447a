// morvane-picture-server [--port N] [--latency-ms N]: serves generated
// pictures on 127.0.0.1 until it is interrupted.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tools/picture_server.h"

namespace {
// The handler only sets this flag; the main thread polls it and does the real shutdown outside
// signal context.
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  morvane::tools::PictureServer::Options options;
  options.port = 18080;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option without its value falls through to the usage message. "--port 0" picks a free
    // port, which the line printed at startup shows.
    if (a == "--port" && i + 1 < argc) options.port = static_cast<uint16_t>(std::atoi(argv[++i]));
    else if (a == "--latency-ms" && i + 1 < argc) options.latency = std::chrono::milliseconds(std::atoi(argv[++i]));
    else {
      std::cerr << "usage: morvane-picture-server [--port N] [--latency-ms N]\n";
      return 2;
    }
  }
  // Installed before Start, so a signal during startup still leads to an orderly stop.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  morvane::tools::PictureServer server;
  std::string error;
  if (!server.Start(options, &error)) {
    std::cerr << "morvane-picture-server: " << error << "\n";
    return 1;
  }
  // endl flushes, so a script reading through a pipe sees the address at once.
  std::cout << "serving pictures on " << server.base() << std::endl;
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Joins the connection threads, so the count printed next is final.
  server.Stop();
  std::cerr << "morvane-picture-server: " << server.requests() << " requests served\n";
  return 0;
}
