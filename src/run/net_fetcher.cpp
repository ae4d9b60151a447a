#include "run/net_fetcher.h"

#include "net/requests.h"
#include "net/transport.h"
#include "util/codepage.h"

namespace morvane {

namespace {

class NetImageFetcher : public ImageFetcher {
 public:
  explicit NetImageFetcher(const FetchLimits& limits) : limits_(limits) {}

  std::string Fetch(const std::string& address, net::TransferControl& control) override {
    net::ComHttpArgs args;
    args.timeout = limits_.phase;
    args.net = Options(control);
    return net::ComHttpRequest(GbkToUtf8(address), args);
  }

  std::string FetchAgain(const std::string& address, net::TransferControl& control) override {
    net::TimedInetArgs args;
    args.timeLimit = limits_.secondWay;
    args.net = Options(control);
    return net::TimedInetRequest(GbkToUtf8(address), args);
  }

 private:
  net::NetOptions Options(net::TransferControl& control) {
    net::NetOptions o;
    o.control = &control;
    o.pool = &pool_;
    o.extraCaFile = limits_.extraCaFile;
    return o;
  }

  FetchLimits limits_;
  net::ConnectionPool pool_;
};

}  // namespace

std::unique_ptr<ImageFetcher> MakeNetImageFetcher(const FetchLimits& limits) {
  return std::make_unique<NetImageFetcher>(limits);
}

}  // namespace morvane
