#include "app/login_browser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QNetworkCookie>
#include <QSaveFile>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imagespace/cookie_file.h"

namespace morvane::app {

namespace {

std::string Bytes(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

// Creates the folders of `path` that are missing, each with mode 0700, as
// the XDG base folders are created; existing ones are left as they are.
void MakeFolders(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  for (qsizetype i = 1; i <= p.size(); ++i)
    if (i == p.size() || p[i] == '/') ::mkdir(p.left(i).constData(), 0700);
}

// Creates `path` with mode 0700, or brings the existing folder to that mode.
void PrivateFolder(const QString& path) {
  MakeFolders(path);
  ::chmod(QFile::encodeName(path).constData(), 0700);
}

class PlainHttpGuard : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!BrowserMayLoad(info.requestUrl())) info.block(true);
  }
};

LoginBrowser* instance = nullptr;

}  // namespace

QString BrowserDataFolder() {
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (!base.startsWith('/')) {
    const QString home = qEnvironmentVariable("HOME");
    base = (home.isEmpty() ? QStringLiteral(".") : home) + "/.local/share";
  }
  MakeFolders(base);
  const QString folder = base + "/morvane";
  PrivateFolder(folder);
  return folder;
}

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
// CookieBridge

CookieBridge::CookieBridge(net::CookieStore& store, QString file, QObject* parent)
    : QObject(parent), store_(store), file_(std::move(file)) {}

CookieBridge::~CookieBridge() { Save(); }

int CookieBridge::Restore() {
  std::vector<net::StoredCookie> cookies;
  std::string error;
  const QByteArray path = QFile::encodeName(file_);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return 0;
  ::chmod(path.constData(), 0600);  // the copy holds login cookies: the user's alone
  if (!imagespace::ReadCookieFile(path.toStdString(), "localhost", &cookies, &error)) return 0;
  for (net::StoredCookie& c : cookies) {
    cookies_[KeyOf(c)] = c;
    store_.Add(std::move(c));
  }
  return static_cast<int>(cookies_.size());
}

void CookieBridge::Added(const QNetworkCookie& cookie) {
  net::StoredCookie c = StoredCookieOf(cookie);
  if (c.name.empty() || c.domain.empty()) return;
  if (c.expires != 0 && c.expires <= std::time(nullptr)) {
    cookies_.erase(KeyOf(c));
  } else {
    cookies_[KeyOf(c)] = c;
  }
  store_.Add(std::move(c));  // an expired cookie removes the stored one
  Changed();
}

void CookieBridge::Removed(const QNetworkCookie& cookie) {
  const net::StoredCookie c = StoredCookieOf(cookie);
  cookies_.erase(KeyOf(c));
  store_.Remove(c.name, c.domain, c.path);
  Changed();
}

void CookieBridge::Changed() {
  dirty_ = true;
  if (saveQueued_) return;
  // A login sets several cookies at once: they are written together.
  saveQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    saveQueued_ = false;
    Save();
  });
}

void CookieBridge::Save() {
  if (!dirty_) return;
  std::vector<net::StoredCookie> cookies;
  const std::time_t now = std::time(nullptr);
  for (const auto& [key, c] : cookies_)
    if (c.expires == 0 || c.expires > now) cookies.push_back(c);
  const std::string text = imagespace::FormatCookieFile(cookies);
  QSaveFile out(file_);
  if (!out.open(QIODevice::WriteOnly)) return;
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  out.write(text.data(), static_cast<qint64>(text.size()));
  if (out.commit()) dirty_ = false;
}

// ---------------------------------------------------------------------------
// LoginBrowser

LoginBrowser& LoginBrowser::Instance() {
  if (!instance) {
    instance = new LoginBrowser;
    // Registered after the browser engine's own clean-up, so run before it.
    static const bool registered = (qAddPostRoutine(&LoginBrowser::Release), true);
    (void)registered;
  }
  return *instance;
}

void LoginBrowser::Release() {
  delete instance;
  instance = nullptr;
}

LoginBrowser::LoginBrowser() {
  const QString folder = BrowserDataFolder();
  PrivateFolder(folder + "/browser");
  profile_ = new QWebEngineProfile(QStringLiteral("imagespace"));
  profile_->setPersistentStoragePath(folder + "/browser");
  profile_->setCachePath(folder + "/browser");
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile_->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
  guard_ = new PlainHttpGuard(profile_);
  profile_->setUrlRequestInterceptor(guard_);

  bridge_ = new CookieBridge(net::CookieStore::Default(), folder + "/browser-cookies.txt", profile_);
  bridge_->Restore();
  QWebEngineCookieStore* store = profile_->cookieStore();
  QObject::connect(store, &QWebEngineCookieStore::cookieAdded, bridge_, &CookieBridge::Added);
  QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, bridge_, &CookieBridge::Removed);
  store->loadAllCookies();
}

LoginBrowser::~LoginBrowser() {
  if (bridge_) bridge_->Save();
  delete profile_;  // the guard and the bridge with it
}

void PrepareBrowserEnvironment() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") &&
      !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::fprintf(stderr, "morvane: running as root: the login browser runs without Chromium's sandbox\n");
  }
}

}  // namespace morvane::app
