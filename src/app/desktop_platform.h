// What differs between the desktops the window runs on, one implementation
// per system (desktop_platform_posix.cpp, desktop_platform_win32.cpp).
#pragma once

namespace morvane::app::desktop {

// Whether the package is chosen in the system's own open dialog (Windows,
// where it speaks the system's language) rather than in Qt's own dialog,
// which the program writes in Chinese.
bool UsesSystemFileDialog();

// Whether the settings page shows the Windows names of Linux folders: a
// Windows program writes Windows addresses by itself.
bool ShowsWindowsPathTab();

// While the window runs: a mark that the installer finds (to ask the user
// to close the program before it replaces its files). Kept until exit.
void MarkRunning();

}  // namespace morvane::app::desktop
