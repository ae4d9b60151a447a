// Pause, stop, connection reuse and the body pieces of the transport.
#include <gtest/gtest.h>

#include <future>

#include "net/requests.h"
#include "net/test_server.h"
#include "net/transport.h"

namespace morvane::net {
namespace {

using testing::RawServer;
using namespace std::chrono_literals;

// Headers and the first half of the body, then the rest in small pieces
// until the whole body has gone or the server stops.
RawServer::Handler SlowBody(std::string body, size_t firstPart, std::chrono::milliseconds gap,
                            std::atomic<bool>* firstPartSent = nullptr, std::atomic<bool>* goOn = nullptr) {
  return [=](const std::string&, RawServer::Writer& out) {
    out.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    out.Send(body.substr(0, firstPart));
    if (firstPartSent) *firstPartSent = true;
    while (goOn && !*goOn)
      if (!out.Sleep(5ms)) return false;
    for (size_t i = firstPart; i < body.size(); i += 10) {
      if (!out.Sleep(gap)) return false;
      if (!out.Send(body.substr(i, 10))) return false;
    }
    return true;
  };
}

TEST(TransferControl, AStopEndsATransferInTheMiddleOfASlowBodyPromptly) {
  RawServer server(SlowBody(std::string(100000, 'b'), 1000, 100ms));
  TransferControl control;
  ComHttpArgs args;
  args.net.control = &control;
  auto result = std::async(std::launch::async, [&] { return ComHttpRequest(server.Url("/slow"), args); });
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(result.wait_for(0ms), std::future_status::timeout);
  auto stopAt = std::chrono::steady_clock::now();
  control.RequestStop();
  EXPECT_EQ(result.get(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s);
  // A stopped control fails new transfers at once, until a reset.
  TimedInetArgs again;
  again.net = args.net;
  EXPECT_EQ(TimedInetRequest(server.Url("/slow"), again), "");
}

TEST(TransferControl, APauseHoldsATransferAndResumeCompletesIt) {
  std::atomic<bool> firstPartSent{false}, goOn{false};
  std::string body(2000, 'p');
  RawServer server(SlowBody(body, 1000, 1ms, &firstPartSent, &goOn));
  TransferControl control;
  TimedInetArgs args;
  args.timeLimit = 400ms;  // pauses do not count against the limit
  args.net.control = &control;
  auto result = std::async(std::launch::async, [&] { return TimedInetRequest(server.Url("/p"), args); });
  while (!firstPartSent) std::this_thread::sleep_for(5ms);
  control.Pause();
  goOn = true;
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout);
  control.Resume();
  EXPECT_EQ(result.get(), body);
  // A stop also ends a paused transfer.
  control.Pause();
  auto held = std::async(std::launch::async, [&] { return TimedInetRequest(server.Url("/p"), args); });
  std::this_thread::sleep_for(200ms);
  control.RequestStop();
  EXPECT_EQ(held.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(held.get(), "");
}

TEST(ConnectionPool, RequestsOfOneRunReuseConnections) {
  RawServer server(testing::Always(RawServer::Response("200 OK", "img")));
  ConnectionPool pool;
  ComHttpArgs args;
  args.net.pool = &pool;
  auto worker = [&] {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ComHttpRequest(server.Url("/" + std::to_string(i) + ".jpg"), args), "img");
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(server.Requests().size(), 20u);
  EXPECT_EQ(server.Connections(), 2);  // one per worker thread
}

TEST(Transport, SendsTheBodyInPiecesOfTheRemainderThen2048) {
  RawServer server(testing::Always(RawServer::Response("200 OK", "")));
  struct Case {
    size_t size;
    std::vector<std::int64_t> sent;
  };
  const Case cases[] = {{5000, {904, 2952, 5000}}, {4096, {2048, 4096}}, {2048, {2048}}, {100, {100}}};
  for (const Case& c : cases) {
    std::string body(c.size, 'u');
    std::vector<std::int64_t> sent;
    HttpRequest r;
    r.method = "POST";
    r.url = server.Url("/up");
    r.body = body;
    r.bodyInPieces = true;
    r.onBodySent = [&sent](std::int64_t n) { sent.push_back(n); };
    HttpResponse response = PerformRequest(r);
    EXPECT_TRUE(response.ok) << response.error;
    EXPECT_EQ(sent, c.sent) << c.size;
    EXPECT_EQ(server.Requests().back().substr(server.Requests().back().size() - c.size), body);
  }
}

// Answers with the request's path as the body; "/late" after half a second,
// "/later" after 900 ms.
RawServer::Handler EchoPath() {
  return [](const std::string& request, RawServer::Writer& out) {
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    if (path == "/late" && !out.Sleep(500ms)) return false;
    if (path == "/later" && !out.Sleep(900ms)) return false;
    return out.Send(RawServer::Response("200 OK", path));
  };
}

HttpRequest Get(const RawServer& server, const std::string& path, ConnectionPool& pool) {
  HttpRequest r;
  r.url = server.Url(path);
  r.limits.idle = 100ms;
  r.net.pool = &pool;
  return r;
}

TEST(StartedRequest, GoesOutAtOnceAndItsAnswerWaitsUntilFinish) {
  RawServer server(EchoPath());
  ConnectionPool pool;
  ASSERT_TRUE(PerformRequest(Get(server, "/open", pool)).ok);
  // On a connection that is ready the request leaves at once; the time until
  // Finish (longer than the idle limit) is not held against it.
  StartedRequest started(Get(server, "/a", pool));
  for (int i = 0; i < 200 && server.Requests().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server.Requests().size(), 2u);
  std::this_thread::sleep_for(300ms);
  HttpResponse a = started.Finish();
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.body, "/a");
  // An answer that comes after the wait: only the time after Finish counts
  // against the idle limit.
  HttpRequest lateRequest = Get(server, "/late", pool);
  lateRequest.limits.idle = 400ms;
  StartedRequest late(lateRequest);
  std::this_thread::sleep_for(300ms);
  HttpResponse lateAnswer = late.Finish();
  EXPECT_TRUE(lateAnswer.ok) << lateAnswer.error;
  // The total limit likewise counts from Finish, once: 300 ms after a wait
  // of 400 ms pass before the answer, 900 ms after the request.
  HttpRequest laterRequest = Get(server, "/later", pool);
  laterRequest.limits.idle = 0ms;
  laterRequest.limits.total = 300ms;
  StartedRequest later(laterRequest);
  std::this_thread::sleep_for(400ms);
  HttpResponse laterAnswer = later.Finish();
  EXPECT_FALSE(laterAnswer.ok);
  EXPECT_EQ(laterAnswer.failure, TransferFailure::TimedOut);
  // Other requests of the thread meanwhile, and a started one dropped: each
  // answer reaches its own request.
  {
    StartedRequest dropped(Get(server, "/dropped", pool));
  }
  StartedRequest b(Get(server, "/b", pool));
  EXPECT_EQ(PerformRequest(Get(server, "/c", pool)).body, "/c");
  EXPECT_EQ(TimedInetRequest(server.Url("/d"), {.net = {.pool = &pool}}), "/d");
  EXPECT_EQ(b.Finish().body, "/b");
  EXPECT_EQ(PerformRequest(Get(server, "/e", pool)).body, "/e");
  // A stop ends a started request without asking again.
  TransferControl control;
  HttpRequest stoppedRequest = Get(server, "/stopped", pool);
  stoppedRequest.net.control = &control;
  StartedRequest stopped(stoppedRequest);
  control.RequestStop();
  HttpResponse s = stopped.Finish();
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.failure, TransferFailure::Stopped);
  EXPECT_LE(server.Requests().size(), 10u);
}

TEST(StartedRequest, AnAnswerCutOffAfterALongWaitIsAskedForOnceMore) {
  std::atomic<int> asked{0};
  RawServer server([&](const std::string&, RawServer::Writer& out) {
    if (++asked > 2) return out.Send(RawServer::Response("200 OK", "whole"));
    out.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut");
    return false;  // the connection closes
  });
  ConnectionPool pool;
  StartedRequest quick(Get(server, "/p", pool));
  HttpResponse cut = quick.Finish();
  EXPECT_EQ(cut.failure, TransferFailure::Reset);
  EXPECT_EQ(asked, 1);
  StartedRequest held(Get(server, "/p", pool));
  std::this_thread::sleep_for(1100ms);
  HttpResponse answer = held.Finish();
  EXPECT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.body, "whole");
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace morvane::net
