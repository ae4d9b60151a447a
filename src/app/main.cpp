// The desktop application.
#include <QApplication>

#include "app/startup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  morvane::app::SetUpApplication();
  std::unique_ptr<morvane::app::MainWindow> window = morvane::app::StartUp({});
  if (!window) return 0;
  return app.exec();
}
