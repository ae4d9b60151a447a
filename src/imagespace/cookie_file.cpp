/*
 * Turns cookie text into StoredCookie records and writes such records back as a Netscape cookie
 * file. ReadCookieFile and ParseCookieFile go through ParseCookieLines, which handles one line at
 * a time and passes "name=value" lines to CookiesOfText. CookiesOfPaste first looks for `Cookie:`
 * header lines and falls back on the same line parser. Failures name a line by its number, never
 * by its content, since the content may be a login.
 */
#include "imagespace/cookie_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/text.h"

#include "util/files.h"

namespace morvane::imagespace {

namespace {


// Keeps empty fields, because a field's position gives its meaning: "a", tab, tab, "b" yields
// three. The views point into `line`, which must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

}  // namespace

std::vector<net::StoredCookie> CookiesOfText(std::string_view cookieText, const std::string& host) {
  std::vector<net::StoredCookie> cookies;
  for (const std::string& entry : Split(cookieText, ";")) {
    std::string e = TrimAscii(entry);
    // Cuts at the first '=', so a value may hold more of them: "x=1=2" gives name "x" and value
    // "1=2". Entries without a name or without '=' are skipped silently.
    size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    net::StoredCookie c;
    c.name = TrimAscii(std::string_view(e).substr(0, eq));
    c.value = TrimAscii(std::string_view(e).substr(eq + 1));
    c.domain = host;
    c.path = "/";
    c.hostOnly = true;
    if (!c.name.empty()) cookies.push_back(std::move(c));
  }
  return cookies;
}

std::string FormatCookieFile(const std::vector<net::StoredCookie>& cookies) {
  std::string text = "# Netscape HTTP Cookie File\n";
  // A tab would shift the fields after it and a line break would cut the record in two.
  auto writable = [](const std::string& s) { return s.find_first_of("\t\r\n") == std::string::npos; };
  for (const net::StoredCookie& c : cookies) {
    if (c.name.empty() || c.domain.empty() || !writable(c.name) || !writable(c.value) || !writable(c.domain) ||
        !writable(c.path))
      continue;
    if (c.httpOnly) text += "#HttpOnly_";
    // A domain cookie for a.cn is written as ".a.cn" with TRUE, a host-only one as "a.cn" with
    // FALSE.
    text += (c.hostOnly ? "" : ".") + c.domain + "\t" + (c.hostOnly ? "FALSE" : "TRUE") + "\t" +
            (c.path.empty() ? std::string("/") : c.path) + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" +
            std::to_string(static_cast<long long>(c.expires)) + "\t" + c.name + "\t" + c.value + "\n";
  }
  return text;
}

namespace {

// ParseCookieFile, which also names the line it could not read.
bool ParseCookieLines(std::string_view content, const std::string& defaultHost, std::vector<net::StoredCookie>* cookies,
                      std::string* error, std::time_t now, int* badLine) {
  // When false is returned, the cookies of the lines before the bad one are still in the vector,
  // so the caller must look at the result first.
  cookies->clear();
  int number = 0;
  for (std::string_view raw : TextLines(content)) {
    ++number;
    std::string line = TrimAscii(raw);
    if (line.empty()) continue;
    bool httpOnly = false;
    // Tested before the comment case, since this prefix also begins with '#'. The 10 removed is
    // its length.
    if (line.rfind("#HttpOnly_", 0) == 0) {
      httpOnly = true;
      line = line.substr(10);
    } else if (line[0] == '#') {
      continue;
    }
    std::vector<std::string_view> f = Fields(line);
    // No tab and an '=': a cookie text rather than a table row. After "#HttpOnly_" a full row is
    // required.
    if (f.size() == 1 && !httpOnly && line.find('=') != std::string::npos) {
      std::vector<net::StoredCookie> text = CookiesOfText(line, defaultHost);
      cookies->insert(cookies->end(), text.begin(), text.end());
      continue;
    }
    // Six fields are a row without its value, which is read as an empty value.
    if (f.size() != 7 && f.size() != 6) {
      if (badLine) *badLine = number;
      if (error) *error = "line " + std::to_string(number) + " is neither a cookie nor a comment";
      return false;
    }
    net::StoredCookie c;
    std::string domain = AsciiLower(TrimAscii(f[0]));
    // Either sign is enough for a domain cookie: the TRUE flag or the leading dot. The dots are
    // then removed, so the flag alone carries the difference.
    c.hostOnly = !(f[1] == "TRUE" || (!domain.empty() && domain[0] == '.'));
    while (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
    c.domain = domain;
    c.path = f[2].empty() || f[2][0] != '/' ? "/" : std::string(f[2]);
    c.secure = f[3] == "TRUE";
    char* end = nullptr;
    const std::string expiry(f[4]);
    long long expires = std::strtoll(expiry.c_str(), &end, 10);
    // `end` stops at the first character that is not part of the number, so "12x" is refused, as
    // are an empty and a negative expiry.
    if (expiry.empty() || (end && *end) || expires < 0) {
      if (badLine) *badLine = number;
      if (error) *error = "line " + std::to_string(number) + " has no valid expiry";
      return false;
    }
    c.expires = static_cast<std::time_t>(expires);
    c.name = std::string(f[5]);
    c.value = f.size() == 7 ? std::string(f[6]) : std::string();
    c.httpOnly = httpOnly;
    if (c.domain.empty() || c.name.empty()) {
      if (badLine) *badLine = number;
      if (error) *error = "line " + std::to_string(number) + " has no domain or no name";
      return false;
    }
    // Expiry 0 marks a session cookie and is kept; one equal to `now` already counts as expired.
    if (c.expires != 0 && c.expires <= now) continue;  // expired
    cookies->push_back(std::move(c));
  }
  return true;
}

}  // namespace

bool ParseCookieFile(std::string_view content, const std::string& defaultHost, std::vector<net::StoredCookie>* cookies,
                     std::string* error, std::time_t now) {
  return ParseCookieLines(content, defaultHost, cookies, error, now, nullptr);
}

namespace {

// "cookie:" at the start of a line, in any case: the rest of the line is a
// cookie text.
bool IsCookieHeader(std::string_view line) {
  return line.size() >= 7 && AsciiLower(std::string(line.substr(0, 7))) == "cookie:";
}

}  // namespace

bool CookiesOfPaste(std::string_view text, const std::string& defaultHost, std::vector<net::StoredCookie>* cookies,
                    int* badLine, std::time_t now) {
  cookies->clear();
  // A ";" is added after each header's text, so several `Cookie:` lines join into one cookie text.
  std::string headers;  // the cookie texts of the header lines, when there are any
  for (std::string_view raw : TextLines(text)) {
    const std::string line = TrimAscii(raw);
    if (IsCookieHeader(line)) headers += TrimAscii(std::string_view(line).substr(7)) + ";";
  }
  // One header line is enough to ignore all the others, so a copied header block has no bad line.
  // A header with nothing after the colon still gives true, with no cookies.
  if (!headers.empty()) {
    *cookies = CookiesOfText(headers, defaultHost);
    return true;
  }
  return ParseCookieLines(text, defaultHost, cookies, nullptr, now, badLine);
}

bool ReadCookieFile(const std::string& path, const std::string& defaultHost, std::vector<net::StoredCookie>* cookies,
                    std::string* error) {
  std::string text;
  if (!ReadFile(path, &text, error)) return false;
  // Parsed into a string of its own so that the path can be put before the message; a read failure
  // keeps ReadFile's message.
  std::string e;
  if (!ParseCookieFile(text, defaultHost, cookies, &e)) {
    if (error) *error = path + ": " + e;
    return false;
  }
  return true;
}

}  // namespace morvane::imagespace
