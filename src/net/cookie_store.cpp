/*
 * Keeps cookies in memory and picks those a request address may carry. SetFromHeader parses a
 * Set-Cookie value and Add normalises a ready-made cookie; both end in AddLocked, which replaces,
 * removes or appends an entry. CookiesFor filters the entries by expiry, scheme, domain and path
 * and sorts the matches, which CookieHeaderFor joins into one text. The entries and the order
 * counter are shared and touched only under mutex_; parsing happens before it is taken.
 */
#include "net/cookie_store.h"

#include <curl/curl.h>

#include <algorithm>

#include "net/address.h"
#include "util/text.h"

namespace morvane::net {

namespace {

std::string TrimAscii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Digits and dots alone count as an IPv4 address, a leading bracket as IPv6. Addresses have no
// subdomains, so callers demand an exact match for them.
bool IsIpAddress(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Domain matching as browsers do it.
bool DomainMatches(const StoredCookie& c, std::string_view host) {
  if (host == c.domain) return true;
  if (c.hostOnly || IsIpAddress(host)) return false;
  // With domain "example.com", "a.example.com" matches because a dot stands before the suffix;
  // "badexample.com" does not. The size test comes first so that the index cannot wrap below zero.
  return host.size() > c.domain.size() && host.substr(host.size() - c.domain.size()) == c.domain &&
         host[host.size() - c.domain.size() - 1] == '.';
}

bool PathMatches(std::string_view cookiePath, std::string_view requestPath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  // The prefix matched and the texts differ, so requestPath is longer and the index is in range.
  // "/docs" covers "/docs/a" but not "/docsearch". cookiePath must not be empty; SetFromHeader and
  // Add see to that.
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The request path without its query, "/" when empty.
std::string PathOnly(std::string_view path) {
  size_t q = path.find_first_of("?#");
  std::string p(path.substr(0, q));
  return p.empty() || p[0] != '/' ? "/" : p;
}

std::string DefaultPath(std::string_view requestPath) {
  std::string p = PathOnly(requestPath);
  size_t last = p.rfind('/');
  // "/a/b/c" gives "/a/b", and "/a" gives "/".
  return last == 0 || last == std::string::npos ? "/" : p.substr(0, last);
}

std::string WithoutLeadingDots(std::string_view s) {
  size_t first = s.find_first_not_of('.');
  return first == std::string_view::npos ? std::string() : std::string(s.substr(first));
}

}  // namespace

CookieStore& CookieStore::Default() {
  static CookieStore store;
  return store;
}

bool CookieStore::SetFromHeader(std::string_view url, std::string_view setCookieValue, std::time_t now) {
  if (setCookieValue.find_first_of("\r\n") != std::string_view::npos) return false;
  Address a = SplitAddress(url);
  if (!a.valid) return false;
  std::vector<std::string> parts = Split(setCookieValue, ";");
  if (parts.empty()) return false;
  size_t eq = parts[0].find('=');
  if (eq == std::string::npos) return false;
  StoredCookie c;
  c.name = TrimAscii(std::string_view(parts[0]).substr(0, eq));
  c.value = TrimAscii(std::string_view(parts[0]).substr(eq + 1));
  if (c.name.empty()) return false;
  c.domain = a.host;
  c.path = DefaultPath(a.path);
  // Lets Max-Age win over Expires in either order: a later Expires is skipped, an earlier one
  // overwritten.
  bool haveMaxAge = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    size_t e = part.find('=');
    std::string key = AsciiLower(TrimAscii(part.substr(0, e)));
    std::string value = e == std::string_view::npos ? std::string() : TrimAscii(part.substr(e + 1));
    if (key == "domain") {
      std::string d = AsciiLower(value);
      d = WithoutLeadingDots(d);
      if (d.empty()) continue;
      // A domain equal to the host skips the checks, so a host without a dot or an IP address may
      // name itself.
      if (d != a.host) {
        // The host must lie within the domain, and the domain must not be a
        // bare top-level name.
        bool within = a.host.size() > d.size() && a.host.substr(a.host.size() - d.size()) == d &&
                      a.host[a.host.size() - d.size() - 1] == '.';
        // For host "shop.example.com", "example.com" passes, "ample.com" lacks the dot before it
        // and "com" has no dot within.
        if (!within || d.find('.') == std::string::npos || IsIpAddress(a.host)) return false;
      }
      c.domain = d;
      c.hostOnly = false;
    } else if (key == "path") {
      if (!value.empty() && value[0] == '/') c.path = value;
    } else if (key == "secure") {
      c.secure = true;
    } else if (key == "httponly") {
      c.httpOnly = true;
    } else if (key == "max-age") {
      char* end = nullptr;
      long long seconds = std::strtoll(value.c_str(), &end, 10);
      // Max-Age counts only when the whole value is a number; "10s" or an empty value is passed
      // over, and Expires may still apply.
      if (value.empty() || (end && *end)) continue;
      haveMaxAge = true;
      // 0 means a session cookie, so an expiry already past is stored as 1, which AddLocked then
      // finds expired.
      c.expires = seconds <= 0 ? 1 : now + static_cast<std::time_t>(seconds);
    } else if (key == "expires" && !haveMaxAge) {
      std::time_t t = curl_getdate(value.c_str(), nullptr);
      if (t != -1) c.expires = t <= 0 ? 1 : t;
    }
  }
  if (c.secure && a.scheme != "https") return false;
  std::lock_guard<std::mutex> lock(mutex_);
  AddLocked(std::move(c), now);
  return true;
}

void CookieStore::Add(StoredCookie cookie, std::time_t now) {
  // DomainMatches compares exact text with a lower-cased host, so the domain is brought to that
  // form. hostOnly stays as given: ".example.com" with hostOnly true reaches "example.com" alone.
  cookie.domain = AsciiLower(cookie.domain);
  cookie.domain = WithoutLeadingDots(cookie.domain);
  if (cookie.path.empty() || cookie.path[0] != '/') cookie.path = std::string(1, '/');
  std::lock_guard<std::mutex> lock(mutex_);
  AddLocked(std::move(cookie), now);
}

// The caller must hold mutex_; std::mutex is not recursive, so it must not be locked again here.
void CookieStore::AddLocked(StoredCookie cookie, std::time_t now) {
  auto same = [&](const Entry& e) {
    return e.cookie.name == cookie.name && e.cookie.domain == cookie.domain &&
           e.cookie.path == cookie.path && e.cookie.hostOnly == cookie.hostOnly;
  };
  auto it = std::find_if(entries_.begin(), entries_.end(), same);
  bool expired = cookie.expires != 0 && cookie.expires <= now;
  if (it != entries_.end()) {
    if (expired) {
      entries_.erase(it);
    } else {
      it->cookie = std::move(cookie);  // keeps its original order
    }
    return;
  }
  if (!expired) entries_.push_back({std::move(cookie), nextOrder_++});
}

std::vector<StoredCookie> CookieStore::CookiesFor(std::string_view url, std::time_t now) const {
  std::vector<StoredCookie> result;
  Address a = SplitAddress(url);
  if (!a.valid) return result;
  std::string path = PathOnly(a.path);
  std::vector<const Entry*> matched;
  // Held until the copies are made, because matched points into entries_ and an Add from another
  // thread could move them.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_) {
    const StoredCookie& c = e.cookie;
    // Expired entries are only passed over; this const method does not erase them.
    if (c.expires != 0 && c.expires <= now) continue;
    if (c.secure && a.scheme != "https") continue;
    if (!DomainMatches(c, a.host) || !PathMatches(c.path, path)) continue;
    matched.push_back(&e);
  }
  std::stable_sort(matched.begin(), matched.end(), [](const Entry* x, const Entry* y) {
    if (x->cookie.path.size() != y->cookie.path.size()) return x->cookie.path.size() > y->cookie.path.size();
    return x->order < y->order;
  });
  for (const Entry* e : matched) result.push_back(e->cookie);
  return result;
}

std::string CookieStore::CookieHeaderFor(std::string_view url, std::time_t now) const {
  std::string header;
  // CookiesFor takes the lock itself and returns copies, so the lock must not be held here.
  for (const StoredCookie& c : CookiesFor(url, now)) {
    if (!header.empty()) header += "; ";
    header += c.name + "=" + c.value;
  }
  return header;
}

std::vector<StoredCookie> CookieStore::All(std::time_t now) const {
  std::vector<StoredCookie> result;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_)
    if (e.cookie.expires == 0 || e.cookie.expires > now) result.push_back(e.cookie);
  return result;
}

// Compares the text exactly, so the domain must be lower case without a leading dot. hostOnly is
// not compared: a host-only cookie and its subdomain twin both go.
void CookieStore::Remove(std::string_view name, std::string_view domain, std::string_view path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    return e.cookie.name == name && e.cookie.domain == domain && e.cookie.path == path;
  });
}

void CookieStore::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace morvane::net
