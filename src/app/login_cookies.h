// The login's cookies, kept between starts of the program.
//
// Every cookie a login gives (in the embedded browser, or pasted by the
// user) reaches net::CookieStore::Default(), so that the folder list and the
// confirmation see the login as it is. A copy of those cookies (a Netscape
// cookie file) is kept in BrowserDataFolder(), readable by the user alone,
// and put into the process cookie store when the program needs the login
// again.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "net/cookie_store.h"

namespace morvane::app {

// Where the login keeps its cookies and the embedded browser its storage:
// $XDG_DATA_HOME/morvane (~/.local/share/morvane) on Linux,
// %LOCALAPPDATA%\Morvane on Windows; created for this user alone.
QString BrowserDataFolder();

// Mirrors a login's cookies into a cookie store and into a cookie file.
class CookieBridge : public QObject {
  Q_OBJECT
 public:
  // `file`: the copy of the cookies (written for this user alone).
  CookieBridge(net::CookieStore& store, QString file, QObject* parent = nullptr);
  ~CookieBridge() override;

  // Puts the cookies of the file that have not expired into the store.
  // Returns how many.
  int Restore();

  // A cookie was added, replaced or removed (an expired one removes).
  void Added(net::StoredCookie cookie);
  void Removed(const net::StoredCookie& cookie);
  // A new login: its cookies take the place of all the kept ones.
  void ReplaceAll(std::vector<net::StoredCookie> cookies);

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

// The process's kept login: the bridge between the process cookie store
// and BrowserDataFolder()/browser-cookies.txt, restored on first use.
CookieBridge& KeptLoginCookies();
// Writes and drops it (before the application object goes).
void ReleaseKeptLoginCookies();

}  // namespace morvane::app
