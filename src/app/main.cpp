// The desktop application.
#include <QApplication>

#include "app/desktop_platform.h"
#include "app/login_pane.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  morvane::app::PrepareLoginPanes();
  QApplication app(argc, argv);
  morvane::app::desktop::MarkRunning();
  morvane::app::SetUpApplication();
  std::unique_ptr<morvane::app::MainWindow> window = morvane::app::StartUp({});
  if (!window) return 0;
  const int code = app.exec();
  window.reset();
  morvane::app::ReleaseLoginPanes();  // the browser profile goes before the application object
  return code;
}
