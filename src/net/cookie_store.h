// The process-wide cookie store: cookies kept by domain, path, the secure and
// HttpOnly flags and expiry, and matched to request addresses the way
// browsers match them. InetRequest without a cookie argument and
// TimedInetRequest with storeCookies send from it and record into it; the
// desktop application feeds it from its embedded browser through Add.
// Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::net {

struct StoredCookie {
  std::string name;
  std::string value;
  std::string domain;      // lower case, without a leading dot
  std::string path = "/";
  bool hostOnly = true;    // sent to `domain` alone, not to its subdomains
  bool secure = false;     // sent over https only
  bool httpOnly = false;   // kept from scripts; HTTP requests send it
  std::time_t expires = 0; // 0: a session cookie
};

class CookieStore {
 public:
  // The store shared by the whole process.
  static CookieStore& Default();

  // Records the value of one Set-Cookie header received from `url`
  // (attributes included). Returns false when the cookie was refused (a
  // domain the host does not belong to, a secure cookie over http, a
  // malformed line). An expiry in the past removes the cookie.
  bool SetFromHeader(std::string_view url, std::string_view setCookieValue,
                     std::time_t now = std::time(nullptr));

  // Adds or replaces a cookie given from outside (for instance from the
  // embedded browser). A cookie with the same name, domain, path and
  // host-only flag is replaced. A cookie already expired removes that one.
  void Add(StoredCookie cookie, std::time_t now = std::time(nullptr));

  // The cookies a request to `url` carries, longest path first, then oldest
  // first; and the same as the value of a Cookie header ("a=1; b=2").
  std::vector<StoredCookie> CookiesFor(std::string_view url, std::time_t now = std::time(nullptr)) const;
  std::string CookieHeaderFor(std::string_view url, std::time_t now = std::time(nullptr)) const;

  // Every cookie that has not expired.
  std::vector<StoredCookie> All(std::time_t now = std::time(nullptr)) const;

  void Remove(std::string_view name, std::string_view domain, std::string_view path);
  void Clear();

 private:
  struct Entry {
    StoredCookie cookie;
    std::uint64_t order;
  };
  void AddLocked(StoredCookie cookie, std::time_t now);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t nextOrder_ = 0;
};

}  // namespace morvane::net
