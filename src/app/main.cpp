// The desktop application.
#include <QApplication>

#include "app/login_browser.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  morvane::app::PrepareBrowserEnvironment();
  QApplication app(argc, argv);
  morvane::app::SetUpApplication();
  std::unique_ptr<morvane::app::MainWindow> window = morvane::app::StartUp({});
  if (!window) return 0;
  const int code = app.exec();
  window.reset();
  morvane::app::LoginBrowser::Release();  // the browser profile goes before the application object
  return code;
}
