#include "app/desktop_platform.h"

#include <windows.h>

namespace morvane::app::desktop {

bool UsesSystemFileDialog() { return true; }

bool ShowsWindowsPathTab() { return false; }

void MarkRunning() {
  // The installer opens this mutex by name; the handle closes with the process.
  static HANDLE mark = CreateMutexW(nullptr, FALSE, L"Local\\MorvaneRunning");
  (void)mark;
}

}  // namespace morvane::app::desktop
