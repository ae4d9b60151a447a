// The driver of docs/login_screenshot.sh: the image-space login window on the
// loopback image space under a virtual X display, photographed with
// ImageMagick's import on the login form and again after the login and
// "刷新"; the second folder is then confirmed. Started again with --reopened
// (a new process, the same browser and state folders), it photographs the
// window as it opens on the kept login: the folders listed by themselves,
// the confirmed folder chosen.
// The image space is the loopback server at BASE (it keeps the login between
// the two processes). Usage: login_shot [--reopened] OUTPUT-FOLDER BASE
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/login_browser.h"
#include "app/login_window.h"
#include "app/startup.h"

namespace {

using morvane::app::ImageSpaceLoginWindow;

// Lets the window work for `ms` milliseconds.
void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// Waits (at most 30 s) until `script` is true in the page.
bool WaitInPage(QWebEnginePage* page, const QString& script) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 30000) {
    auto result = std::make_shared<int>(-1);
    page->runJavaScript("!!(" + script + ")", [result](const QVariant& v) { *result = v.toBool() ? 1 : 0; });
    while (*result < 0 && t.elapsed() < 30000) Pump(20);
    if (*result == 1) return true;
    Pump(100);
  }
  return false;
}

bool Shot(const ImageSpaceLoginWindow& w, const QString& file) {
  Pump(800);  // the page paints
  const QRect r = w.geometry();
  const QString crop = QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
  return QProcess::execute("import", {"-window", "root", "-crop", crop, file}) == 0;
}

}  // namespace

// Waits (at most 30 s) until the window's folder list has arrived.
bool WaitForFolders(const ImageSpaceLoginWindow& w) {
  QElapsedTimer t;
  t.start();
  while ((w.refreshing() || w.findChild<QComboBox*>("folderCombo")->count() == 0) && t.elapsed() < 30000) Pump(20);
  return !w.refreshing() && w.findChild<QComboBox*>("folderCombo")->count() > 0;
}

int main(int argc, char** argv) {
  const bool reopened = argc == 4 && std::strcmp(argv[1], "--reopened") == 0;
  if (argc != 3 && !reopened) {
    std::fprintf(stderr, "usage: login_shot [--reopened] OUTPUT-FOLDER BASE\n");
    return 2;
  }
  morvane::app::PrepareLoginPanes();
  QApplication app(argc, argv);
  morvane::app::SetUpApplication();
  const QString out = QString::fromLocal8Bit(argv[argc - 2]);
  const std::string base = argv[argc - 1];
  int code = 0;
  {
    morvane::app::LoginWindowSetup setup;
    setup.hosts.imageSpace = setup.hosts.referer1 = setup.hosts.referer2 = setup.hosts.item = base;
    ImageSpaceLoginWindow w(morvane::imagespace::ImageSpaceSession::Process(), setup);
    w.show();
    QWebEnginePage* page = w.findChild<QWebEngineView*>("browser")->page();
    if (reopened) {
      if (!WaitInPage(page, "typeof folders != 'undefined'")) return 8;
      if (!WaitForFolders(w)) return 9;
      if (!Shot(w, out + "/login-window-reopened.png")) code = 10;
      w.findChild<QPushButton*>("cancelButton")->click();
    } else {
      if (!WaitInPage(page, "document.querySelector('input[name=password]')")) return 3;
      page->runJavaScript("document.querySelector('input[name=username]').value = 'demo';"
                          "document.querySelector('input[name=password]').value = 'demo';");
      if (!Shot(w, out + "/login-window.png")) return 4;

      page->runJavaScript("document.querySelector('form').submit();");
      if (!WaitInPage(page, "typeof folders != 'undefined'")) return 5;
      bool refreshed = false;
      QObject::connect(&w, &ImageSpaceLoginWindow::refreshed, [&] { refreshed = true; });
      w.findChild<QPushButton*>("refreshButton")->click();
      QElapsedTimer t;
      t.start();
      while (!refreshed && t.elapsed() < 30000) Pump(20);
      if (!refreshed) return 6;
      w.findChild<QComboBox*>("folderCombo")->setCurrentIndex(1);
      w.findChild<QCheckBox*>("publicBox")->setChecked(true);
      if (!Shot(w, out + "/login-window-folders.png")) code = 7;
      // Confirmed: the login and the folder are kept for the next start.
      w.findChild<QPushButton*>("confirmButton")->click();
    }
  }
  morvane::app::ReleaseLoginPanes();
  return code;
}
