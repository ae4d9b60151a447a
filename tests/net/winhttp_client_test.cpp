/*
 * Drives WinHttpClient through its cycle of Open, settings, Send and reading the answer, against a
 * loopback server. The exact bytes the server recorded show what the client adds, rewrites or
 * drops, and canned answers show how it decodes text, cookies and headers. Calls out of order,
 * such as a Send without a successful Open, are expected to return false. The last test saves a
 * received body to a folder.
 */
#include "net/winhttp_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/test_server.h"
#include "support/temp_dir.h"

namespace morvane::net {
namespace {

using testing::RawServer;

TEST(WinHttpClient, PostsAMultipartUploadAndReadsTheAnswer) {
  // "上传成功" in UTF-8 comes back in GBK.
  RawServer server(testing::Always(RawServer::Response(
      "200 OK", "{\"msg\":\"\xE4\xB8\x8A\xE4\xBC\xA0\xE6\x88\x90\xE5\x8A\x9F\"}",
      "Set-Cookie: a=1; path=/\r\nSet-Cookie: tk=XYZ; HttpOnly\r\nContent-Location: /no\r\nLocation: /next\r\n")));
  WinHttpClient client;
  EXPECT_FALSE(client.SetTimeouts(std::chrono::seconds(5)));  // no session yet
  // Scheme and host are in capitals to show that the Host header comes out in lower case while
  // path and query keep theirs.
  std::string url = "HTTP://LOCALHOST:" + std::to_string(server.port()) + "/Upload/Pic?Folder=Ab";
  ASSERT_TRUE(client.Open("post", url));
  EXPECT_TRUE(client.SetTimeouts(std::chrono::seconds(5)));
  EXPECT_TRUE(client.SetRequestHeader("Content-Type", "text/plain"));
  // The value is cut at the line break, so X-Injected does not appear in the request below.
  EXPECT_TRUE(client.SetRequestHeader("Referer", "http://r.test/\r\nX-Injected: 1"));
  // Replaces the earlier value whatever the letter case, keeping the first spelling and position.
  EXPECT_TRUE(client.SetRequestHeader("content-type", "multipart/form-data; boundary=XX"));
  EXPECT_FALSE(client.SetRequestHeader("Bad Name", "v"));
  // 6 + 4990 + 6 = 5002 bytes, the Content-Length and progress total expected below.
  std::string body = "--XX\r\n" + std::string(4990, 'd') + "--XX--";
  std::vector<std::int64_t> done;
  std::int64_t total = 0;
  auto progress = [&](std::uintptr_t user, std::int64_t t, std::int64_t d, std::int64_t) {
    EXPECT_EQ(user, 42u);
    total = t;
    done.push_back(d);
  };
  ASSERT_TRUE(client.Send(body, progress, 42));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "POST /Upload/Pic?Folder=Ab HTTP/1.1\r\n"
            "Host: localhost:" + std::to_string(server.port()) + "\r\n"
            "Content-Type:multipart/form-data; boundary=XX\r\n"
            "Referer:http://r.test/\r\n"
            "Content-Length: 5002\r\n"
            "\r\n" + body);
  EXPECT_EQ(total, 5002);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), 5002);
  EXPECT_EQ(client.ResponseText(), "{\"msg\":\"\xC9\xCF\xB4\xAB\xB3\xC9\xB9\xA6\"}");
  EXPECT_EQ(client.ResponseText(), client.ResponseText());
  EXPECT_EQ(client.GetCookie("tk", true), "XYZ");
  EXPECT_EQ(client.GetCookie("tk"), "tk=XYZ; ");
  // With 2 as the third argument the name no longer matters: both cookies come back, without
  // attributes such as path.
  EXPECT_EQ(client.GetCookie("none", false, 2), "a=1; tk=XYZ");
  // Content-Location stands earlier in the answer, so a search for the bare word would wrongly
  // find "/no".
  EXPECT_EQ(client.GetLocation(), "/next");
  // Counts the 22 bytes sent in UTF-8, not the shorter GBK text.
  EXPECT_EQ(client.GetResponseHeader("Content-Length"), "22");
  // An absent name gives the whole header block, as an empty one does.
  EXPECT_EQ(client.GetResponseHeader("X-Absent"), client.GetResponseHeader(""));
  EXPECT_EQ(client.GetResponseHeader("").substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST(WinHttpClient, AddressSplittingAndDefaults) {
  RawServer server(testing::Always(RawServer::Response("200 OK", "x")));
  WinHttpClient client;
  ASSERT_TRUE(client.Open("get", "127.0.0.1:" + std::to_string(server.port())));
  ASSERT_TRUE(client.Send());
  EXPECT_EQ(server.Requests().back(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
  EXPECT_FALSE(client.Open("GET", "file:///etc/passwd"));
  // A refused Open leaves nothing to send, although the same client has just completed a request.
  EXPECT_FALSE(client.Send());
  WinHttpClient unused;
  EXPECT_FALSE(unused.Send());
  EXPECT_TRUE(unused.Close());
}

TEST(WinHttpClient, DownloadToFile) {
  RawServer server([](const std::string& request, RawServer::Writer& out) {
    if (request.rfind("GET /unsized", 0) == 0) {
      // Without a Content-Length the body ends when the connection closes, hence the false.
      out.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc");
      return false;
    }
    return out.Send(RawServer::Response("200 OK", std::string(12000, 'f')));
  });
  testing_support::TempDir dir;
  WinHttpClient client;
  ASSERT_TRUE(client.Open("GET", server.Url("/file")));
  ASSERT_TRUE(client.Send());
  std::string missing = dir.path() + "absent";
  EXPECT_FALSE(client.DownloadToFile(missing, "a.jpg"));
  std::string folder = dir.path().substr(0, dir.path().size() - 1);
  int calls = 0;
  EXPECT_TRUE(client.DownloadToFile(folder, "a.jpg", [&](std::uintptr_t, std::int64_t, std::int64_t, std::int64_t) { ++calls; }));
  // The folder went in without its final slash; the call adds it to the caller's string.
  EXPECT_EQ(folder, dir.path());
  EXPECT_GE(calls, 1);
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "a.jpg"), 12000u);

  ASSERT_TRUE(client.Open("GET", server.Url("/unsized")));
  ASSERT_TRUE(client.Send());
  EXPECT_EQ(client.ResponseBody(), "abc");
  // The body arrived, but an answer without a stated length is not saved and no file is left
  // behind.
  EXPECT_FALSE(client.DownloadToFile(folder, "b.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "b.jpg"));
}

}  // namespace
}  // namespace morvane::net
