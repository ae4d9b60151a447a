#include "cli/console.h"

#include <windows.h>
#include <io.h>

namespace morvane {

namespace {
std::atomic<int>* gCount = nullptr;
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT || !gCount) return FALSE;
  gCount->fetch_add(1);
  return TRUE;
}
}  // namespace

InterruptCounter::InterruptCounter(std::atomic<int>* count) {
  gCount = count;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptCounter::~InterruptCounter() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  gCount = nullptr;
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Schannel takes a certificate file in place of the Windows store.
const std::string_view kCaFileHelp = "trust only the certificates of FILE (instead of the Windows store)";

}  // namespace morvane
