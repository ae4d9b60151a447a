// Drives the desktop window offscreen through a whole move of a package:
// path box, "添加到列表", "开始处理", until the report opens. Prints the
// seconds taken and the longest time the window went without handling its
// events (load and run together).
//   gui_bench PACKAGE [--workers N] [--hold SECONDS] [--page N]
// --hold keeps the window open that long after the run and --page shows
// header page N then (for screenshots); --tab N shows tab N of the settings
// page and --windows-paths TEXT fills its Windows path mappings; --set NAME
// ticks the settings page's box or choice of that object name.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTabWidget>
#include <vector>
#include <QPlainTextEdit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/log_view.h"
#include "app/main_window.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_bench PACKAGE [--workers N] [--hold SECONDS] [--page N]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  morvane::app::SetUpApplication();
  const QString package = QString::fromLocal8Bit(argv[1]);
  int workers = 2, hold = 0, page = 0, tab = 0;
  QString windowsPaths;
  std::vector<const char*> ticked;  // buttons to tick (by object name) before the load
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--tab") == 0) tab = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--windows-paths") == 0) windowsPaths = QString::fromUtf8(argv[i + 1]);
    if (std::strcmp(argv[i], "--workers") == 0) workers = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--hold") == 0) hold = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--page") == 0) page = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--set") == 0) ticked.push_back(argv[i + 1]);
  }

  QTemporaryDir settings;
  morvane::app::MainWindow window;
  std::string error;
  window.SetPatterns(morvane::ExtractionPatterns::FromFile(morvane::DefaultPatternsPath(), &error));
  window.SetSettingsPath(settings.filePath("options.ini").toStdString());
  window.BuildHeaderToolbar();
  window.LoadSettingsIntoPage();
  window.findChild<QCheckBox*>("uploadBox")->setChecked(false);
  window.findChild<QSpinBox*>("workersBox")->setValue(workers);
  for (const char* name : ticked) window.findChild<QAbstractButton*>(name)->setChecked(true);
  window.prompts().message = [](const QString& t, const QString&) {
    std::fprintf(stderr, "gui_bench: %s\n", t.toUtf8().constData());
    std::exit(1);
  };
  window.show();
  window.OnHeaderButton(2);

  // The longest gap between two ticks of a 10 ms timer: how long the window
  // went without handling events.
  QElapsedTimer sinceTick;
  qint64 longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, sinceTick.restart());
  });

  QElapsedTimer clock;
  QObject::connect(&window, &morvane::app::MainWindow::runEnded, &app, [&] {
    const double seconds = clock.elapsed() / 1000.0;
    window.FlushPending();
    std::printf("%.3f %lld %lld\n", seconds, static_cast<long long>(longest),
                static_cast<long long>(window.findChild<morvane::app::LogView*>("logView")->blockCount()));
    std::fflush(stdout);
    if (hold > 0) {
      QTimer::singleShot(0, [&] {
        if (window.lastReport()) window.lastReport()->move(window.geometry().right() + 12, window.y() + 180);
        if (page > 0) window.OnHeaderButton(page);
        if (tab > 0) window.findChild<QWidget*>("optionsPage")->findChild<QTabWidget*>()->setCurrentIndex(tab);
        if (!windowsPaths.isEmpty()) window.findChild<QPlainTextEdit*>("windowsPathsEdit")->setPlainText(windowsPaths);
      });
    }
    QTimer::singleShot(hold * 1000, [] { QCoreApplication::exit(0); });
  });
  QTimer::singleShot(0, [&] {
    clock.start();
    sinceTick.start();
    tick.start(10);
    window.findChild<QLineEdit*>("pathBox")->setText(package);
    window.LoadPackage();
    window.StartRun();
    if (!window.controller().Active()) {
      std::fprintf(stderr, "gui_bench: the run did not start\n");
      QCoreApplication::exit(1);
    }
  });
  return app.exec();
}
