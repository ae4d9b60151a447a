/*
 * Gathers cookies from response header blocks into one "name=value; name=value" text and merges
 * such texts. Variants A and B share AppendEntriesAB, while C has its own looser line rule and
 * also edits the block it reads. MergeCookies joins two texts by cookie name and passes the result
 * through RemoveDuplicateEntries. No state is kept between calls.
 */
#include "net/cookie_text.h"

#include <unordered_set>
#include <vector>

#include "util/hex.h"
#include "util/text.h"

namespace morvane::net {

namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Variants A and B share the line rule.
void AppendEntriesAB(std::string_view headerBlock, std::string& cookieText) {
  for (const std::string& line : Split(headerBlock, "\r\n")) {
    if (FindGbk(line, "Set-Cookie") == std::string_view::npos) continue;
    // The value probe: after the first "=" up to the ";" that follows it.
    if (TextBetween(line, "=", ";").empty()) continue;
    std::string entry = Trim(TextBetween(line, "Set-Cookie:", ";"));
    if (entry.empty()) continue;  // e.g. a "Set-Cookie2" line: nothing to add
    // Written before an entry, not after, so text already in cookieText is continued and no
    // separator trails.
    if (!cookieText.empty()) cookieText += "; ";
    cookieText += entry;
  }
}

}  // namespace

std::string CookieName(std::string_view entry) {
  size_t eq = FindGbk(entry, "=");
  if (eq == std::string_view::npos) return Trim(entry);
  return Trim(entry.substr(0, eq));
}

void CollectResponseCookiesA(std::string_view headerBlock, std::string& cookieText) {
  if (FindGbk(headerBlock, "Set-Cookie") == std::string_view::npos) return;
  AppendEntriesAB(headerBlock, cookieText);
}

std::string CollectResponseCookiesB(std::string_view headerBlock) {
  std::string result;
  if (FindGbk(headerBlock, "Set-Cookie:") == std::string_view::npos) return result;
  AppendEntriesAB(headerBlock, result);
  return result;
}

std::string CollectResponseCookiesC(std::string& headerBlock) {
  // Replaces the name by itself to settle its letter case for the searches below; the caller sees
  // the changed block.
  headerBlock = ReplaceAllNoCase(headerBlock, "Set-Cookie", "Set-Cookie");
  std::string result;
  for (const std::string& line : Split(headerBlock, "\r\n")) {
    if (FindGbk(line, "Set-Cookie") == std::string_view::npos) continue;
    std::string entry;
    // Unlike in A and B, a line without attributes such as "Set-Cookie: sid=1" still yields
    // "sid=1".
    if (FindGbk(line, ";") == std::string_view::npos) {
      entry = Trim(ReplaceAllNoCase(line, "Set-Cookie:", ""));
    } else {
      entry = Trim(TextBetween(line, "Set-Cookie:", ";"));
    }
    result += entry;
    result += "; ";
  }
  if (result.size() >= 2) result.resize(result.size() - 2);
  return result;
}

// Older "a=1; b=2; c=5" and newer "b=3; c=deleted" give "b=3; a=1": the newer names hide the older
// b and c.
std::string MergeCookies(std::string& older, std::string& newer) {
  older = RemoveSpaces(older);
  newer = RemoveSpaces(newer);
  std::vector<std::string> merged = Split(newer, ";");
  std::unordered_set<std::string> names;
  for (const std::string& entry : merged) names.insert(CookieName(entry));
  for (const std::string& entry : Split(older, ";")) {
    std::string name = CookieName(entry);
    if (names.count(name)) continue;
    names.insert(name);
    merged.push_back(entry);
  }
  std::string joined;
  for (const std::string& entry : merged) {
    // Dropped only now, after its name has kept an older entry of the same name out.
    if (EndsWith(entry, "=deleted")) continue;
    joined += entry;
    joined += "; ";
  }
  if (joined.size() >= 2) joined.resize(joined.size() - 2);
  older = RemoveDuplicateEntries(joined, "; ");
  return older;
}

std::string RemoveDuplicateEntries(std::string_view text, std::string_view separator) {
  std::unordered_set<std::string> seen;
  std::string result;
  for (std::string& piece : Split(text, separator)) {
    // Whole pieces are compared, so "a=1" and "a=2" both stay; of equal pieces the first is kept.
    if (!seen.insert(piece).second) continue;
    result += piece;
    result += separator;
  }
  if (result.size() >= separator.size()) result.resize(result.size() - separator.size());
  return result;
}

}  // namespace morvane::net
