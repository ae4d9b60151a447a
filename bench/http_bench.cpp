// 1,000 GET requests for small pictures from one loopback host, two at a
// time, through ComHttpRequest (the image worker's download), compared with
// `curl --parallel --parallel-max 2` fetching the same list. Prints the ratio.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "net/requests.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::string picture(3000, '\0');
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 31);

  httplib::Server server;
  server.set_tcp_nodelay(true);  // headers and body leave in separate writes
  server.set_keep_alive_max_count(100000);
  server.Get(R"(/pic/(\d+)\.jpg)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(picture, "image/jpeg");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serverThread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/pic/" + std::to_string(i) + ".jpg");

  // Ours: two workers taking the next address, one connection pool for the run.
  morvane::net::ConnectionPool pool;
  std::atomic<int> next{0}, failed{0};
  auto ourStart = Clock::now();
  auto worker = [&] {
    morvane::net::ComHttpArgs args;
    args.net.pool = &pool;
    for (int i; (i = next++) < count;)
      if (morvane::net::ComHttpRequest(urls[i], args) != picture) ++failed;
    pool.ReleaseThisThread();
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  double ours = std::chrono::duration<double>(Clock::now() - ourStart).count();

  // curl, from a config file listing the same addresses.
  char configPath[] = "/tmp/morvane-bench-XXXXXX";
  int fd = mkstemp(configPath);
  {
    std::ofstream config(configPath);
    for (const std::string& url : urls) config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  std::string command = std::string("curl --silent --show-error --no-progress-meter --parallel --parallel-max 2 --config ") + configPath + " </dev/null";
  auto curlStart = Clock::now();
  int rc = std::system(command.c_str());
  double theirs = std::chrono::duration<double>(Clock::now() - curlStart).count();
  close(fd);
  unlink(configPath);

  server.stop();
  serverThread.join();

  std::printf("http_bench: %d GET requests of %zu bytes from 127.0.0.1, two at a time\n", count, picture.size());
  std::printf("  morvane ComHttpRequest, 2 workers: %.3f s (%d failed)\n", ours, failed.load());
  std::printf("  curl --parallel --parallel-max 2:  %.3f s (exit %d)\n", theirs, rc);
  std::printf("  ratio (morvane / curl): %.2f\n", theirs > 0 ? ours / theirs : 0.0);
  return failed == 0 && rc == 0 ? 0 : 1;
}
