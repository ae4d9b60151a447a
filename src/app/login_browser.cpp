/*
 * Runs the embedded login browser and copies its cookies into the program's own store. One
 * LoginBrowser holds the profile that the panes' pages share, and each cookie the profile adds or
 * removes is converted by StoredCookieOf and passed to the kept cookies. MakeLoginPane falls back
 * to the cookie pane where the browser cannot start. PrepareLoginPanes has to run before the
 * application object is made, and ReleaseLoginPanes after the panes are gone.
 */
#include "app/login_browser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QLibraryInfo>
#include <QNetworkCookie>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <cstdio>

#include "app/cookie_login_pane.h"
#include "app/login_cookies.h"
#include "util/files.h"

namespace morvane::app {

namespace {

std::string Bytes(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

class PlainHttpGuard : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  // The guard is set on the profile, so it sees what a page loads, such as scripts and pictures,
  // and not only the page's own address.
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!BrowserMayLoad(info.requestUrl())) info.block(true);
  }
};

// The manager page in the login browser: a certificate that does not verify
// is refused (there is no "accept anyway"), and what the page writes to its
// console, which may hold cookie values, is not printed.
class LoginPage : public QWebEnginePage {
 public:
  LoginPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
      // The signal hands over a const error and rejecting is not const, hence the copy. Copies
      // share their state, so the refusal reaches the engine.
      QWebEngineCertificateError refused = error;
      refused.rejectCertificate();
    });
  }

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

LoginBrowser* instance = nullptr;

}  // namespace

bool BrowserMayLoad(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "ws") return true;
  const QString host = url.host().toLower();
  if (host == "localhost") return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

net::StoredCookie StoredCookieOf(const QNetworkCookie& cookie) {
  net::StoredCookie c;
  c.name = Bytes(cookie.name());
  c.value = Bytes(cookie.value());
  QString domain = cookie.domain().toLower();
  // A leading dot means that subdomains get the cookie too: ".a.b" is stored as "a.b" with
  // hostOnly false, while "a.b" gives hostOnly true.
  c.hostOnly = !domain.startsWith('.');
  while (domain.startsWith('.')) domain.remove(0, 1);
  c.domain = domain.toStdString();
  c.path = cookie.path().isEmpty() ? "/" : cookie.path().toStdString();
  c.secure = cookie.isSecure();
  c.httpOnly = cookie.isHttpOnly();
  if (!cookie.isSessionCookie()) {
    const qint64 seconds = cookie.expirationDate().toSecsSinceEpoch();
    c.expires = seconds > 0 ? static_cast<std::time_t>(seconds) : 1;  // 1: long expired
  }
  return c;
}

// ---------------------------------------------------------------------------
// LoginBrowser

LoginBrowser& LoginBrowser::Instance() {
  if (!instance) {
    // The static below is set up once, so an instance made again after Release does not register a
    // second routine.
    instance = new LoginBrowser;
    // Registered after the browser engine's own clean-up, so run before it.
    static const bool registered = (qAddPostRoutine(&LoginBrowser::Release), true);
    (void)registered;
  }
  return *instance;
}

void LoginBrowser::Release() {
  // Deleting null does nothing, so Release may run twice, from ReleaseLoginPanes and again as the
  // post routine.
  delete instance;
  instance = nullptr;
}

LoginBrowser::LoginBrowser() {
  const QString folder = BrowserDataFolder() + "/browser";
  MakePrivateFolder(folder.toStdString());
  profile_ = new QWebEngineProfile(QStringLiteral("imagespace"));
  profile_->setPersistentStoragePath(folder);
  profile_->setCachePath(folder);
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  // Session cookies are written to disk as well, so a login outlasts the program.
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile_->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
  guard_ = new PlainHttpGuard(profile_);
  profile_->setUrlRequestInterceptor(guard_);

  // The bridge is also the context of both connections, so Qt drops them if it is destroyed.
  CookieBridge* kept = &KeptLoginCookies();
  QWebEngineCookieStore* store = profile_->cookieStore();
  QObject::connect(store, &QWebEngineCookieStore::cookieAdded, kept,
                   [kept](const QNetworkCookie& c) { kept->Added(StoredCookieOf(c)); });
  QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, kept,
                   [kept](const QNetworkCookie& c) { kept->Removed(StoredCookieOf(c)); });
  // This reports the stored cookies through cookieAdded, so it must follow the connections or the
  // earlier login would be missed.
  store->loadAllCookies();
}

LoginBrowser::~LoginBrowser() {
  KeptLoginCookies().Save();
  delete profile_;  // the guard with it
}

// ---------------------------------------------------------------------------
// BrowserLoginPane

BrowserLoginPane::BrowserLoginPane(QWidget* parent) : LoginPane(parent) {
  setObjectName("browserPane");
  view_ = new QWebEngineView(this);
  view_->setObjectName("browser");
  view_->setGeometry(0, 0, 486, 272);
  // The page belongs to the view and goes with it. Qt requires a profile to outlive its pages, so
  // panes must be destroyed before LoginBrowser::Release.
  view_->setPage(new LoginPage(LoginBrowser::Instance().profile(), view_));
}

void BrowserLoginPane::Open(const QUrl& page) { view_->load(page); }

void BrowserLoginPane::ShowProblem(const QString& html) { view_->setHtml(html); }

// ---------------------------------------------------------------------------

bool BrowserCanStart() {
  if (qEnvironmentVariable("MORVANE_LOGIN") == "cookies") return false;
  const QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  // A path given in the environment decides alone: if it is not executable, the library folder is
  // not tried.
  if (!helper.isEmpty()) return QFileInfo(helper).isExecutable();
  return QFileInfo(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess").isExecutable();
}

LoginPane* MakeLoginPane(QWidget* parent) {
  if (BrowserCanStart()) return new BrowserLoginPane(parent);
  return new CookieLoginPane(parent);
}

void PrepareLoginPanes() {
  // Qt reads this attribute when the application object is created; set later, it has no effect.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Chromium refuses to start as root with its sandbox on. If the user has already set either
  // variable for this, the environment is left alone.
  if (RunsAsSuperUser() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") &&
      !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::fprintf(stderr, "morvane: running as root: the login browser runs without Chromium's sandbox\n");
  }
}

void ReleaseLoginPanes() {
  // The browser goes first, because its destructor still saves the kept cookies that the next call
  // releases.
  LoginBrowser::Release();
  ReleaseKeptLoginCookies();
}

}  // namespace morvane::app
