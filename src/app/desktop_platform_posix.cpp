#include "app/desktop_platform.h"

namespace morvane::app::desktop {

bool UsesSystemFileDialog() { return false; }

bool ShowsWindowsPathTab() { return true; }

void MarkRunning() {}  // no installer looks for the program here

}  // namespace morvane::app::desktop
