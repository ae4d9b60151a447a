// Bringing the program up: the splash window, the extraction patterns, the
// main window with its settings, the tray icon.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/main_window.h"

namespace morvane::app {

inline constexpr const char* kPatternsFailed = "预定信息 加载失败，请重新启动--";

struct StartupOptions {
  std::string patternsPath;   // empty: the shipped patterns beside the program
  std::string settingsPath;   // empty: the usual options.ini
  int splashWaitMs = 300;
  std::unique_ptr<ImageFetcher> fetcher;  // null: the network
  // Shows a message box; tests answer it without a real dialog.
  std::function<void(const QString& text, const QString& caption)> message;
  // Called with each splash status and progress (tests).
  std::function<void(const QString& status, int progress)> onSplash;
};

// Sets the application-wide look: the font with Chinese glyphs, the icon,
// and Qt's own texts in Chinese.
void SetUpApplication();

// Loads Qt's Chinese catalogues (qt_zh_CN with the base modules' ones, and
// qtwebengine_zh_CN, from Qt's translations folder), so that Qt's own
// dialogs and menus speak Chinese, and makes Chinese the default locale.
// Returns whether the base catalogue was found.
bool InstallChineseTranslations();

// Runs the start-up. Returns the shown main window, or null when the
// program must end (no extraction patterns); the message has been shown then.
std::unique_ptr<MainWindow> StartUp(StartupOptions options);

}  // namespace morvane::app
