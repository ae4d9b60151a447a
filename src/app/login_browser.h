// The embedded browser of the image-space login (Qt WebEngine): one
// persistent browser profile for the whole process. Every cookie the browser
// adds (HttpOnly ones included) and every cookie it removes reaches the kept
// login (login_cookies.h). The browser keeps its own storage in
// BrowserDataFolder()/browser; it does not report the cookies it loads from
// there, which is why the kept login's copy is what the program restores.
//
// The browser loads plain http only from loopback hosts, accepts a
// certificate only when it verifies, and never prints what a page writes to
// its console.
#pragma once

#include <QUrl>

#include "app/login_pane.h"
#include "net/cookie_store.h"

class QNetworkCookie;
class QWebEngineProfile;
class QWebEngineUrlRequestInterceptor;
class QWebEngineView;

namespace morvane::app {

// Whether the browser may load `url`: plain http and ws only from a loopback
// host (127.0.0.0/8, ::1, localhost); https, wss and the browser's own
// schemes always.
bool BrowserMayLoad(const QUrl& url);

// A browser cookie as the process cookie store keeps it: a domain written
// with a leading "." is a domain cookie, one without it a host-only cookie.
net::StoredCookie StoredCookieOf(const QNetworkCookie& cookie);

// The process's login browser: its profile, with the request guard, its
// cookies going to the kept login. Created on first use.
class LoginBrowser {
 public:
  static LoginBrowser& Instance();
  // Deletes the profile (before the application object goes); the next
  // Instance() makes a new one.
  static void Release();

  QWebEngineProfile* profile() const { return profile_; }

 private:
  LoginBrowser();
  ~LoginBrowser();

  QWebEngineProfile* profile_ = nullptr;
  QWebEngineUrlRequestInterceptor* guard_ = nullptr;
};

// The login pane of the embedded browser: the manager page, where the shop
// owner logs in.
class BrowserLoginPane : public LoginPane {
  Q_OBJECT
 public:
  explicit BrowserLoginPane(QWidget* parent = nullptr);

  void Open(const QUrl& page) override;
  void ShowProblem(const QString& html) override;

  QWebEngineView* view() const { return view_; }

 private:
  QWebEngineView* view_ = nullptr;
};

// Whether the embedded browser can start here: its helper process is
// installed and MORVANE_LOGIN does not ask for the cookie pane.
bool BrowserCanStart();

}  // namespace morvane::app
