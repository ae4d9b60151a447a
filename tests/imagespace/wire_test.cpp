// What the upload and the protect check put on the wire, byte for byte, and
// what they make of the answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "imagespace/protect.h"
#include "imagespace/upload.h"
#include "net/test_server.h"
#include "tools/imagespace_server.h"

namespace morvane::imagespace {
namespace {

using net::testing::RawServer;

ImageSpaceHosts HostsAt(const std::string& base) {
  ImageSpaceHosts h;
  h.imageSpace = base;
  h.item = base;
  h.referer1 = "http://static1.test";
  h.referer2 = "http://static2.test:8080";
  h.pictureHosts = "img.test";
  return h;
}

TEST(UploadImage, SendsTheUploadersRequestAndReadsTheAddress) {
  const std::string answer =
      R"({"success":true,"object":{"fullUrl":"https:\/\/img.test\/imgextra\/i1\/a.jpg","picDomainOption":"img"}})";
  RawServer server(net::testing::Always(RawServer::Response("200 OK", answer)));
  net::ConnectionPool pool;
  UploadContext context{HostsAt("http://127.0.0.1:" + std::to_string(server.port())), {}, std::chrono::seconds(60)};
  context.net.pool = &pool;
  const std::string picture = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(5000, 'p');
  const std::string port = std::to_string(server.port());
  const std::string body = BuildUploadBody(picture, "123", "false", "true", "620");
  auto expected = [&](const std::string& referer) {
    return "POST /redaction/redaction/json.json?cmd=json_file_upload&_input_charset=UTF-8&_output_charset=UTF-8"
           "&source=tadget HTTP/1.1\r\n"
           "Host: 127.0.0.1:" + port + "\r\n"
           "User-Agent:" + kUploadUserAgent + "\r\n"
           "content-type:flexpost/form-data;boundary=" + kUploadBoundary + "\r\n" + referer +
           "Cookie:cookie2=abc; _tb_token_=t1\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  for (int worker : {1, 2, 3}) {
    EXPECT_EQ(UploadImage(picture, "true", "123", "false", "cookie2=abc; _tb_token_=t1", "620", worker, context),
              "https://img.test/imgextra/i1/a.jpg");
  }
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], expected("Referer:http://static1.test/tps/i3/T1yENEFd8fXXXtxVjX.swf\r\n"));
  EXPECT_EQ(requests[1], expected("Referer:http://static2.test:8080/tps/i3/T1yENEFd8fXXXtxVjX.swf\r\n"));
  EXPECT_EQ(requests[2], expected(""));
  EXPECT_EQ(server.Connections(), 1);  // one connection for the uploads of a thread
}

TEST(UploadImage, FailuresGiveAnEmptyAddressAndTheirCause) {
  RawServer refusing(net::testing::Always(
      RawServer::Response("200 OK", R"({"success":false,"errorCode":"NOT_LOGIN","message":"\u8BF7\u5148\u767B\u5F55"})")));
  RawServer hanging([](const std::string&, RawServer::Writer& out) {
    while (out.Sleep(std::chrono::milliseconds(20))) {
    }
    return false;
  });
  net::ConnectionPool pool;
  auto upload = [&](const std::string& base, std::chrono::milliseconds limit) {
    UploadContext context{HostsAt(base), {}, limit};
    context.net.pool = &pool;
    EXPECT_EQ(UploadImage("jpeg", "false", "1", "false", "a=1", "0", 1, context), "");
    return UploadPicture("jpeg", "false", "1", "false", "a=1", "0", 1, context);
  };
  using Kind = UploadOutcome::Kind;
  EXPECT_EQ(upload(refusing.Url(""), std::chrono::seconds(60)).kind, Kind::LoginGone);
  const UploadOutcome late = upload(hanging.Url(""), std::chrono::milliseconds(200));  // the time limit
  EXPECT_EQ(late.kind, Kind::Unreachable);
  EXPECT_EQ(late.reasonEnglish, "cannot reach the image space: timed out");
  EXPECT_EQ(late.reason, "无法连接图片空间：超时");
  int closed;
  {
    RawServer gone(net::testing::Always(""));
    closed = gone.port();
  }
  const UploadOutcome down = upload("http://127.0.0.1:" + std::to_string(closed), std::chrono::seconds(60));
  EXPECT_EQ(down.kind, Kind::Unreachable);
  EXPECT_EQ(down.reasonEnglish, "cannot reach the image space: connection refused");
  // Plain http to a host that is not a loopback host: nothing is sent.
  EXPECT_EQ(upload("http://upload.example.test", std::chrono::seconds(60)).kind, Kind::Unreachable);
}

// An item host that answers the publishing page with an item id and the
// check with "pass" (or not), both gzip, and sets a cookie each.
RawServer::Handler ItemHost(std::string checkAnswer) {
  return [checkAnswer](const std::string& request, RawServer::Writer& out) {
    const bool publish = request.rfind("POST /auction/publish/publish.htm ", 0) == 0;
    const std::string text = publish ? "<a href=\"x?itemId=777&catId=1\">" : checkAnswer;
    return out.Send(RawServer::Response("200 OK", tools::Compress(text, 16 + MAX_WBITS),
                                        std::string("Content-Encoding: gzip\r\nSet-Cookie: ") +
                                            (publish ? "p=1" : "c=2") + "; path=/\r\n"));
  };
}

TEST(IsImageProtected, SendsThePublishingFormThenTheCheck) {
  RawServer server(ItemHost("{\"status\":\"passed\"}"));
  const std::string port = std::to_string(server.port());
  net::ConnectionPool pool;
  ProtectContext context{HostsAt(server.Url("")), {}};
  context.net.pool = &pool;
  ImageSpaceSession session;
  session.SetCookies("cookie2=abc; _tb_token_=t9; x = 1");

  EXPECT_FALSE(IsImageProtected("http://127.0.0.1/imgextra/pic1.jpg", session, context));
  EXPECT_EQ(session.protectCheckItemId(), "777");
  // The publishing page adds its cookie; the check's own is not the login's.
  const std::string withPage = "cookie2=abc; _tb_token_=t9; x = 1; p=1";
  EXPECT_EQ(session.cookies(), withPage);
  EXPECT_FALSE(IsImageProtected("http://127.0.0.1/imgextra/", session, context));
  EXPECT_EQ(session.cookies(), withPage);

  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);  // the item id is asked for once
  auto head = [&](const std::string& path, const std::string& cookies, size_t length) {
    // The item host's Host line goes where the HTTP library writes its own.
    return "POST " + path + " HTTP/1.1\r\n"
           "Host: 127.0.0.1:" + port + "\r\n"
           "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
           "Accept: application/json, text/javascript, */*; q=0.01\r\n"
           "Accept-Language: zh-CN\r\n"
           "Accept-Encoding: gzip, deflate\r\n"
           "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko\r\n"
           "Connection: Keep-Alive\r\n"
           "Referer: http://127.0.0.1:" + port + path + "\r\n"
           "Cookie: " + cookies + "\r\n"
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  std::string form = PublishFormTemplate();
  form.replace(form.find("{token}"), 7, "t9");
  EXPECT_EQ(requests[0], head("/auction/publish/publish.htm", "cookie2=abc; _tb_token_=t9; x = 1", form.size()) + form);
  const std::string check = "/auction/container/get_data.htm?_input_charset=utf-8&_output_charset=utf-8";
  const std::string body1 = "catId=50010850&module=imgProtect&itemId=777&pos=0&pic=pic1.jpg";
  EXPECT_EQ(requests[1], head(check, withPage, body1.size()) + body1);
  const std::string body2 = "catId=50010850&module=imgProtect&itemId=777&pos=0&pic=";
  EXPECT_EQ(requests[2], head(check, withPage, body2.size()) + body2);
}

// Only a definite answer removes a picture; a check that cannot be made
// leaves the question open, with the reason.
TEST(IsImageProtected, OnlyADefiniteAnswerRemovesThePicture) {
  net::ConnectionPool pool;
  auto check = [&](const std::string& base) {
    ProtectContext context{HostsAt(base), {}, std::chrono::milliseconds(300)};
    context.net.pool = &pool;
    ImageSpaceSession session;
    session.SetCookies("_tb_token_=t; a=1");
    const ProtectVerdict v = CheckImageProtection("http://h/a.jpg", session, context);
    EXPECT_EQ(IsImageProtected("http://h/a.jpg", session, context), v.kind == ProtectVerdict::Kind::Protected);
    return v;
  };
  RawServer blocked(ItemHost("{\"result\":{\"status\":\"blocked\"}}"));
  RawServer notGzip(net::testing::Always(RawServer::Response("200 OK", "pass", "Content-Encoding: gzip\r\n")));
  RawServer hanging([](const std::string&, RawServer::Writer& out) {
    while (out.Sleep(std::chrono::milliseconds(20))) {
    }
    return false;
  });
  int closed;
  {
    RawServer gone(net::testing::Always(""));
    closed = gone.port();
  }
  using Kind = ProtectVerdict::Kind;
  EXPECT_EQ(check(blocked.Url("")).kind, Kind::Protected);
  struct Case { std::string base, reason; } open[] = {
      {notGzip.Url(""), "the answer could not be decoded"},
      {hanging.Url(""), "cannot reach the item-publishing host: timed out"},
      {"http://127.0.0.1:" + std::to_string(closed), "cannot reach the item-publishing host: connection refused"},
      {"http://upload.example.test", "the item-publishing host http://upload.example.test is a plain http address"},
  };
  for (const auto& c : open) {
    SCOPED_TRACE(c.base);
    const ProtectVerdict v = check(c.base);
    EXPECT_EQ(v.kind, Kind::Unknown);
    EXPECT_EQ(v.reasonEnglish.substr(0, c.reason.size()), c.reason);
  }
}

TEST(IsImageProtected, EachEncodingOfTheLoopbackServer) {
  tools::ImageSpaceServer server;
  ASSERT_TRUE(server.Start({}));
  const std::string cookies = server.Login();
  net::ConnectionPool pool;
  ProtectContext context{HostsAt(server.base()), {}};
  context.net.pool = &pool;
  server.SetProtected("b.jpg");
  for (auto encoding : {tools::ImageSpaceServer::Encoding::Gzip, tools::ImageSpaceServer::Encoding::Deflate,
                        tools::ImageSpaceServer::Encoding::Identity}) {
    server.SetEncoding(encoding);
    ImageSpaceSession session;
    session.SetCookies(cookies);
    EXPECT_FALSE(IsImageProtected(server.base() + "/imgextra/a.jpg", session, context));
    EXPECT_TRUE(IsImageProtected(server.base() + "/imgextra/b.jpg", session, context));
    EXPECT_EQ(session.protectCheckItemId(), "520000000001");
  }
  EXPECT_EQ(server.publishRequests(), 3);
  EXPECT_EQ(server.checkRequests(), 6);
}

// The loopback item host sets a cookie of its own at every check: across a
// thousand checks by two workers the login's cookies stay as they were, and
// so does what every check sends.
TEST(CookieJar, TheLoginsCookiesStayTheLoginsAcrossAThousandChecks) {
  tools::ImageSpaceServer server;
  tools::ImageSpaceServer::Options options;
  options.keepRecords = false;
  ASSERT_TRUE(server.Start(options));
  const std::string login = server.Login();
  ImageSpaceSession session;
  session.SetCookies(login);
  session.StoreProtectCheckItemId("520000000001");
  ImageSpaceHosts hosts = HostsAt(server.base());
  std::atomic<int> passed{0};
  auto worker = [&](int n) {
    net::ConnectionPool pool;
    ProtectContext context{hosts, {}};
    context.net.pool = &pool;
    for (int i = 0; i < 500; ++i) {
      const std::string address = server.base() + "/imgextra/w" + std::to_string(n) + "p" + std::to_string(i) + ".jpg";
      if (CheckImageProtection(address, session, context).kind == ProtectVerdict::Kind::Passed) ++passed;
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  EXPECT_EQ(passed.load(), 1000);
  EXPECT_EQ(server.checkRequests(), 1000);
  EXPECT_EQ(session.cookies(), login);
}

// A held cookie that every check answer makes longer: replaced in place
// until the text would pass its limit; then the text stays, the check is
// open, and the run is to stop.
TEST(CookieJar, ACookieTextThatWouldGrowPastItsLimitStopsTheRun) {
  tools::ImageSpaceServer server;
  ASSERT_TRUE(server.Start({}));
  const std::string login = server.Login();
  ImageSpaceSession session;
  session.SetCookies(login);
  session.StoreProtectCheckItemId("520000000001");
  ASSERT_EQ(session.CookieLimit(), kMinCookieLimit);  // the login's text is short
  server.SetGrowingCookie(true);
  net::ConnectionPool pool;
  ProtectContext context{HostsAt(server.base()), {}};
  context.net.pool = &pool;
  ProtectVerdict v;
  int checks = 0;
  while (v.halt.empty() && checks < 20) {
    v = CheckImageProtection(server.base() + "/imgextra/a.jpg", session, context);
    ++checks;
    EXPECT_LE(session.cookies().size(), kMinCookieLimit);
  }
  EXPECT_EQ(checks, 8);  // t grows by 1 KB an answer
  EXPECT_EQ(v.kind, ProtectVerdict::Kind::Unknown);
  EXPECT_NE(v.halt.find("已停止处理"), std::string::npos);
  EXPECT_NE(v.reasonEnglish.find("past 8192 bytes"), std::string::npos);
  EXPECT_EQ(session.cookies().find("chk_"), std::string::npos);
  EXPECT_NE(session.cookies().find("cookie2="), std::string::npos);

  // The limit is twice a long login's own text.
  session.SetCookies(std::string(6000, 'a') + "=1");
  EXPECT_EQ(session.CookieLimit(), 2u * 6002u);
}

TEST(CookieJar, SameNameReplacesAndOnlyThePublishingPageAdds) {
  ImageSpaceSession session;
  session.SetCookies("a=1; b=2; a=3");
  struct Step { std::vector<std::pair<std::string, std::string>> cookies; bool mayAdd; std::string text; } steps[] = {
      {{{"c", "9"}}, false, "a=1; b=2; a=3"},           // a check adds nothing
      {{{"a", "5"}}, false, "a=5; b=2"},                // the later entry of the name goes
      {{{"b", "2"}}, false, "a=5; b=2"},
      {{{"c", "9"}, {"b", "7"}}, true, "a=5; b=7; c=9"},  // the publishing page adds
  };
  for (const auto& step : steps) {
    session.ApplyAnswerCookies(step.cookies, step.mayAdd);
    EXPECT_EQ(session.cookies(), step.text);
  }
}

// After a 4xx answer the server may send what the request's rest made of
// it; no later request reads that as its answer.
TEST(FourHundred, NoLaterRequestReadsWhatFollowsIt) {
  tools::ImageSpaceServer server;
  ASSERT_TRUE(server.Start({}));
  const std::string login = server.Login();
  ImageSpaceSession session;
  session.SetCookies(login);
  session.StoreProtectCheckItemId("520000000001");
  net::ConnectionPool pool;
  ProtectContext check{HostsAt(server.base()), {}};
  check.net.pool = &pool;
  server.AnswerBadRequests(1);
  EXPECT_EQ(CheckImageProtection(server.base() + "/imgextra/a.jpg", session, check).reasonEnglish,
            "the item-publishing host answered HTTP 400");
  EXPECT_EQ(CheckImageProtection(server.base() + "/imgextra/a.jpg", session, check).kind, ProtectVerdict::Kind::Passed);

  UploadContext upload{HostsAt(server.base()), {}, std::chrono::seconds(60)};
  upload.net.pool = &pool;
  server.AnswerBadRequests(1);
  const UploadOutcome refused = UploadPicture("jpeg bytes", "false", "1001", "false", login, "0", 1, upload);
  EXPECT_EQ(refused.reasonEnglish, "the image space answered HTTP 400: BAD_REQUEST");
  const UploadOutcome next = UploadPicture("jpeg bytes", "false", "1001", "false", login, "0", 1, upload);
  EXPECT_EQ(next.address, server.base() + "/imgextra/" + tools::ImageSpaceServer::PictureName("jpeg bytes"));
  EXPECT_EQ(server.badRequestsLeft(), 0);
}

// A look at an earlier upload: a picture's bytes mean it is there; 404, 410
// and the placeholder that it is gone; anything else leaves it open.
TEST(LookAtUploadedPicture, ThereGoneOrUnknown) {
  tools::ImageSpaceServer server;
  ASSERT_TRUE(server.Start({}));
  const std::string login = server.Login();
  net::ConnectionPool pool;
  UploadContext context{HostsAt(server.base()), {}, std::chrono::seconds(60)};
  context.net.pool = &pool;
  const std::string picture = "\xFF\xD8\xFF\xE0" + std::string(5000, 'j');
  const std::string address = UploadImage(picture, "false", "1001", "false", login, "0", 1, context);
  ASSERT_FALSE(address.empty());
  using Kind = PictureLook::Kind;
  EXPECT_EQ(LookAtUploadedPicture(address, context).kind, Kind::There);
  server.ForgetPictures();
  using Missing = tools::ImageSpaceServer::MissingPicture;
  struct Case { Missing answer; Kind kind; const char* reason; } cases[] = {
      {Missing::NotFound, Kind::Gone, "HTTP 404"},
      {Missing::Gone, Kind::Gone, "HTTP 410"},
      {Missing::Placeholder, Kind::Gone, "not found (failure page)"},
      {Missing::ServerError, Kind::Unknown, "HTTP 500"},
  };
  for (const auto& c : cases) {
    server.SetMissingPicture(c.answer);
    const PictureLook look = LookAtUploadedPicture(address, context);
    EXPECT_EQ(look.kind, c.kind) << c.reason;
    EXPECT_EQ(look.reasonEnglish, c.reason);
  }
  // Its first bytes, without the login's cookies, with the manager page as Referer.
  RawServer raw(net::testing::Always(RawServer::Response("206 Partial Content", picture.substr(0, kPictureLookBytes),
                                                         "Content-Type: image/jpeg\r\n")));
  EXPECT_EQ(LookAtUploadedPicture(raw.Url("/imgextra/a.jpg"), context).kind, Kind::There);
  const std::string request = raw.Requests().at(0);
  EXPECT_EQ(request.rfind("GET /imgextra/a.jpg HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nRange: bytes=0-1023\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nReferer: " + server.base() + "/redaction/manager.htm\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Cookie"), std::string::npos) << request;
  int closed;
  {
    tools::ImageSpaceServer gone;
    ASSERT_TRUE(gone.Start({}));
    closed = gone.port();
  }
  const PictureLook down = LookAtUploadedPicture("http://127.0.0.1:" + std::to_string(closed) + "/imgextra/a.jpg", context);
  EXPECT_EQ(down.kind, Kind::Unknown);
  EXPECT_EQ(down.reasonEnglish, "connection refused");
}

// The loopback image space answers uploads, which benchmarks send by the
// thousand, without its HTTP library's parsing; a request that arrives in
// pieces, or asks for "100 Continue", still goes the library's way. Both
// ways must store the picture and answer alike.
TEST(LoopbackImageSpace, AnUploadIsAnsweredAlikeWholeInPiecesAndWithExpect) {
  tools::ImageSpaceServer server;
  tools::ImageSpaceServer::Options options;
  options.keepRecords = false;  // as the benchmarks run it
  ASSERT_TRUE(server.Start(options));
  const std::string cookie = server.Login();
  const std::string target = "/redaction/redaction/json.json?cmd=json_file_upload&_input_charset=UTF-8"
                             "&_output_charset=UTF-8&source=tadget";

  // One connection: sends each piece after a pause, then reads the answers
  // of `count` requests (each with a Content-Length).
  auto exchange = [&](const std::vector<std::string>& pieces, int count) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    timeval limit{10, 0};  // a missing answer fails the test instead of holding it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (const std::string& piece : pieces) {
      EXPECT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::string in;
    std::vector<std::string> answers;
    char chunk[4096];
    while (static_cast<int>(answers.size()) < count) {
      const size_t head = in.find("\r\n\r\n");
      if (head != std::string::npos) {
        const size_t length = in.find("Content-Length: ");
        const size_t size = length < head ? std::stoul(in.substr(length + 16)) : 0;  // "100 Continue": a head alone
        if (in.size() >= head + 4 + size) {
          answers.push_back(in.substr(0, head + 4 + size));
          in.erase(0, head + 4 + size);
          continue;
        }
      }
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      in.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return answers;
  };
  auto request = [&](const std::string& picture, const std::string& extra) {
    const std::string body = BuildUploadBody(picture, "1001", "false", "false", "0");
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n" +
           "content-type:flexpost/form-data;boundary=" + kUploadBoundary + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  auto fileId = [](const std::string& answer) {
    const size_t at = answer.find("\"fileId\":\"");
    return at == std::string::npos ? std::string() : answer.substr(at + 10, answer.find('"', at + 10) - at - 10);
  };
  // The answer with its file id left out: the rest is the same for the same picture.
  auto alike = [&](std::string answer) {
    const std::string id = fileId(answer);
    if (!id.empty()) answer.replace(answer.find("\"fileId\":\"") + 10, id.size(), "N");
    return answer;
  };

  const std::string a(3000, 'a'), b = std::string("\r\n--x\r\n", 7) + std::string(70000, 'b');
  // Whole, two on one connection; the second picture larger than a receive.
  std::vector<std::string> whole = exchange({request(a, "") + request(b, "")}, 2);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0].substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(whole[0].find("\"success\":true"), std::string::npos) << whole[0];
  EXPECT_NE(whole[0].find("Content-Type: application/json;charset=UTF-8\r\n"), std::string::npos);
  EXPECT_NE(whole[1].find("\\/imgextra\\/" + tools::ImageSpaceServer::PictureName(b)), std::string::npos) << whole[1];
  EXPECT_EQ(server.Stored(tools::ImageSpaceServer::PictureName(a)), a);
  EXPECT_EQ(server.Stored(tools::ImageSpaceServer::PictureName(b)), b);

  // The head in pieces, and a request that asks for "100 Continue".
  const std::string split = request(a, "");
  std::vector<std::string> pieces = exchange({split.substr(0, 40), split.substr(40)}, 1);
  std::vector<std::string> expecting = exchange({request(a, "Expect: 100-continue\r\n")}, 2);
  ASSERT_EQ(pieces.size(), 1u);
  ASSERT_EQ(expecting.size(), 2u);
  EXPECT_EQ(expecting[0], "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(alike(pieces[0]), alike(whole[0]));
  EXPECT_EQ(alike(expecting[1]), alike(whole[0]));

  // Refusals: no login, and a body that is not the uploader's form.
  std::string noLogin = request(a, "");
  noLogin.replace(noLogin.find(cookie), cookie.size(), "cookie2=none");
  std::string garbled = request(a, "");
  garbled.replace(garbled.find("name=\"bizCode\""), 14, "name=\"bizCod_\"");
  std::vector<std::string> refused = exchange({noLogin + garbled + request(a, "Connection: close\r\n")}, 3);
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_NE(refused[0].find("NOT_LOGIN"), std::string::npos) << refused[0];
  EXPECT_EQ(refused[1].substr(0, 24), "HTTP/1.1 400 Bad Request") << refused[1];
  EXPECT_NE(refused[2].find("Connection: close\r\n"), std::string::npos) << refused[2];
  EXPECT_EQ(server.requests(), 7);
}

}  // namespace
}  // namespace morvane::imagespace
