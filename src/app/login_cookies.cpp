/*
 * Keeps a login's cookies in a map, mirrored into the process cookie store and into a file. Added,
 * Removed and ReplaceAll change map and store together and mark the map dirty; Save writes the map
 * out. KeptLoginCookies makes and restores the process's one bridge, and ReleaseKeptLoginCookies
 * destroys it, which saves pending changes.
 */
#include "app/login_cookies.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <ctime>

#include "imagespace/cookie_file.h"
#include "util/files.h"

namespace morvane::app {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

CookieBridge* kept = nullptr;

}  // namespace

QString BrowserDataFolder() {
  const std::string folder = UserDataFolder();
  MakePrivateFolder(folder);
  const QString path = QString::fromStdString(folder);
  // An existing folder is brought back to this user alone.
  QFile::setPermissions(path, kOwnerOnly | QFileDevice::ExeOwner);
  return path;
}

CookieBridge::CookieBridge(net::CookieStore& store, QString file, QObject* parent)
    : QObject(parent), store_(store), file_(std::move(file)) {}

CookieBridge::~CookieBridge() { Save(); }

// A missing or unreadable file gives 0 and leaves map and store alone. Entries with equal keys
// count once, because the result is the map's size.
int CookieBridge::Restore() {
  if (!QFile::exists(file_)) return 0;
  QFile::setPermissions(file_, kOwnerOnly);  // the copy holds login cookies: the user's alone
  std::vector<net::StoredCookie> cookies;
  std::string error;
  if (!imagespace::ReadCookieFile(file_.toStdString(), "localhost", &cookies, &error)) return 0;
  for (net::StoredCookie& c : cookies) {
    // The map takes its copy first; the next line moves c away.
    cookies_[KeyOf(c)] = c;
    store_.Add(std::move(c));
  }
  return static_cast<int>(cookies_.size());
}

void CookieBridge::Added(net::StoredCookie c) {
  if (c.name.empty() || c.domain.empty()) return;
  if (c.expires != 0 && c.expires <= std::time(nullptr)) {
    cookies_.erase(KeyOf(c));
  } else {
    cookies_[KeyOf(c)] = c;
  }
  store_.Add(std::move(c));  // an expired cookie removes the stored one
  Changed();
}

void CookieBridge::Removed(const net::StoredCookie& c) {
  cookies_.erase(KeyOf(c));
  store_.Remove(c.name, c.domain, c.path);
  Changed();
}

void CookieBridge::ReplaceAll(std::vector<net::StoredCookie> cookies) {
  // The store is cleared by way of the map, so the map must still be full here.
  for (const auto& [key, c] : cookies_) store_.Remove(c.name, c.domain, c.path);
  cookies_.clear();
  for (net::StoredCookie& c : cookies) {
    cookies_[KeyOf(c)] = c;
    store_.Add(std::move(c));
  }
  dirty_ = true;
  Save();
}

void CookieBridge::Changed() {
  dirty_ = true;
  if (saveQueued_) return;
  // A login sets several cookies at once: they are written together.
  saveQueued_ = true;
  // Runs once control is back in the event loop, so ten changes in a row give one write.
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
  out.setPermissions(kOwnerOnly);
  out.write(text.data(), static_cast<qint64>(text.size()));
  // Until commit the old file stays in place; after a failure dirty_ stays set and a later Save
  // tries again.
  if (out.commit()) dirty_ = false;
}

CookieBridge& KeptLoginCookies() {
  if (!kept) {
    kept = new CookieBridge(net::CookieStore::Default(), BrowserDataFolder() + "/browser-cookies.txt");
    kept->Restore();
    // The static registers the routine once, even when the bridge is made again after a release.
    static const bool registered = (qAddPostRoutine(&ReleaseKeptLoginCookies), true);
    (void)registered;
  }
  return *kept;
}

void ReleaseKeptLoginCookies() {
  delete kept;
  kept = nullptr;
}

}  // namespace morvane::app
