#include "app/startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QTranslator>
#include <string_view>

#include "app/pictures.h"
#include "app/skin_engine.h"
#include "run/settings.h"
#include "util/codepage.h"

namespace morvane::app {

namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (ms > 0) QThread::msleep(std::min<qint64>(10, std::max<qint64>(0, ms - t.elapsed())));
  } while (t.elapsed() < ms);
}

}  // namespace

bool InstallChineseTranslations() {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  static bool tried = false;
  static bool installed = false;  // Qt's base catalogue
  if (tried) return installed;
  tried = true;
  // "qt" gathers Qt's catalogues of the base modules; the login window's
  // browser has one of its own (its context menu).
  // A program shipped with its Qt (Windows) has the catalogues beside it.
  const QString beside = QCoreApplication::applicationDirPath() + "/translations";
  const QString folder = QFileInfo::exists(beside + "/qt_zh_CN.qm") ? beside
                                                                     : QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalogue : {"qt", "qtwebengine"}) {
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), catalogue, "_", folder)) {
      QCoreApplication::installTranslator(translator);
      if (std::string_view(catalogue) == "qt") installed = true;
    } else {
      delete translator;
    }
  }
  return installed;
}

void SetUpApplication() {
  InstallChineseTranslations();
  QApplication::setApplicationName("morvane");
  QApplication::setApplicationDisplayName(QString());
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setQuitOnLastWindowClosed(false);  // the window hides to the tray
  // Prefer a font with Chinese glyphs so captions never show as boxes.
  const QStringList families = QFontDatabase::families();
  for (const char* name : {"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei", "Source Han Sans SC"}) {
    if (families.contains(name)) {
      QFont font(name);
      font.setPixelSize(12);
      QApplication::setFont(font);
      break;
    }
  }
}

std::unique_ptr<MainWindow> StartUp(StartupOptions o) {
  // Before the main window is shown, a message has no window to belong to.
  std::function<void(const QString&, const QString&)> message = o.message;
  if (!message) {
    message = [](const QString& text, const QString& caption) {
      QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
      box.button(QMessageBox::Ok)->setText("确定");
      box.exec();
    };
  }
  // The skin engine is loaded before the first window exists.
  LoadSkinEngine();
  // The main window exists, hidden, before anything is shown; the skin is
  // attached to it with the start-up colour adjustment.
  auto window = std::make_unique<MainWindow>(std::move(o.fetcher));
  if (o.message) window->prompts().message = o.message;  // otherwise boxes centred on their window
  const QByteArray& skinFile = SkinResource();
  skin::CallSkinFunction("SkinH_AttachRes", reinterpret_cast<std::intptr_t>(skinFile.constData()), skinFile.size(), 0, 0, 0, 0);
  skin::CallSkinFunction("SkinH_SetTitleMenuBar", SkinHandle(window.get()), 1, 22, 0, 15);
  skin::CallSkinFunction("SkinH_AdjustHSV", 0, -14, 10);
  SplashWindow splash;
  auto step = [&](const QString& status, int progress) {
    if (!status.isNull()) splash.SetStatus(status);
    if (progress >= 0) splash.SetProgress(progress);
    if (o.onSplash) o.onSplash(splash.Status(), splash.Progress());
    Pump(0);
  };
  splash.show();
  step(QString(), 0);

  // Page addresses are settings of their own, beside the options.
  const std::string settingsPath = o.settingsPath.empty() ? SettingsPath() : o.settingsPath;
  window->SetSettingsPath(settingsPath);
  const IniFile ini = IniFile::Load(settingsPath);
  auto address = [&](const char* key) { return QString::fromStdString(GbkToUtf8(ini.Get("PAGES", key))); };
  window->SetPageAddresses({address("news"), address("instructions"), address("help")});

  step("正在加载预定信息--", 65);
  const std::string patternsPath = o.patternsPath.empty() ? DefaultPatternsPath() : o.patternsPath;
  std::string error;
  ExtractionPatterns patterns = patternsPath.empty() ? ExtractionPatterns() : ExtractionPatterns::FromFile(patternsPath, &error);
  if (patterns.usableCount() == 0) {
    step(kPatternsFailed, -1);
    message(kPatternsFailed, "提示");
    return nullptr;
  }
  window->SetPatterns(std::move(patterns));

  window->resize(window->width(), 625);
  // The header strip draws itself, out of the skin.
  skin::CallSkinFunction("SkinH_DetachEx", SkinHandle(window->findChild<QWidget*>("header")));
  step(QString(), 85);
  window->BuildHeaderToolbar();
  window->LoadSettingsIntoPage();
  window->InstallTrayIcon();
  step(QString(), 100);
  Pump(o.splashWaitMs);
  splash.close();
  window->show();
  return window;
}

}  // namespace morvane::app
