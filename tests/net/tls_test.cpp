// https with a CA the test makes: verification is always on, the extra CA
// file is trusted besides the system's store.
#include <httplib.h>

#include <gtest/gtest.h>

#include "net/requests.h"
#include "net/test_server.h"
#include "net/winhttp_client.h"

namespace morvane::net {
namespace {

// Sets the network options only; the other arguments keep their defaults.
ComHttpArgs Com(const NetOptions& net) {
  ComHttpArgs a;
  a.net = net;
  return a;
}
TimedInetArgs Timed(const NetOptions& net) {
  TimedInetArgs a;
  a.net = net;
  return a;
}

// The certificates are made once for the suite, since that runs openssl several times, while each
// test gets a fresh server on its own port.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certsStore_ = new testing::TestCertificates; }
  static void TearDownTestSuite() {
    delete certsStore_;
    certsStore_ = nullptr;
  }

  void SetUp() override {
    // A failed assertion here skips the test body but not TearDown, which therefore checks server_
    // and thread_ before using them.
    ASSERT_TRUE(certs_.ok) << "openssl could not make the test certificates";
    server_ = std::make_unique<httplib::SSLServer>(certs_.certFile.c_str(), certs_.keyFile.c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Get("/pic.jpg", [this](const httplib::Request& req, httplib::Response& res) {
      lastUserAgent_ = req.get_header_value("User-Agent");
      res.set_content("TLS-PICTURE", "image/jpeg");
    });
    server_->Get("/down", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://127.0.0.1:" + std::to_string(port_) + "/pic.jpg");
    });
    // Binding before the thread starts makes port_ known to the tests and to the "/down" handler,
    // which reads it only when a request comes.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    ConnectionPool::Default().ReleaseThisThread();  // lets the server's keep-alive workers end
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    // The setting is process-wide; left in place, it would let a later test trust this CA without
    // asking for it.
    SetExtraCaFile("");
  }
  std::string Url(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

  static testing::TestCertificates* certsStore_;
  // Bound when the fixture object is built for a test, which is after SetUpTestSuite has filled
  // certsStore_.
  const testing::TestCertificates& certs_ = *certsStore_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::string lastUserAgent_;
};

testing::TestCertificates* TlsTest::certsStore_ = nullptr;

TEST_F(TlsTest, EveryRoutineFetchesHttpsWithTheExtraCa) {
  NetOptions net;
  net.extraCaFile = certs_.caFile;
  for (std::string host : {"localhost", "127.0.0.1", "LOCALHOST"}) {
    EXPECT_EQ(ComHttpRequest(Url(host, "/pic.jpg"), Com(net)), "TLS-PICTURE") << host;
    EXPECT_EQ(TimedInetRequest(Url(host, "/pic.jpg"), Timed(net)), "TLS-PICTURE") << host;
    // Checked before InetRequest below, whose request overwrites lastUserAgent_.
    EXPECT_EQ(lastUserAgent_, kTimedUserAgent);
    InetArgs inet;
    inet.net = net;
    EXPECT_EQ(InetRequest(Url(host, "/pic.jpg"), inet), "TLS-PICTURE") << host;
  }
  WinHttpClient client;
  client.SetNetOptions(net);
  ASSERT_TRUE(client.Open("get", Url("127.0.0.1", "/pic.jpg")));
  ASSERT_TRUE(client.Send());
  EXPECT_EQ(client.ResponseBody(), "TLS-PICTURE");
  // The process-wide setting serves as well.
  SetExtraCaFile(certs_.caFile);
  // Passes no options, so trust can come only from the process-wide file.
  EXPECT_EQ(ComHttpRequest(Url("localhost", "/pic.jpg")), "TLS-PICTURE");
}

TEST_F(TlsTest, CertificatesAreAlwaysChecked) {
  EXPECT_EQ(ComHttpRequest(Url("localhost", "/pic.jpg")), "");  // unknown CA
  NetOptions other;
  // A well-formed CA that did not sign the server's certificate: naming an extra file is not
  // enough, it has to be the right one.
  other.extraCaFile = certs_.otherCaFile;
  EXPECT_EQ(TimedInetRequest(Url("localhost", "/pic.jpg"), Timed(other)), "");
  WinHttpClient client;
  ASSERT_TRUE(client.Open("GET", Url("localhost", "/pic.jpg")));
  EXPECT_FALSE(client.SetOption(kOptionSecurityFlags, 0x3300));  // "ignore certificate errors" is refused
  EXPECT_FALSE(client.Send());
  EXPECT_EQ(client.ResponseBody(), "");
}

// "/down" answers 302 with a plain http address. By default Send reports failure; with the policy
// set to never follow, the 302 itself is the answer, Send succeeds and its Location can be read.
TEST_F(TlsTest, WinHttpClientDoesNotFollowHttpsToHttpByDefault) {
  NetOptions net;
  net.extraCaFile = certs_.caFile;
  WinHttpClient client;
  client.SetNetOptions(net);
  ASSERT_TRUE(client.Open("GET", Url("localhost", "/down")));
  EXPECT_FALSE(client.Send());
  ASSERT_TRUE(client.Open("GET", Url("localhost", "/down")));
  // Set after Open and before Send, on the request that was just opened again.
  ASSERT_TRUE(client.SetOption(kOptionRedirectPolicy, kRedirectPolicyNever));
  ASSERT_TRUE(client.Send());
  EXPECT_EQ(client.GetLocation(), "http://127.0.0.1:" + std::to_string(port_) + "/pic.jpg");
}

}  // namespace
}  // namespace morvane::net
