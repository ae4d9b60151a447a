// What the command line needs of the console, one implementation per system
// (console_posix.cpp, console_win32.cpp).
#pragma once

#include <atomic>
#include <string_view>

namespace morvane {

// While it lives, each Ctrl-C adds one to `count` instead of ending the
// process; the earlier handling comes back when it ends.
class InterruptCounter {
 public:
  explicit InterruptCounter(std::atomic<int>* count);
  ~InterruptCounter();
  InterruptCounter(const InterruptCounter&) = delete;
  InterruptCounter& operator=(const InterruptCounter&) = delete;
};

// Whether standard error is a terminal (a progress bar is drawn there).
bool StandardErrorIsTerminal();

// What --ca-file does with the system's certificates, for the help.
extern const std::string_view kCaFileHelp;

}  // namespace morvane
