// The login window with the cookie pane (the Windows login, and the Linux
// one where the embedded browser cannot start), against the loopback image
// space: the forms a pasted login comes in, what is refused, the login kept
// for the next start, a dropped cookies.txt, and the system browser.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "support/controls.h"
#include "app/cookie_login_pane.h"
#include "app/login_cookies.h"
#include "app/login_window.h"
#include "imagespace/login.h"
#include "net/cookie_store.h"
#include "support/imagespace_server_base.h"
#include "util/files.h"

using morvane::app::CookieLoginPane;
using morvane::app::ImageSpaceLoginWindow;
using morvane::app::LoginWindowSetup;
using morvane::imagespace::ImageSpaceSession;

namespace {

constexpr int kWait = 30000;
const QStringList kFolders = {"宝贝图片", "详情页图片"};

}  // namespace

class CookieLoginTest : public QObject {
  Q_OBJECT

 private:
  morvane::testing_support::ImageSpaceServerLogin space_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ImageSpaceSession> session_;
  std::vector<QString> messages_;

  LoginWindowSetup Setup() {
    LoginWindowSetup setup;
    setup.hosts.imageSpace = setup.hosts.referer1 = setup.hosts.referer2 = setup.hosts.item = space_.base;
    setup.sessionFile = dir_->filePath("imagespace-session").toStdString();
    setup.message = [this](const QString& text, const QString&) { messages_.push_back(text); };
    return setup;
  }

  // What the pasted text gives: the folder names once listed, and the line
  // under the buttons.
  static QStringList Paste(ImageSpaceLoginWindow* w, const QString& text) {
    Child<QPlainTextEdit>(w, "cookieText")->setPlainText(text);
    return Refresh(w);
  }

  static QStringList Refresh(ImageSpaceLoginWindow* w) {
    QSignalSpy refreshed(w, &ImageSpaceLoginWindow::refreshed);
    QTest::mouseClick(Child<QPushButton>(w, "refreshButton"), Qt::LeftButton);
    if (!w->refreshing()) return {};  // refused before asking the image space
    if (refreshed.count() == 0 && !refreshed.wait(kWait)) return {"(no answer)"};
    return Folders(w);
  }

  static QStringList Folders(ImageSpaceLoginWindow* w) {
    QStringList names;
    auto* combo = Child<QComboBox>(w, "folderCombo");
    for (int i = 0; i < combo->count(); ++i) names << combo->itemText(i);
    return names;
  }

  static QString Note(ImageSpaceLoginWindow* w) { return Child<QLabel>(w, "folderNote")->text(); }

  // A new start of the program: nothing of the login in memory.
  static void Restart() {
    morvane::app::ReleaseKeptLoginCookies();
    morvane::net::CookieStore::Default().Clear();
      }

  QString Host() const { return QUrl(QString::fromStdString(space_.base)).host(); }

 private slots:
  void initTestCase() {
    space_ = morvane::testing_support::ImageSpaceServerWithLogin();
    QVERIFY2(!space_.base.empty(), space_.error.c_str());
  }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    messages_.clear();
    session_ = std::make_unique<ImageSpaceSession>();
    Restart();
    QFile::remove(morvane::app::BrowserDataFolder() + "/browser-cookies.txt");
  }

  // Every form of the login a browser gives lists the folders; "确认" takes
  // the pasted login.
  void pastedForms_data() {
    QTest::addColumn<QString>("text");
    const QString cookie = QString::fromStdString(space_.cookie);
    QTest::newRow("header value") << cookie;
    QTest::newRow("Cookie: header") << "Cookie: " + cookie;
    QTest::newRow("request headers") << "GET /redaction/manager.htm HTTP/1.1\r\nHost: " + Host() +
                                            "\r\naccept: text/html\r\ncookie: " + cookie + "\r\nuser-agent: Edge\r\n";
    QString file = "# Netscape HTTP Cookie File\n";
    for (const QString& pair : cookie.split("; ")) {
      const qsizetype eq = pair.indexOf('=');
      file += Host() + "\tFALSE\t/\tFALSE\t0\t" + pair.left(eq) + "\t" + pair.mid(eq + 1) + "\n";
    }
    QTest::newRow("cookies.txt") << file;
  }
  void pastedForms() {
    QFETCH(QString, text);
    ImageSpaceLoginWindow w(*session_, Setup());
    w.show();
    QCOMPARE(Paste(&w, text), kFolders);
    QVERIFY(Child<QPlainTextEdit>(&w, "cookieText")->toPlainText().isEmpty());  // a secret: out of the box once taken
    Child<QComboBox>(&w, "folderCombo")->setCurrentIndex(1);
    QTest::mouseClick(Child<QPushButton>(&w, "confirmButton"), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    const auto login = session_->Snapshot();
    QCOMPARE(login.folderId, std::string("1002"));
    QVERIFY(login.cookies.find(space_.cookie.substr(0, space_.cookie.find(';'))) != std::string::npos);
  }

  // What is not a login gets the red line and changes nothing kept.
  void refused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("asked");  // whether the image space was asked
    QTest::newRow("not cookies") << "cookie2=abc\nthis is no cookie\tline" << "第 2 行不是 Cookie" << false;
    QTest::newRow("no cookie in it") << "=x; =y" << CookieLoginPane::kNoCookie << false;
    QTest::newRow("expired file") << Host() + "\tFALSE\t/\tFALSE\t1000\tcookie2\told\n" << CookieLoginPane::kNoCookie
                                  << false;
    QTest::newRow("wrong login") << "cookie2=wrong; _tb_token_=wrong" << CookieLoginPane::kNoCookieLogin << true;
  }
  void refused() {
    QFETCH(QString, text);
    QFETCH(QString, note);
    QFETCH(bool, asked);
    ImageSpaceLoginWindow w(*session_, Setup());
    w.show();
    const QStringList folders = Paste(&w, text);
    QVERIFY(folders.isEmpty());
    QVERIFY2(Note(&w).startsWith(note), qPrintable(Note(&w)));
    QCOMPARE(w.refreshing(), false);
    QCOMPARE(QFile::exists(morvane::app::BrowserDataFolder() + "/browser-cookies.txt"), asked);
  }

  // The pasted login is kept for the next start, for this user alone: the
  // window lists the folders by itself then.
  void keptForTheNextStart() {
    {
      ImageSpaceLoginWindow w(*session_, Setup());
      w.show();
      QCOMPARE(Paste(&w, QString::fromStdString(space_.cookie)), kFolders);
      QTest::mouseClick(Child<QPushButton>(&w, "cancelButton"), Qt::LeftButton);
    }
    const QString kept = morvane::app::BrowserDataFolder() + "/browser-cookies.txt";
    std::string advice;
    QVERIFY2(morvane::IsPrivateFile(kept.toStdString(), &advice), advice.c_str());
    Restart();
    ImageSpaceLoginWindow w(*session_, Setup());
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return Folders(&w) == kFolders; }, kWait));
    // An empty box keeps the kept login for "刷新".
    QCOMPARE(Refresh(&w), kFolders);
  }

  // A cookies.txt dropped on the box lists the folders at once; the button
  // opens the manager page in the system's browser.
  void droppedFileAndBrowser() {
    const QString file = dir_->filePath("cookies.txt");
    {
      QFile out(file);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(("Cookie: " + space_.cookie + "\n").c_str());
    }
    ImageSpaceLoginWindow w(*session_, Setup());
    w.show();
    auto* pane = Child<CookieLoginPane>(&w, "cookiePane");
    std::vector<QUrl> opened;
    pane->openUrl = [&](const QUrl& url) { opened.push_back(url); };
    QTest::mouseClick(Child<QPushButton>(&w, "openBrowserButton"), Qt::LeftButton);
    QCOMPARE(opened.size(), size_t{1});
    QCOMPARE(opened[0].toString(), QString::fromStdString(space_.base + "/redaction/manager.htm"));
    QCOMPARE(Child<QLabel>(&w, "stepOne")->text(), QString(CookieLoginPane::kStepOne));

    QSignalSpy refreshed(&w, &ImageSpaceLoginWindow::refreshed);
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(file)});
    auto* box = Child<QPlainTextEdit>(&w, "cookieText");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &drop, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &enter);
    QDragMoveEvent move(QPoint(10, 10), Qt::CopyAction, &drop, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &move);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &drop, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &event);
    QVERIFY(refreshed.wait(kWait));
    QCOMPARE(Folders(&w), kFolders);
  }
};

int main(int argc, char** argv) {
  // The kept login and the saved one stay in a folder of their own.
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
  qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath("state")));
  qputenv("LOCALAPPDATA", QDir::toNativeSeparators(home.filePath("local")).toLocal8Bit());
  qputenv("APPDATA", QDir::toNativeSeparators(home.filePath("roaming")).toLocal8Bit());
  qputenv("MORVANE_LOGIN", "cookies");
  QApplication app(argc, argv);
  CookieLoginTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "cookie_login_test.moc"
