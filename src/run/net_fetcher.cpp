/*
 * Turns a picture's address from the package into HTTP requests and their outcome into a Download.
 * The ordinary request starts and finishes in two steps, so a caller can do other work between
 * them; the second way is a single call with a limit on the whole request. Both draw on the same
 * options and connection pool, and both copy the transfer's report into the Download they return.
 * The fetcher and the control must outlive a started download, whose request is given pointers to
 * them.
 */
#include "run/net_fetcher.h"

#include "net/requests.h"
#include "net/transport.h"
#include "util/codepage.h"
#include "util/text.h"

namespace morvane {

namespace {

// The address a picture is requested at: as it stands in the package, but
// with "&amp;" (HTML's ampersand, in any case) read once as "&".
std::string RequestAddress(const std::string& address) {
  std::string out;
  out.reserve(address.size());
  for (size_t i = 0; i < address.size(); ++i) {
    // Matching bytes before the conversion is sound: the second byte of a GBK character is 0x40 or
    // above, so it can't be mistaken for "&" (0x26).
    if (address[i] == '&' && address.size() - i >= 5 && EqualsAsciiNoCase(std::string_view(address).substr(i, 5), "&amp;")) {
      out += '&';
      // The loop's own step passes the fifth character, so the "&" just written is not read again:
      // "&amp;amp;" becomes "&amp;", not "&".
      i += 4;
      continue;
    }
    out += address[i];
  }
  return GbkToUtf8(out);
}

Download Reported(Download d, const net::TransferReport& report) {
  d.status = report.status;
  d.contentType = report.contentType;
  d.failure = report.failure;
  return d;
}

class NetStartedDownload : public StartedDownload {
 public:
  NetStartedDownload(const std::string& address, net::ComHttpArgs args)
      : request_(RequestAddress(address), WithReport(std::move(args), &report_)) {}

  Download Finish() override {
    Download d;
    // Finish comes first: Reported copies report_ as it stands at that moment.
    d.bytes = request_.Finish();
    return Reported(std::move(d), report_);
  }

 private:
  static net::ComHttpArgs WithReport(net::ComHttpArgs args, net::TransferReport* report) {
    args.net.report = report;
    return args;
  }

  // Must stay declared before request_, which is given its address: members are built in this
  // order and destroyed in reverse.
  net::TransferReport report_;
  net::StartedComHttpRequest request_;
};

class NetImageFetcher : public ImageFetcher {
 public:
  explicit NetImageFetcher(const FetchLimits& limits) : limits_(limits) {}

  // A download fetched in its turn is one started and finished at once.
  Download Fetch(const std::string& address, net::TransferControl& control) override {
    return NetStartedDownload(address, OrdinaryArgs(control)).Finish();
  }

  std::unique_ptr<StartedDownload> Start(const std::string& address, net::TransferControl& control) override {
    return std::make_unique<NetStartedDownload>(address, OrdinaryArgs(control));
  }

  void ThreadEnds() override { pool_.ReleaseThisThread(); }
  Download FetchAgain(const std::string& address, net::TransferControl& control) override {
    net::TimedInetArgs args;
    args.timeLimit = limits_.secondWay;
    net::TransferReport report;
    args.net = Options(control, &report);
    Download d;
    d.bytes = net::TimedInetRequest(RequestAddress(address), args);
    return Reported(std::move(d), report);
  }

 private:
  net::NetOptions Options(net::TransferControl& control, net::TransferReport* report) {
    net::NetOptions o;
    o.control = &control;
    o.pool = &pool_;
    o.extraCaFile = limits_.extraCaFile;
    // With the default limits, a window of 30 seconds has to bring 30 × 1024 = 30720 bytes.
    o.minBytesPerSecond = limits_.minBytesPerSecond;
    o.speedWindow = limits_.speedWindow;
    o.report = report;
    return o;
  }

  net::ComHttpArgs OrdinaryArgs(net::TransferControl& control) {
    net::ComHttpArgs args;
    args.timeout = limits_.phase;
    args.net = Options(control, nullptr);  // the download's own report is set by NetStartedDownload
    return args;
  }

  FetchLimits limits_;
  net::ConnectionPool pool_;
};

}  // namespace

std::unique_ptr<ImageFetcher> MakeNetImageFetcher(const FetchLimits& limits) {
  return std::make_unique<NetImageFetcher>(limits);
}

}  // namespace morvane
