// Makes the skin's screenshots: the main window as start-up leaves it (the
// skin attached, with the start-up adjustment) and after a colour
// adjustment made with its sliders. Run under an X display
// (docs/skin_screenshot.sh runs it under Xvfb).
//   skin_shot ATTACHED.png ADJUSTED.png
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <cstdio>

#include "app/startup.h"

namespace {

void Wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Shoot(QWidget& window, const QString& path) {
  const QRect r = window.frameGeometry();
  return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(path);
}

void Release(QSlider* slider, int position) {
  slider->setValue(position);
  slider->setSliderDown(true);
  slider->setSliderDown(false);  // as the mouse button is released
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: skin_shot ATTACHED.png ADJUSTED.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  morvane::app::SetUpApplication();
  QTemporaryDir settings;
  morvane::app::StartupOptions o;
  o.settingsPath = settings.filePath("options.ini").toStdString();
  auto window = morvane::app::StartUp(std::move(o));
  if (!window) return 1;
  window->move(0, 0);
  window->OnHeaderButton(2);
  window->findChild<QLineEdit*>("pathBox")->setText("/home/shop/宝贝数据.csv");
  Wait(1500);
  if (!Shoot(*window, QString::fromLocal8Bit(argv[1]))) return 1;
  Release(window->findChild<QSlider*>("hueSlider"), 101 + 45);
  Release(window->findChild<QSlider*>("saturationSlider"), 101 + 10);
  Release(window->findChild<QSlider*>("brightnessSlider"), 101 + 5);
  Wait(1000);
  return Shoot(*window, QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
