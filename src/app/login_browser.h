// The embedded browser of the image-space login: one persistent browser
// profile for the whole process, whose cookies are the process cookie
// store's.
//
// Every cookie the browser adds (HttpOnly ones included) and every cookie it
// removes reaches net::CookieStore::Default(), so that the folder list and
// the confirmation see the login exactly as the browser has it. The browser
// keeps its cookies, session cookies included, in its storage folder; it does
// not report the cookies it loads from there, so the bridge keeps a copy of
// the browser's cookies beside it (a Netscape cookie file) and puts it into
// the process cookie store when the profile is created. Both live in
// BrowserDataFolder(), readable by the user alone.
//
// The browser loads plain http only from loopback hosts, accepts a
// certificate only when it verifies, and never prints what a page writes to
// its console.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <map>
#include <string>
#include <tuple>

#include "net/cookie_store.h"

class QNetworkCookie;
class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;

namespace morvane::app {

// $XDG_DATA_HOME/morvane (XDG_DATA_HOME defaults to ~/.local/share), created
// with mode 0700 and kept at it.
QString BrowserDataFolder();

// Whether the browser may load `url`: plain http and ws only from a loopback
// host (127.0.0.0/8, ::1, localhost); https, wss and the browser's own
// schemes always.
bool BrowserMayLoad(const QUrl& url);

// A browser cookie as the process cookie store keeps it: a domain written
// with a leading "." is a domain cookie, one without it a host-only cookie.
net::StoredCookie StoredCookieOf(const QNetworkCookie& cookie);

// Mirrors the browser's cookies into a cookie store and into a cookie file.
class CookieBridge : public QObject {
  Q_OBJECT
 public:
  // `file`: the copy of the browser's cookies (written with mode 0600).
  CookieBridge(net::CookieStore& store, QString file, QObject* parent = nullptr);
  ~CookieBridge() override;

  // Puts the cookies of the file that have not expired into the store.
  // Returns how many.
  int Restore();

  // The browser added, replaced or removed a cookie.
  void Added(const QNetworkCookie& cookie);
  void Removed(const QNetworkCookie& cookie);

  // Writes the file now when the cookies changed since it was last written.
  void Save();

 private:
  using Key = std::tuple<std::string, std::string, std::string, bool>;  // name, domain, path, host-only
  static Key KeyOf(const net::StoredCookie& c) { return {c.name, c.domain, c.path, c.hostOnly}; }
  void Changed();

  net::CookieStore& store_;
  QString file_;
  std::map<Key, net::StoredCookie> cookies_;
  bool dirty_ = false;
  bool saveQueued_ = false;
};

// The process's login browser: its profile, with the bridge to the process
// cookie store and the request guard. Created on first use.
class LoginBrowser {
 public:
  static LoginBrowser& Instance();
  // Deletes the profile (before the application object goes); the next
  // Instance() makes a new one.
  static void Release();

  QWebEngineProfile* profile() const { return profile_; }
  CookieBridge* cookies() const { return bridge_; }

 private:
  LoginBrowser();
  ~LoginBrowser();

  QWebEngineProfile* profile_ = nullptr;
  QWebEngineUrlRequestInterceptor* guard_ = nullptr;
  CookieBridge* bridge_ = nullptr;
};

// Before the application object exists: what the embedded browser needs
// (shared OpenGL contexts; run as root, Chromium's sandbox cannot start and
// is turned off, with a note on standard error).
void PrepareBrowserEnvironment();

}  // namespace morvane::app
