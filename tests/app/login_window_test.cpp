// The image-space login window offscreen, with its real embedded browser,
// against the loopback image-space server: the window and its controls, the
// refused closing, the browser's cookies in the process cookie store, the
// certificate and plain-http rules, and the upload mode of a run through
// the main window (the whole flow, a cancel at the start, the login again
// before a paused run resumes, the login kept by the next window and by the
// next process).
//
// Started with "--child-login PORT" or "--child-check PORT" it is one of the
// two processes of the restart test instead.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QProcess>
#include <QPushButton>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "support/controls.h"
#include "app/log_view.h"
#include "app/login_browser.h"
#include "app/login_cookies.h"
#include "app/login_window.h"
#include "app/windows.h"
#include "app/main_window.h"
#include "imagespace/cookie_file.h"
#include "imagespace/login.h"
#include "net/cookie_store.h"
#include "net/test_server.h"
#include "run/settings.h"
#include "tools/imagespace_server.h"
#include "tools/picture_server.h"
#include "util/codepage.h"

using morvane::app::ImageSpaceLoginWindow;
using morvane::app::LoginWindowSetup;
using morvane::app::MainWindow;
using morvane::imagespace::ImageSpaceHosts;
using morvane::imagespace::ImageSpaceSession;
using morvane::tools::ImageSpaceServer;

namespace {

constexpr int kWait = 30000;  // upper bound of every wait for the browser or a run

// The result of `script` in `page`, once it has arrived.
QVariant Js(QWebEnginePage* page, const QString& script) {
  auto result = std::make_shared<std::pair<bool, QVariant>>();
  page->runJavaScript(script, [result](const QVariant& v) { *result = {true, v}; });
  QTest::qWaitFor([&] { return result->first; }, kWait);
  return result->second;
}

// Waits until `condition` (a script) is true in the page.
bool WaitInPage(QWebEnginePage* page, const QString& condition) {
  return QTest::qWaitFor([&] { return Js(page, "!!(" + condition + ")").toBool(); }, kWait);
}

const QString kLoginForm = "document.querySelector('input[name=password]')";
const QString kManagerPage = "document.readyState == 'complete' && typeof folders != 'undefined'";

QWebEnginePage* PageOf(ImageSpaceLoginWindow* w) { return Child<QWebEngineView>(w, "browser")->page(); }

ImageSpaceHosts HostsOf(const std::string& base) {
  ImageSpaceHosts h;
  h.imageSpace = h.referer1 = h.referer2 = h.item = base;
  return h;
}

std::string ManagerCookies(const ImageSpaceHosts& hosts) {
  return morvane::imagespace::ReadBrowserCookies(morvane::imagespace::ManagerPageUrl(hosts));
}

// The value of the login cookie "cookie2" in the process cookie store.
std::string LoginCookieValue(const ImageSpaceHosts& hosts) {
  for (const auto& c : morvane::net::CookieStore::Default().CookiesFor(morvane::imagespace::ManagerPageUrl(hosts)))
    if (c.name == "cookie2") return c.value;
  return {};
}

// Logs in through the page's own form when the page asks for it; true once
// the manager page shows and its cookies are in the process cookie store.
bool LogInIfAsked(ImageSpaceLoginWindow* w, const ImageSpaceHosts& hosts) {
  QWebEnginePage* page = PageOf(w);
  if (!WaitInPage(page, kLoginForm + " || (" + kManagerPage + ")")) return false;
  if (Js(page, "!!" + kLoginForm).toBool()) {
    Js(page,
       "document.querySelector('input[name=username]').value = 'demo';"
       "document.querySelector('input[name=password]').value = 'demo';"
       "document.querySelector('form').submit(); true");
  }
  return WaitInPage(page, kManagerPage) && QTest::qWaitFor([&] { return !LoginCookieValue(hosts).empty(); }, kWait);
}

// "刷新", and the folder names once they are in the combo box.
QStringList Refresh(ImageSpaceLoginWindow* w) {
  QSignalSpy refreshed(w, &ImageSpaceLoginWindow::refreshed);
  QTest::mouseClick(Child<QPushButton>(w, "refreshButton"), Qt::LeftButton);
  if (refreshed.count() == 0 && !refreshed.wait(kWait)) return {};
  QStringList names;
  auto* combo = Child<QComboBox>(w, "folderCombo");
  for (int i = 0; i < combo->count(); ++i) names << combo->itemText(i);
  return names;
}

const QStringList kFolders = {"宝贝图片", "详情页图片"};

// The restart test's processes: 1 log in and confirm the second folder;
// 2 find the login without logging in. Exit code 0 when all went as it
// should, another number for the first step that did not.
int RunChild(const QString& mode, const QString& port) {
  const ImageSpaceHosts hosts = HostsOf("http://127.0.0.1:" + port.toStdString());
  ImageSpaceSession& session = ImageSpaceSession::Process();
  int code = 0;
  {
    LoginWindowSetup setup;
    setup.hosts = hosts;
    // The profile, with the cookies the browser kept: they are in the process
    // cookie store before any page has loaded.
    morvane::app::LoginBrowser::Instance();
    const bool restored = !ManagerCookies(hosts).empty();
    ImageSpaceLoginWindow w(session, setup);
    w.show();
    QWebEnginePage* page = PageOf(&w);
    if (mode == "--child-login") {
      if (!LogInIfAsked(&w, hosts)) code = 3;
      else if (Refresh(&w) != kFolders) code = 4;
      else {
        Child<QComboBox>(&w, "folderCombo")->setCurrentIndex(1);
        QTest::mouseClick(Child<QPushButton>(&w, "confirmButton"), Qt::LeftButton);
        if (w.isVisible() || session.Snapshot().folderId != "1002") code = 5;
      }
    } else {
      // The folders of the kept login arrive by themselves, the saved
      // folder chosen; "刷新" keeps another choice.
      auto* combo = Child<QComboBox>(&w, "folderCombo");
      if (!restored) code = 6;
      else if (!WaitInPage(page, kManagerPage)) code = 7;  // no login form: the browser kept the login
      else if (!QTest::qWaitFor([&] { return !w.refreshing() && combo->count() == kFolders.size(); }, kWait)) code = 8;
      else if (combo->currentText() != kFolders[1]) code = 9;
      else {
        combo->setCurrentIndex(0);
        if (Refresh(&w) != kFolders || combo->currentIndex() != 0) code = 10;
      }
    }
  }
  morvane::app::ReleaseLoginPanes();
  return code;
}

}  // namespace

class LoginWindowTest : public QObject {
  Q_OBJECT

 private:
  ImageSpaceServer space_;
  morvane::tools::PictureServer pictures_;
  ImageSpaceHosts hosts_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::vector<std::pair<QString, QString>> messages_;  // text, caption
  QStringList driveFailures_;

  LoginWindowSetup Setup() {
    LoginWindowSetup s;
    s.hosts = hosts_;
    s.message = [this](const QString& text, const QString& caption) { messages_.push_back({text, caption}); };
    return s;
  }

  // A main window whose settings send the image space to the loopback server.
  std::unique_ptr<MainWindow> NewMainWindow() {
    const std::string settings = dir_->filePath("options/options.ini").toStdString();
    morvane::IniFile ini;
    for (const char* key : {"host", "referer1", "referer2", "itemHost"}) ini.Set("IMAGESPACE", key, space_.base());
    std::string error;
    if (!ini.Save(settings, &error)) qFatal("%s", error.c_str());
    auto w = std::make_unique<MainWindow>();
    w->SetPatterns(morvane::ExtractionPatterns::FromFile(MORVANE_PATTERNS_FILE, &error));
    w->SetSettingsPath(settings);
    w->BuildHeaderToolbar();
    w->LoadSettingsIntoPage();
    w->prompts().message = [this](const QString& t, const QString& c) { messages_.push_back({t, c}); };
    w->prompts().question = [](const QString&, const QString&) { return morvane::Answer::Cancel; };
    w->show();
    return w;
  }

  QString WritePackage(const QString& file, const QStringList& names) {
    std::string body = "version 1.00\r\n\"t\"\t\"";
    for (const QString& n : names) body += "<img src=\"\"" + pictures_.base() + "/img/" + n.toStdString() + "\"\">";
    body += "\"\r\n";
    const QString path = dir_->filePath(file);
    std::ofstream(path.toStdString(), std::ios::binary) << body;
    return path;
  }

  void Load(MainWindow& w, const QString& path) {
    Child<QLineEdit>(&w, "pathBox")->setText(path);
    QTest::mouseClick(Child<QPushButton>(&w, "loadButton"), Qt::LeftButton);
  }

  // The enabled states of start, load, pause and stop, and the pause caption.
  static QString Controls(MainWindow& w) {
    QString s;
    for (const char* name : {"startButton", "loadButton", "pauseButton", "stopButton"})
      s += Child<QPushButton>(&w, name)->isEnabled() ? '1' : '0';
    return s + " " + Child<QPushButton>(&w, "pauseButton")->text();
  }

  // Runs `drive` on the login window as soon as `owner` has opened it
  // (modally: the caller is held in the run control meanwhile). A step
  // that fails is noted and the window cancelled, so that nothing hangs.
  void WhenLoginOpens(MainWindow& owner, std::function<bool(ImageSpaceLoginWindow*)> drive) {
    QTimer::singleShot(0, &owner, [this, &owner, drive] {
      ImageSpaceLoginWindow* w = nullptr;
      if (!QTest::qWaitFor([&] { return (w = owner.findChild<ImageSpaceLoginWindow*>()) && w->isVisible(); }, kWait)) {
        driveFailures_ << "the login window did not open";
        return;
      }
      if (!w->isModal() || !drive(w)) {
        driveFailures_ << "a step in the login window failed";
        if (w->isVisible()) QTest::mouseClick(Child<QPushButton>(w, "cancelButton"), Qt::LeftButton);
      }
    });
  }

  // Without a login: "确认" with no folders listed (refused), the login.
  // With a kept login the window lists the folders by itself and chooses
  // the folder of the last confirmed login. Then "刷新", which keeps that
  // choice, the folder and the options, "确认".
  bool ChooseFolder(ImageSpaceLoginWindow* w, int folder, bool isPublic, bool watermark) {
    auto failed = [this](const char* step) {
      driveFailures_ << step;
      return false;
    };
    const std::string lastFolder = ImageSpaceSession::Process().Snapshot().folderId;
    const int expected = lastFolder == "1002" ? 1 : 0;
    if (!QTest::qWaitFor([&] { return !w->refreshing(); }, kWait)) return failed("the folder list did not arrive");
    if (Child<QComboBox>(w, "folderCombo")->count() == 0) {
      const size_t shown = messages_.size();
      QTest::mouseClick(Child<QPushButton>(w, "confirmButton"), Qt::LeftButton);
      if (messages_.size() != shown + 1 || messages_.back().first != morvane::imagespace::kNotLoggedInMessage)
        return failed("确认 without folders was not refused with its message");
      if (!w->isVisible()) return failed("a refused 确认 closed the window");
    } else if (Child<QComboBox>(w, "folderCombo")->currentIndex() != expected) {
      return failed("the kept login's folder list did not choose the last folder");
    }
    if (!LogInIfAsked(w, hosts_)) return failed("no login");
    if (Refresh(w) != kFolders) return failed("刷新 did not list the folders");
    if (Child<QComboBox>(w, "folderCombo")->currentIndex() != expected) return failed("刷新 changed the chosen folder");
    if (!Child<QLabel>(w, "folderNote")->text().isEmpty()) return failed("a note stayed under a list of folders");
    Child<QComboBox>(w, "folderCombo")->setCurrentIndex(folder);
    Child<QCheckBox>(w, "publicBox")->setChecked(isPublic);
    Child<QCheckBox>(w, "watermarkBox")->setChecked(watermark);
    QTest::mouseClick(Child<QPushButton>(w, "confirmButton"), Qt::LeftButton);
    return !w->isVisible() || failed("确认 did not close the window");
  }

  void WaitForRunEnd(MainWindow& w) {
    QVERIFY(QTest::qWaitFor([&] { return !w.controller().Active() && !Child<QPushButton>(&w, "stopButton")->isEnabled(); }, kWait));
    QCoreApplication::processEvents();
    w.FlushPending();
  }

 private slots:
  void initTestCase() {
    QVERIFY(space_.Start({}));
    QVERIFY(pictures_.Start({}));
    hosts_ = HostsOf(space_.base());
  }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QDir(dir_->path()).mkpath("options");
    messages_.clear();
    driveFailures_.clear();
  }

  void cleanup() { ImageSpaceSession::Process().SetCancelled(false); }

  // Every cookie the browser adds, HttpOnly ones included, reaches the
  // process cookie store, and so does every removal; a copy kept with mode
  // 0600 brings them back to the store of the next process.
  void browserCookiesReachTheStore_data() {
    QTest::addColumn<QByteArray>("setCookie");  // as the browser reports it
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("url");            // an address that gets it
    QTest::addColumn<QString>("otherUrl");       // one that does not
    QTest::addColumn<bool>("httpOnly");
    QTest::newRow("host-only HttpOnly session cookie")
        << QByteArray("cookie2=c2; path=/; HttpOnly") << "tadget.taobao.com" << "https://tadget.taobao.com/redaction/manager.htm"
        << "https://www.taobao.com/" << true;
    QTest::newRow("domain cookie") << QByteArray("t=abc; path=/; expires=Fri, 01 Jan 2100 00:00:00 GMT") << ".taobao.com"
                                   << "https://tadget.taobao.com/" << "https://taobao.example/" << false;
    QTest::newRow("secure cookie") << QByteArray("_tb_token_=x1; path=/; secure") << "tadget.taobao.com"
                                   << "https://tadget.taobao.com/" << "http://tadget.taobao.com/" << false;
    QTest::newRow("path cookie") << QByteArray("p=1; path=/redaction") << "127.0.0.1"
                                 << "http://127.0.0.1:8080/redaction/manager.htm" << "http://127.0.0.1:8080/other" << false;
  }
  void browserCookiesReachTheStore() {
    QFETCH(QByteArray, setCookie);
    QFETCH(QString, domain);
    QFETCH(QString, url);
    QFETCH(QString, otherUrl);
    QFETCH(bool, httpOnly);
    const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(setCookie);
    QCOMPARE(parsed.size(), 1);
    QNetworkCookie cookie = parsed[0];
    cookie.setDomain(domain);
    const QString file = dir_->filePath("browser-cookies.txt");
    morvane::net::CookieStore store;
    {
      morvane::app::CookieBridge bridge(store, file);
      bridge.Added(morvane::app::StoredCookieOf(cookie));
      const auto got = store.CookiesFor(url.toStdString());
      QCOMPARE(got.size(), size_t{1});
      QCOMPARE(QByteArray::fromStdString(got[0].name + "=" + got[0].value), cookie.name() + "=" + cookie.value());
      QCOMPARE(got[0].httpOnly, httpOnly);
      QVERIFY(store.CookiesFor(otherUrl.toStdString()).empty());
      bridge.Save();
    }
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    morvane::net::CookieStore next;  // the next process
    morvane::app::CookieBridge restored(next, file);
    QCOMPARE(restored.Restore(), 1);
    QCOMPARE(next.CookiesFor(url.toStdString()).size(), size_t{1});
    QVERIFY(next.CookiesFor(otherUrl.toStdString()).empty());
    restored.Removed(morvane::app::StoredCookieOf(cookie));
    QVERIFY(next.CookiesFor(url.toStdString()).empty());
    restored.Save();
    morvane::net::CookieStore after;
    morvane::app::CookieBridge again(after, file);
    QCOMPARE(again.Restore(), 0);
  }

  void plainHttpOnlyForLoopback_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("loads");
    QTest::newRow("https") << "https://tadget.taobao.com/redaction/manager.htm" << true;
    QTest::newRow("http") << "http://tadget.taobao.com/redaction/manager.htm" << false;
    QTest::newRow("http picture") << "http://img01.taobaocdn.com/a.jpg" << false;
    QTest::newRow("ws") << "ws://push.taobao.com/" << false;
    QTest::newRow("wss") << "wss://push.taobao.com/" << true;
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8080/redaction/manager.htm" << true;
    QTest::newRow("http 127.1.2.3") << "http://127.1.2.3/" << true;
    QTest::newRow("http localhost") << "http://localhost:8080/" << true;
    QTest::newRow("http ::1") << "http://[::1]:8080/" << true;
    QTest::newRow("http 10.0.0.1") << "http://10.0.0.1/" << false;
    QTest::newRow("http localhost.example") << "http://localhost.example/" << false;
    QTest::newRow("data") << "data:text/html,x" << true;
  }
  void plainHttpOnlyForLoopback() {
    QFETCH(QString, url);
    QFETCH(bool, loads);
    QCOMPARE(morvane::app::BrowserMayLoad(QUrl(url)), loads);
  }

  // Caption, size and place, and the manager page in the browser.
  void windowCaptionSizeAndPlace() {
    ImageSpaceLoginWindow w(ImageSpaceSession::Process(), Setup());
    w.show();
    QCOMPARE(w.windowTitle(), QString("登陆淘宝图片空间"));
    QCOMPARE(w.size(), QSize(492, 431));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.pos(), QPoint(50, 50));
    QVERIFY(w.isModal());
    QVERIFY(WaitInPage(PageOf(&w), kLoginForm + " || (" + kManagerPage + ")"));
    QCOMPARE(Child<QWebEngineView>(&w, "browser")->url().toString(),
             QString::fromStdString(space_.base() + "/redaction/manager.htm"));
    QCOMPARE(Child<QComboBox>(&w, "folderCombo")->count(), 0);
    QTest::mouseClick(Child<QPushButton>(&w, "cancelButton"), Qt::LeftButton);
  }

  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("place");
    QTest::newRow("browser") << "browser" << QString() << QRect(0, 0, 486, 272);
    QTest::newRow("instruction 1") << "stepOne" << ImageSpaceLoginWindow::kStepOne << QRect(8, 283, 464, 29);
    QTest::newRow("instruction 2") << "stepTwo" << "2、点右边的刷新，选择图片要上传的文件夹" << QRect(8, 317, 240, 16);
    QTest::newRow("刷新") << "refreshButton" << "刷新" << QRect(263, 313, 48, 24);
    QTest::newRow("folders") << "folderCombo" << QString() << QRect(328, 315, 136, 24);
    QTest::newRow("instruction 3") << "stepThree" << "3、选好配置后点确定" << QRect(8, 345, 120, 16);
    QTest::newRow("public") << "publicBox" << "上传为非防盗链图片" << QRect(133, 345, 133, 16);
    QTest::newRow("watermark") << "watermarkBox" << "添加水印（水印在淘宝图片空间设置）" << QRect(264, 345, 230, 16);
    QTest::newRow("取消") << "cancelButton" << "取消" << QRect(248, 366, 88, 32);
    QTest::newRow("确认") << "confirmButton" << "确认" << QRect(369, 366, 88, 32);
  }
  void controls() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, place);
    ImageSpaceLoginWindow w(ImageSpaceSession::Process(), Setup());
    QWidget* control = Child<QWidget>(&w, name.toLatin1().constData());
    QCOMPARE(control->geometry(), place);
    QCOMPARE(control->property("text").toString(), text);
    if (auto* box = qobject_cast<QCheckBox*>(control)) QVERIFY(!box->isChecked());
    QTest::mouseClick(Child<QPushButton>(&w, "cancelButton"), Qt::LeftButton);
  }

  // A folder list that finds no folders says why under the buttons: the
  // page answered without folders (no login for that host), or the image
  // space could not be reached.
  void noFoldersSaysWhy_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("note");
    QTest::newRow("not logged in") << QString::fromStdString("http://localhost:" + std::to_string(space_.port()))
                                   << "未登录或登录已过期，请先在上方登录";
    QTest::newRow("unreachable") << "http://127.0.0.1:1" << "无法连接图片空间：连接被拒绝";
  }
  void noFoldersSaysWhy() {
    QFETCH(QString, base);
    QFETCH(QString, note);
    LoginWindowSetup setup = Setup();
    setup.hosts = HostsOf(base.toStdString());
    ImageSpaceLoginWindow w(ImageSpaceSession::Process(), setup);
    w.show();
    QVERIFY(Refresh(&w).isEmpty());
    QCOMPARE(Child<QLabel>(&w, "folderNote")->text(), note);
    QCOMPARE(Child<QComboBox>(&w, "folderCombo")->currentIndex(), -1);
    QTest::mouseClick(Child<QPushButton>(&w, "cancelButton"), Qt::LeftButton);
  }

  // The title bar's close box, the system menu's "close" and Escape do
  // nothing; "取消" closes and notes the cancel.
  void closingIsRefused_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("close request") << false;
    QTest::newRow("Escape") << true;
  }
  void closingIsRefused() {
    QFETCH(bool, escape);
    ImageSpaceLoginWindow w(ImageSpaceSession::Process(), Setup());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (escape) QTest::keyClick(&w, Qt::Key_Escape);
    else QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QVERIFY(!ImageSpaceSession::Process().cancelled());
    QTest::mouseClick(Child<QPushButton>(&w, "cancelButton"), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    QCOMPARE(w.result(), int(QDialog::Rejected));
    QVERIFY(ImageSpaceSession::Process().cancelled());
  }

  // A certificate that does not verify is refused: the page never reaches
  // the server.
  void certificateMustVerify() {
    morvane::net::testing::TestCertificates certs;
    QVERIFY(certs.ok);
    httplib::SSLServer tls(certs.certFile.c_str(), certs.keyFile.c_str());
    std::atomic<int> requests{0};
    tls.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content("<html><body>manager</body></html>", "text/html");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    QVERIFY(port > 0);
    std::thread serving([&] { tls.listen_after_bind(); });
    LoginWindowSetup setup = Setup();
    setup.hosts.imageSpace = "https://127.0.0.1:" + std::to_string(port);
    {
      ImageSpaceLoginWindow w(ImageSpaceSession::Process(), setup);
      QWebEnginePage* page = PageOf(&w);
      int certificateErrors = 0;
      connect(page, &QWebEnginePage::certificateError, page, [&](const QWebEngineCertificateError&) { ++certificateErrors; });
      QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
      w.show();
      QVERIFY(loaded.count() > 0 || loaded.wait(kWait));
      QCOMPARE(loaded[0][0].toBool(), false);
      QVERIFY(certificateErrors > 0);
      QCOMPARE(requests.load(), 0);
      QTest::mouseClick(Child<QPushButton>(&w, "cancelButton"), Qt::LeftButton);
    }
    tls.stop();
    serving.join();
  }

  // The settings page: the upload is on at start-up, the protected-picture
  // option off.
  void uploadOptionStartsTicked() {
    auto w = NewMainWindow();
    QVERIFY(Child<QCheckBox>(w.get(), "uploadBox")->isChecked());
    QVERIFY(Child<QCheckBox>(w.get(), "uploadBox")->text().startsWith("自动将图片上传到淘宝图片空间"));
    QVERIFY(!Child<QCheckBox>(w.get(), "protectedBox")->isChecked());
    QVERIFY(Child<QCheckBox>(w.get(), "protectedBox")->text().startsWith("删除参加“图片护盾”或“实拍保护”图片"));
  }

  // A cancel at the start leaves everything as it was: no run, no message,
  // no log line.
  void cancelAtStart() {
    auto w = NewMainWindow();
    Load(*w, WritePackage("shop.csv", {"x1.jpg", "x2.jpg"}));
    w->FlushPending();
    const QString log = Child<morvane::app::LogView>(w.get(), "logView")->toPlainText();
    const QString controls = Controls(*w);
    const long pictureRequests = pictures_.requests();
    const size_t uploads = space_.uploads().size();
    messages_.clear();
    WhenLoginOpens(*w, [](ImageSpaceLoginWindow* login) {
      QTest::mouseClick(Child<QPushButton>(login, "cancelButton"), Qt::LeftButton);
      return !login->isVisible();
    });
    QTest::mouseClick(Child<QPushButton>(w.get(), "startButton"), Qt::LeftButton);
    QVERIFY2(driveFailures_.isEmpty(), qPrintable(driveFailures_.join("; ")));
    QVERIFY(!w->controller().Active());
    QCOMPARE(Controls(*w), controls);
    QVERIFY(messages_.empty());
    w->FlushPending();
    QCOMPARE(Child<morvane::app::LogView>(w.get(), "logView")->toPlainText(), log);
    QVERIFY(!ImageSpaceSession::Process().cancelled());
    QCOMPARE(pictures_.requests(), pictureRequests);
    QCOMPARE(space_.uploads().size(), uploads);
    QVERIFY(!QFileInfo::exists(dir_->filePath("shop描述图片")));
  }

  // The whole flow: "开始处理" with the upload option, the login window,
  // "确认" refused before "刷新", the login in the page, "刷新", the second
  // folder and an option, "确认"; the run uploads every picture and the
  // package points at the answered addresses.
  void uploadRunThroughTheWindow() {
    auto w = NewMainWindow();
    const QStringList names = {"a.jpg", "b.png", "c.gif", "d.jpg"};
    const QString package = WritePackage("shop.csv", names);
    Load(*w, package);
    QVERIFY(Child<QCheckBox>(w.get(), "uploadBox")->isChecked());
    const size_t before = space_.uploads().size();
    WhenLoginOpens(*w, [this](ImageSpaceLoginWindow* login) { return ChooseFolder(login, 1, true, false); });
    QSignalSpy ended(w.get(), &MainWindow::runEnded);
    QTest::mouseClick(Child<QPushButton>(w.get(), "startButton"), Qt::LeftButton);
    QVERIFY2(driveFailures_.isEmpty(), qPrintable(driveFailures_.join("; ")));
    QCOMPARE(ImageSpaceSession::Process().Snapshot().folderId, std::string("1002"));
    QVERIFY(ended.count() > 0 || ended.wait(kWait));
    WaitForRunEnd(*w);

    const std::vector<ImageSpaceServer::Upload> uploads = space_.uploads();
    QCOMPARE(uploads.size() - before, size_t(names.size()));
    for (size_t i = before; i < uploads.size(); ++i) {
      QVERIFY(uploads[i].parsed);
      QCOMPARE(uploads[i].folderId, std::string("1002"));
      QCOMPARE(uploads[i].isPublic, std::string("true"));
      QCOMPARE(uploads[i].watermark, std::string("false"));
      QVERIFY(!uploads[i].name.empty());
    }
    QFile saved(package);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    for (const QString& n : names) {
      const std::string stored = ImageSpaceServer::PictureName(morvane::tools::PictureBytes("/img/" + n.toStdString()));
      QVERIFY(text.contains(QByteArray::fromStdString(space_.base() + "/imgextra/" + stored)));
    }
    QVERIFY(!text.contains(QByteArray::fromStdString(pictures_.base())));
    QVERIFY(!QFileInfo::exists(dir_->filePath("shop描述图片")));  // no picture folder in upload mode

    // The report speaks of uploads and names the folder; "确定" stands below
    // the counts and the advice.
    QPointer<morvane::app::ReportWindow> report = w->lastReport();
    QVERIFY(report);
    QCOMPARE(Child<QLabel>(report, "heading")->text(), QString("图片上传完成："));
    QCOMPARE(Child<QLabel>(report, "total")->text(), QString("图片总数： 4"));
    QCOMPARE(Child<QLabel>(report, "success")->text(), QString("上传成功： 4"));
    QCOMPARE(Child<QLabel>(report, "failure")->text(), QString("上传失败： 0"));
    QCOMPARE(Child<QLabel>(report, "folder")->text(), QString("图片空间文件夹：详情页图片"));
    for (const char* above : {"heading", "total", "success", "failure", "counts", "folder", "advice"})
      QVERIFY2(Child<QWidget>(report, above)->geometry().bottom() < Child<QPushButton>(report, "ok")->geometry().top(), above);

    // The log tells the uploads and never a cookie; so do the messages.
    const std::string cookie = LoginCookieValue(hosts_);
    QVERIFY(!cookie.empty());
    const QString log = Child<morvane::app::LogView>(w.get(), "logView")->toPlainText();
    QCOMPARE(log.count("到图片空间成功"), int(names.size()));
    QVERIFY(!log.contains(QString::fromStdString(cookie)));
    for (const auto& message : messages_) QVERIFY(!message.first.contains(QString::fromStdString(cookie)));

    // "确认" saved the login for the command line, readable by the user alone.
    const std::string sessionFile = morvane::imagespace::SessionFilePath();
    struct stat st {};
    QCOMPARE(::stat(sessionFile.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    morvane::imagespace::ImageSpaceLogin saved2;
    std::string error;
    QVERIFY2(morvane::imagespace::LoadSessionFile(sessionFile, &saved2, &error), error.c_str());
    QCOMPARE(saved2.folderId, std::string("1002"));
    QCOMPARE(saved2.isPublic, std::string("true"));
    QCOMPARE(saved2.watermark, std::string("false"));
    QVERIFY(saved2.cookies.find("cookie2=" + cookie) != std::string::npos);  // the HttpOnly login cookie too
    // The browser's storage is the user's alone.
    const QString folder = morvane::app::BrowserDataFolder();
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(folder + "/browser-cookies.txt").constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
  }

  // Resuming a paused run opens the window again; the run resumes whether
  // the login is confirmed or cancelled.
  void resumeAfterPause_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("确认") << true;
    QTest::newRow("取消") << false;
  }
  void resumeAfterPause() {
    QFETCH(bool, confirm);
    auto w = NewMainWindow();
    const QStringList names = {"r1.jpg", "r2.jpg", "r3.jpg"};
    const QString package = WritePackage("shop.csv", names);
    Load(*w, package);
    const size_t before = space_.uploads().size();
    space_.SetHangUploads(true);
    WhenLoginOpens(*w, [this](ImageSpaceLoginWindow* login) { return ChooseFolder(login, 0, false, true); });
    QTest::mouseClick(Child<QPushButton>(w.get(), "startButton"), Qt::LeftButton);
    QVERIFY2(driveFailures_.isEmpty(), qPrintable(driveFailures_.join("; ")));
    std::atomic<bool> waiting{false};
    std::thread watch([&] {
      space_.WaitForUploadsWaiting(1);
      waiting = true;
    });
    const bool arrived = QTest::qWaitFor([&] { return waiting.load(); }, kWait);
    if (!arrived) space_.SetHangUploads(false);
    watch.join();
    QVERIFY(arrived);
    QTest::mouseClick(Child<QPushButton>(w.get(), "pauseButton"), Qt::LeftButton);
    QCOMPARE(Child<QPushButton>(w.get(), "pauseButton")->text(), QString("继续"));
    space_.SetHangUploads(false);

    bool opened = false;
    WhenLoginOpens(*w, [&](ImageSpaceLoginWindow* login) {
      opened = true;
      if (confirm) return ChooseFolder(login, 1, false, false);
      QTest::mouseClick(Child<QPushButton>(login, "cancelButton"), Qt::LeftButton);
      return !login->isVisible();
    });
    QTest::mouseClick(Child<QPushButton>(w.get(), "pauseButton"), Qt::LeftButton);
    QVERIFY2(driveFailures_.isEmpty(), qPrintable(driveFailures_.join("; ")));
    QVERIFY(opened);
    QCOMPARE(Child<QPushButton>(w.get(), "pauseButton")->text(), QString("暂停"));
    WaitForRunEnd(*w);
    QCOMPARE(space_.uploads().size() - before, size_t(names.size()));
    QFile saved(package);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll().count(QByteArray::fromStdString(space_.base() + "/imgextra/")), qsizetype(names.size()));
    // A cancel there stays noted for the next start.
    QCOMPARE(ImageSpaceSession::Process().cancelled(), !confirm);
    QCOMPARE(ImageSpaceSession::Process().Snapshot().folderId, std::string(confirm ? "1002" : "1001"));
  }

  // The next window of the process finds the login: no form, and "刷新"
  // lists the folders at once.
  void loginOutlivesTheWindow() {
    ImageSpaceLoginWindow w(ImageSpaceSession::Process(), Setup());
    w.show();
    QVERIFY(!ManagerCookies(hosts_).empty());
    QVERIFY(WaitInPage(PageOf(&w), kManagerPage));
    QVERIFY(!Js(PageOf(&w), "!!" + kLoginForm).toBool());
    QCOMPARE(Refresh(&w), kFolders);
    QTest::mouseClick(Child<QPushButton>(&w, "cancelButton"), Qt::LeftButton);
  }

  // The next process finds the login too: one process logs in and
  // confirms, the next one finds the cookies in its cookie store and the
  // manager page without a login form.
  void loginOutlivesTheProcess() {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_STATE_HOME", home.filePath("state"));
    for (const char* mode : {"--child-login", "--child-check"}) {
      QProcess child;
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      child.start(QCoreApplication::applicationFilePath(), {mode, QString::number(space_.port())});
      QVERIFY(child.waitForFinished(120000));
      QCOMPARE(child.exitStatus(), QProcess::NormalExit);
      QVERIFY2(child.exitCode() == 0, qPrintable(QString("%1 ended with %2").arg(mode).arg(child.exitCode())));
    }
  }

  void cleanupTestCase() { morvane::app::ReleaseLoginPanes(); }
};

int main(int argc, char** argv) {
  // The browser's storage and the saved login of the tests stay in a
  // folder of their own.
  QTemporaryDir home;
  const bool child = argc == 3 && QString(argv[1]).startsWith("--child-");
  if (!child) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath("state")));
  }
  morvane::app::PrepareLoginPanes();
  QApplication app(argc, argv);
  if (child) return RunChild(QString(argv[1]), QString(argv[2]));
  LoginWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "login_window_test.moc"
