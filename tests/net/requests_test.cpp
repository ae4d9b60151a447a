// What each request routine puts on the wire, and what it hands back.
#include "net/requests.h"

#include <gtest/gtest.h>

#include "net/cookie_store.h"
#include "net/test_server.h"

namespace morvane::net {
namespace {

using testing::RawServer;

std::string Port(const RawServer& s) { return std::to_string(s.port()); }

// Ends with its line break so that it can be spliced between other header lines in the expected
// requests.
const std::string kAccept = std::string("Accept: ") + kImageAccept + "\r\n";

TEST(ComHttpRequest, SendsTheImageRequestHeadersInOrder) {
  RawServer server(testing::Always(RawServer::Response("200 OK", "PICTURE")));
  // Capitals in the scheme and host show what is folded: Host goes out as localhost, while the
  // path, the query and the Referer, which defaults to the address itself, keep their spelling.
  std::string url = "HTTP://LocalHost:" + Port(server) + "/Pic/A.JPG?Size=Big";
  EXPECT_EQ(ComHttpRequest(url), "PICTURE");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /Pic/A.JPG?Size=Big HTTP/1.1\r\n"
            "Host: localhost:" + Port(server) + "\r\n"
            "User-Agent: Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)\r\n"
            "Referer: " + url + "\r\n" + kAccept +
            "Accept-Language: zh-cn\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "\r\n");
}

TEST(ComHttpRequest, PostsWithCookiesAndAppendsResponseCookies) {
  RawServer server(testing::Always(
      RawServer::Response("200 OK", "ok", "Set-Cookie: b=2; path=/\r\nSet-Cookie: c=; path=/\r\n")));
  ComHttpArgs args;
  args.method = "POST";
  args.body = "x=1&y=2";
  // The value is cut at its first line break, so only s=9 reaches the wire.
  args.cookies = "s=9\r\nX-Injected: 1";
  args.referrer = "http://shop.test/page";
  std::string cookies = "a=1";
  args.responseCookies = &cookies;
  EXPECT_EQ(ComHttpRequest(server.Url("/post"), args), "ok");
  // Appended to the caller's a=1; c= has no value and is left out.
  EXPECT_EQ(cookies, "a=1; b=2");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "POST /post HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + Port(server) + "\r\n"
            "User-Agent: Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)\r\n"
            "Referer: http://shop.test/page\r\n" + kAccept +
            "Accept-Language: zh-cn\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Cookie: s=9\r\n"
            "Content-Length: 7\r\n"
            "\r\n"
            "x=1&y=2");
}

TEST(TimedInetRequest, SendsItsHeadersAfterTheCallersAndHandsBackTheWholeBlock) {
  std::string manyHeaders;
  // Each line takes 54 or 55 bytes, 5,490 in all, enough to carry the block past the 5,000 bytes
  // checked below.
  for (int i = 0; i < 100; ++i) manyHeaders += "X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n";
  RawServer server(testing::Always(RawServer::Response(
      "200 OK", "body", manyHeaders + "Set-Cookie: t=1; path=/\r\nSet-Cookie: u=; path=/\r\n")));
  TimedInetArgs args;
  // The lower-case accept line takes the place of the default Accept, so kAccept is absent from
  // the expected request; X-Extra is passed on as it is.
  args.headers = "accept: text/html\r\nX-Extra: 1\r\n";
  args.cookies = " k=v ";
  std::string headers, cookies = "old=1";
  args.responseHeaders = &headers;
  args.responseCookies = &cookies;
  std::string url = "http://LOCALHOST:" + Port(server) + "/Path/X.png?Q=Up";
  EXPECT_EQ(TimedInetRequest(url, args), "body");
  EXPECT_GT(headers.size(), 5000u);  // read whole
  EXPECT_EQ(headers.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n");
  // Here the caller's text is replaced: old=1 is gone, where ComHttpRequest would have appended to
  // it.
  EXPECT_EQ(cookies, "t=1");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /Path/X.png?Q=Up HTTP/1.1\r\n"
            "Host: localhost:" + Port(server) + "\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
            "accept: text/html\r\n"
            "X-Extra: 1\r\n"
            "Referer: " + url + "\r\n"
            "Accept-Language: zh-cn\r\n"
            "Cookie:  k=v \r\n"
            "\r\n");
}

TEST(TimedInetRequest, CarriesOutGetAndPostInAnyLetterCaseOnly) {
  RawServer server(testing::Always(RawServer::Response("200 OK", "ok")));
  std::string prefix = "Host: 127.0.0.1:" + Port(server) + "\r\nUser-Agent: " + kTimedUserAgent + "\r\n";
  std::string common = kAccept + "Referer: " + server.Url("/p") + "\r\nAccept-Language: zh-cn\r\n";
  struct Case {
    const char* method;
    const char* body;
    const char* headers;
    std::string expected;  // empty: nothing is sent
  };
  // The method goes out in the caller's letter case. A POST with an empty body gets neither
  // Content-Type nor Content-Length, a caller's Content-Type suppresses the default one, and
  // Accept:x, without a space after the colon, does not suppress the default Accept. PUT never
  // reaches the server.
  const Case cases[] = {
      {"post", "a=1", "", "post /p HTTP/1.1\r\n" + prefix + common +
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1"},
      {"POST", "a=1", "Accept:x\r\nContent-Type: text/plain\r\n",
       "POST /p HTTP/1.1\r\n" + prefix + "Accept:x\r\nContent-Type: text/plain\r\n" + kAccept + "Referer: " +
           server.Url("/p") + "\r\nAccept-Language: zh-cn\r\nContent-Length: 3\r\n\r\na=1"},
      {"POST", "", "", "POST /p HTTP/1.1\r\n" + prefix + common + "\r\n"},
      {"get", "", "", "get /p HTTP/1.1\r\n" + prefix + common + "\r\n"},
      {"PUT", "a=1", "", ""},
  };
  for (const Case& c : cases) {
    // The server keeps the requests of earlier cases, so each case checks how much the list grew.
    size_t before = server.Requests().size();
    TimedInetArgs args;
    args.method = c.method;
    args.body = c.body;
    args.headers = c.headers;
    std::string result = TimedInetRequest(server.Url("/p"), args);
    if (c.expected.empty()) {
      EXPECT_EQ(result, "") << c.method;
      EXPECT_EQ(server.Requests().size(), before) << c.method;
    } else {
      EXPECT_EQ(result, "ok") << c.method;
      ASSERT_EQ(server.Requests().size(), before + 1) << c.method;
      EXPECT_EQ(server.Requests().back(), c.expected) << c.method;
    }
  }
}

TEST(TimedInetRequest, StoreCookiesSendsAndRecordsThroughTheProcessStore) {
  // The default store is shared by the whole process, so it is cleared before and after; a cookie
  // left by another test could change the headers compared here.
  CookieStore::Default().Clear();
  RawServer server(testing::Always(RawServer::Response("200 OK", "ok", "Set-Cookie: sid=7; Path=/\r\n")));
  TimedInetArgs args;
  args.storeCookies = true;
  EXPECT_EQ(TimedInetRequest(server.Url("/a"), args), "ok");
  EXPECT_EQ(CookieStore::Default().CookieHeaderFor(server.Url("/")), "sid=7");
  EXPECT_EQ(TimedInetRequest(server.Url("/b"), args), "ok");
  EXPECT_NE(server.Requests().at(1).find("\r\nCookie: sid=7\r\n"), std::string::npos);
  EXPECT_EQ(TimedInetRequest(server.Url("/c")), "ok");  // without the flag the store stays out
  EXPECT_EQ(server.Requests().at(2).find("Cookie:"), std::string::npos);
  CookieStore::Default().Clear();
}

TEST(InetRequest, GetCompletesTheHeaderTextAndUsesTheStore) {
  CookieStore::Default().Clear();
  RawServer server(testing::Always(RawServer::Response("200 OK", "page", "set-cookie: e=5; path=/\r\n")));
  std::string origin = "http://localhost:" + Port(server) + "/";
  // Stored under localhost and still sent to LOCALHOST below, since the host is matched without
  // regard to case.
  CookieStore::Default().SetFromHeader(origin, "login=1; path=/");
  std::string headers, responseHeaders, responseCookies;
  InetArgs args;
  args.headers = &headers;
  args.responseHeaders = &responseHeaders;
  args.responseCookies = &responseCookies;
  std::string url = "http://LOCALHOST:" + Port(server) + "/Folder/List?Id=AB";
  EXPECT_EQ(InetRequest(url, args), "page");
  // InetRequest writes the completed header text back through args.headers, without a final line
  // break; the same text is then expected in the request below.
  EXPECT_EQ(headers,
            "Accept: */*\r\nReferer: " + url +
                "\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded");
  // The server wrote set-cookie in small letters; the block handed back has the name normalised,
  // and e=5 is collected from it.
  EXPECT_NE(responseHeaders.find("\r\nSet-Cookie: e=5; path=/\r\n"), std::string::npos);
  EXPECT_EQ(responseCookies, "e=5");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /Folder/List?Id=AB HTTP/1.1\r\n"
            "Host: localhost:" + Port(server) + "\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)\r\n" + headers + "\r\n"
            "Cookie: login=1\r\n"
            "\r\n");
  EXPECT_EQ(CookieStore::Default().CookieHeaderFor(origin), "login=1; e=5");
  CookieStore::Default().Clear();
}

TEST(InetRequest, PostWithCookieArgumentMergesAndHandsTheBodyBack) {
  RawServer server(testing::Always(RawServer::Response("200 OK", "done", "Set-Cookie: a=2; path=/\r\n")));
  std::string cookies = "a=1; b=1", headers = "User-Agent: Shop Tool/2\r\ncontent-type: text/plain", byteBody;
  InetArgs args;
  args.method = 1;
  args.textBody = "k=v";
  args.cookies = &cookies;
  // The User-Agent line in this text is sent in place of the default, right after Host.
  args.headers = &headers;
  args.byteBody = &byteBody;
  EXPECT_EQ(InetRequest(server.Url("/x"), args), "done");
  // The request below still carries the old a=1; b=1. The answer's a=2 is merged in afterwards,
  // replaces a=1 and stands in front.
  EXPECT_EQ(cookies, "a=2; b=1");
  EXPECT_EQ(byteBody, "k=v");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "POST /x HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + Port(server) + "\r\n"
            "User-Agent: Shop Tool/2\r\n"
            "content-type: text/plain\r\n"
            "Accept: */*\r\n"
            "Referer: " + server.Url("/x") + "\r\n"
            "Accept-Language: zh-cn\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Cookie: a=1; b=1\r\n"
            "Content-Length: 3\r\n"
            "\r\n"
            "k=v");
}

TEST(InetRequest, HeadAndUnknownMethods) {
  // The same answer, body included, is given to HEAD, whose result must still be empty.
  RawServer server(testing::Always(RawServer::Response("200 OK", "body", "Set-Cookie: h=1; path=/\r\n")));
  std::string cookies = "z=1", responseHeaders;
  InetArgs head;
  head.method = 2;
  head.cookies = &cookies;
  head.responseHeaders = &responseHeaders;
  EXPECT_EQ(InetRequest(server.Url("/h"), head), "");
  EXPECT_EQ(cookies, "h=1; z=1");
  EXPECT_NE(responseHeaders.find("Set-Cookie: h=1"), std::string::npos);
  InetArgs seven;
  // A number with no method of its own is sent as GET.
  seven.method = 7;
  std::string noStore;
  seven.cookies = &noStore;
  EXPECT_EQ(InetRequest(server.Url("/g"), seven), "body");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].substr(0, 17), "HEAD /h HTTP/1.1\r");
  EXPECT_EQ(server.Requests()[1].substr(0, 16), "GET /g HTTP/1.1\r");
}

// Behaviour every routine shares.
using Routine = std::function<std::string(const std::string& url)>;

// Wraps the three routines in one signature so that shared rules can be tested in a loop, with
// limit put into each one's own timeout field. The lambdas copy limit, since they are called after
// this function has returned and a reference would dangle.
std::vector<std::pair<const char*, Routine>> Routines(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return {
      {"ComHttpRequest", [limit](const std::string& u) {
         ComHttpArgs a;
         a.timeout = limit;
         return ComHttpRequest(u, a);
       }},
      {"TimedInetRequest", [limit](const std::string& u) {
         TimedInetArgs a;
         a.timeLimit = limit;
         return TimedInetRequest(u, a);
       }},
      {"InetRequest", [limit](const std::string& u) {
         InetArgs a;
         a.limits = {limit, limit, limit};
         // A fresh string for each call, so cookies do not carry over from one request to the
         // next.
         std::string cookies;
         a.cookies = &cookies;
         return InetRequest(u, a);
       }},
  };
}

TEST(Requests, ErrorPagesComeBackAsBodiesAndRedirectsAreFollowed) {
  RawServer server([](const std::string& request, RawServer::Writer& out) {
    // The space after the path makes the match exact. Any path other than these two gets the last
    // answer, which is how /target is served after the redirect.
    if (request.rfind("GET /missing ", 0) == 0) return out.Send(RawServer::Response("404 Not Found", "<html>404</html>"));
    if (request.rfind("GET /moved ", 0) == 0) return out.Send(RawServer::Response("302 Found", "", "Location: /target\r\n"));
    return out.Send(RawServer::Response("200 OK", "target"));
  });
  for (auto& [name, routine] : Routines()) {
    EXPECT_EQ(routine(server.Url("/missing")), "<html>404</html>") << name;
    EXPECT_EQ(routine(server.Url("/moved")), "target") << name;
  }
}

TEST(Requests, OnlyHttpAndHttpsAreFetchedOrFollowed) {
  // The server answers each request with a redirect to a file, so an empty result for /r shows
  // that the file was not read; the inner loop tries such addresses directly.
  RawServer server(testing::Always(RawServer::Response("302 Found", "", "Location: file:///etc/passwd\r\n")));
  for (auto& [name, routine] : Routines()) {
    for (const char* url : {"file:///etc/passwd", "FILE:///etc/hostname", "ftp://127.0.0.1/x", "dict://127.0.0.1/x",
                            "gopher://127.0.0.1/x"})
      EXPECT_EQ(routine(url), "") << name << " " << url;
    EXPECT_EQ(routine(server.Url("/r")), "") << name;
  }
}

TEST(Requests, AServerThatNeverAnswersIsAbandonedAtTheLimit) {
  RawServer server([](const std::string&, RawServer::Writer& out) {
    // The silence far exceeds both the 300 ms limit and the 5 s bound below, so a routine that
    // ignored its limit would fail the test.
    out.Sleep(std::chrono::seconds(30));
    return false;
  });
  for (auto& [name, routine] : Routines(std::chrono::milliseconds(300))) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(routine(server.Url("/hang")), "") << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
  }
}

TEST(Requests, BodiesOverTheCapFail) {
  std::string big(4000, 'x');
  RawServer server([big](const std::string& request, RawServer::Writer& out) {
    if (request.rfind("GET /unsized", 0) == 0) {  // no Content-Length: the body ends with the connection
      out.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big);
      return false;
    }
    return out.Send(RawServer::Response("200 OK", big));
  });
  // Both forms of the answer matter: /sized announces its length up front, while for /unsized the
  // size shows only as the bytes arrive.
  ComHttpArgs capped;
  capped.net.maxBodyBytes = 1000;
  EXPECT_EQ(ComHttpRequest(server.Url("/sized"), capped), "");
  EXPECT_EQ(ComHttpRequest(server.Url("/unsized"), capped), "");
  // The cap is inclusive: a body of 4,000 bytes passes a cap of 4,000.
  capped.net.maxBodyBytes = 4000;
  EXPECT_EQ(ComHttpRequest(server.Url("/sized"), capped), big);
  // This cap is process-wide and applies here because the call sets none of its own; one byte
  // short of the body is enough to fail it.
  SetMaxBodyBytes(3999);
  EXPECT_EQ(TimedInetRequest(server.Url("/unsized")), "");
  // Zero restores the default, which also keeps the small cap from reaching later tests.
  SetMaxBodyBytes(0);
  EXPECT_EQ(MaxBodyBytes(), kDefaultMaxBodyBytes);
  EXPECT_EQ(TimedInetRequest(server.Url("/unsized")), big);
}

TEST(Requests, LineBreaksInValuesNeverMakeExtraHeaderLines) {
  RawServer server(testing::Always(RawServer::Response("200 OK", "ok")));
  // Holds a CR LF and a lone LF; the referrer below adds a lone CR, so each kind of break is
  // tried.
  std::string evil = "a=1\r\nX-Injected: 1\nY-Injected: 2";
  ComHttpArgs com;
  com.cookies = evil;
  com.referrer = "http://r.test/\rX-Injected: 3";
  TimedInetArgs timed;
  timed.cookies = evil;
  std::string cookies = evil;
  InetArgs inet;
  inet.cookies = &cookies;
  EXPECT_EQ(ComHttpRequest(server.Url("/1"), com), "ok");
  EXPECT_EQ(TimedInetRequest(server.Url("/2\r\nX-Injected: 4"), timed), "ok");
  EXPECT_EQ(InetRequest(server.Url("/3"), inet), "ok");
  ASSERT_EQ(server.Requests().size(), 3u);
  for (const std::string& request : server.Requests()) {
    // The request line is left out because the encoded address of /2 does contain the word
    // Injected, as part of its path.
    std::string headerLines = request.substr(request.find("\r\n"));
    EXPECT_EQ(headerLines.find("Injected"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nCookie: a=1\r\n"), std::string::npos) << request;
  }
  // In the address the break is encoded, not cut: CR LF becomes %0D%0A and the text after it stays
  // in the path.
  EXPECT_EQ(server.Requests()[1].substr(0, 24), "GET /2%0D%0AX-Injected:%");
}

TEST(Requests, ProtocolRelativeAddressesTryHttpsThenHttp) {
  // The server speaks plain HTTP only, so the https try fails and the second try, over http, gets
  // the answer; both use the port given in the address.
  RawServer server(testing::Always(RawServer::Response("200 OK", "plain")));
  std::string url = "//127.0.0.1:" + Port(server) + "/p.jpg";
  for (auto& [name, routine] : Routines()) EXPECT_EQ(routine(url), "plain") << name;
  EXPECT_EQ(server.Requests().size(), 3u);  // the https tries never reached the HTTP parser
}

}  // namespace
}  // namespace morvane::net
