// The image worker's downloads over HTTP: the ordinary request first, the
// time-limited one as the second way. Connections, DNS answers and TLS
// sessions are shared by the requests of a run.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "run/worker.h"

namespace morvane {

struct FetchLimits {
  std::chrono::milliseconds phase{15000};       // the ordinary request, for each phase
  std::chrono::milliseconds secondWay{90000};   // the second way, the whole request
  std::string extraCaFile;                      // PEM certificates trusted besides the system's
  // The speed floor of every download: less than this many bytes a second
  // over the window fails it, so a trickling server holds a worker no longer.
  std::size_t minBytesPerSecond = 1024;
  std::chrono::milliseconds speedWindow{30000};
};

std::unique_ptr<ImageFetcher> MakeNetImageFetcher(const FetchLimits& limits = {});

}  // namespace morvane
