// Login cookies from a file: the Netscape cookie file that curl -c, wget and
// browser export extensions write (tab-separated domain, include-subdomains,
// path, secure, expiry, name, value; "#HttpOnly_" before the domain marks an
// HttpOnly cookie; other "#" lines are comments), or a file holding one
// cookie text "name=value; name2=value2".
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "net/cookie_store.h"

namespace morvane::imagespace {

// The cookies of a file's content. Cookies of a cookie-text line are given
// to `defaultHost` (host-only, path "/"). Expired cookies are left out.
// False with `error` (UTF-8, never holding a cookie value) when a line is
// neither a comment nor a cookie.
bool ParseCookieFile(std::string_view content, const std::string& defaultHost, std::vector<net::StoredCookie>* cookies,
                     std::string* error, std::time_t now = std::time(nullptr));

// The cookies of a text the user pasted from a browser: the value of a
// `Cookie:` request header (with or without its name), the request headers
// of a page as the browser's developer tools copy them (only their `cookie:`
// lines count), or the content of a Netscape cookie file. `badLine` (from 1)
// names the line that is none of these when false is returned.
bool CookiesOfPaste(std::string_view text, const std::string& defaultHost, std::vector<net::StoredCookie>* cookies,
                    int* badLine, std::time_t now = std::time(nullptr));

// The same for a file on disk.
bool ReadCookieFile(const std::string& path, const std::string& defaultHost, std::vector<net::StoredCookie>* cookies,
                    std::string* error);

// The Netscape cookie file text of `cookies`, which ParseCookieFile reads
// back as they are: a domain cookie's domain gets a leading "." and
// include-subdomains TRUE, an HttpOnly cookie the "#HttpOnly_" prefix, a
// session cookie the expiry 0. A cookie whose name, value, domain or path
// holds a tab, CR or LF cannot be written and is left out.
std::string FormatCookieFile(const std::vector<net::StoredCookie>& cookies);

// The cookies of a cookie text, for `host` (host-only, path "/").
std::vector<net::StoredCookie> CookiesOfText(std::string_view cookieText, const std::string& host);

}  // namespace morvane::imagespace
