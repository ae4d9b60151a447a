/*
 * Counts Ctrl-C through a SIGINT handler that finds the caller's counter by a shared pointer, set
 * before the handler goes in and cleared after it comes out.
 */
#include "cli/console.h"

#include <signal.h>
#include <unistd.h>

namespace morvane {

namespace {
std::atomic<int>* gCount = nullptr;
// Holds one earlier action, so two counters must not overlap.
struct sigaction gPrevious {};
extern "C" void OnInterrupt(int) {
  if (gCount) gCount->fetch_add(1);
}
}  // namespace

InterruptCounter::InterruptCounter(std::atomic<int>* count) {
  gCount = count;
  // The flags stay zero, without SA_RESTART, so Ctrl-C can make a blocking call fail with EINTR.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &gPrevious);
}

InterruptCounter::~InterruptCounter() {
  sigaction(SIGINT, &gPrevious, nullptr);
  gCount = nullptr;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

const std::string_view kCaFileHelp = "trust the certificates of FILE besides the system's";

}  // namespace morvane
