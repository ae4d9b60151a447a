/*
 * Reads the folder records of a manager page into the session and turns the user's choice plus the
 * browser's cookies into a login. RefreshFolders fetches the page and gives it to ParseFolderPage,
 * which cuts JSON objects out of the text with ScanObjects and judges each one. The session then
 * holds ids and names as two parallel lists, and ConfirmImageSpace takes a position in them, so a
 * refresh has to come before a confirmation. The session's cancel flag connects CancelImageSpace
 * with UploadLoginStep.
 */
#include "imagespace/login.h"

#include <algorithm>
#include <cctype>

#include "imagespace/json_answer.h"
#include "imagespace/upload.h"
#include "net/cookie_text.h"
#include "net/requests.h"
#include "run/image_type.h"
#include "util/codepage.h"
#include "util/hex.h"
#include "util/text.h"

namespace morvane::imagespace {

namespace {

std::string JoinCookies(const std::vector<net::StoredCookie>& cookies, bool httpOnlyToo) {
  std::string text;
  for (const net::StoredCookie& c : cookies) {
    if (c.httpOnly && !httpOnlyToo) continue;
    if (!text.empty()) text += "; ";
    text += c.name + "=" + c.value;
  }
  return text;
}

std::string WithoutScheme(std::string_view address) {
  for (std::string_view scheme : {"https://", "http://"})
    if (address.size() >= scheme.size() && AsciiLower(address.substr(0, scheme.size())) == scheme)
      return std::string(address.substr(scheme.size()));
  return std::string(address);
}

}  // namespace

namespace {

// Objects with more levels of objects inside, or longer, are no records.
constexpr int kMaxRecordNesting = 2;
constexpr size_t kMaxRecordBytes = 64 * 1024;
constexpr size_t kMaxOpenObjects = 256;
constexpr size_t kMaxFolderIdLength = 64;

// Calls found(begin, end) for each object of a UTF-8 text that may be a
// record, innermost first. Inside an object, JSON strings are stepped over;
// a line break inside one shows that the text is no JSON there, and the
// objects open so far are dropped.
template <typename Found>
void ScanObjects(std::string_view text, const Found& found) {
  struct Open {
    size_t begin;
    int nesting;  // levels of objects inside it
  };
  // The objects still open at the current byte, outermost first; the last entry is the one the
  // scan is in.
  std::vector<Open> open;
  bool inString = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Quotes outside an object are ignored on purpose: a lone quote or apostrophe in the page's
    // markup must not hide the records after it.
    if (open.empty()) {
      if (c == '{') open.push_back({i, 0});
      continue;
    }
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      else if (c == '\n' || c == '\r') {
        open.clear();
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      // Bounds the stack on a page full of unclosed braces: the objects open so far are given up
      // and the scan starts afresh at this brace.
      if (open.size() == kMaxOpenObjects) open.clear();
      open.push_back({i, 0});
    } else if (c == '}') {
      // The stack cannot be empty here, since the check at the top of the loop has already dealt
      // with that case.
      const Open closed = open.back();
      open.pop_back();
      // The level is passed outward as each object closes, and the deepest child counts. In
      // {"a":{"b":{}}} the innermost has 0, the middle one 1 and the outermost 2, which is still
      // reported; one more object around them would have 3 and is not.
      if (!open.empty()) open.back().nesting = std::max(open.back().nesting, closed.nesting + 1);
      if (closed.nesting <= kMaxRecordNesting && i + 1 - closed.begin <= kMaxRecordBytes) found(closed.begin, i + 1);
    }
  }
}

// A GBK page as UTF-8, zero bytes as spaces (a conversion ends at one).
std::string PageText(std::string_view page) {
  std::string text;
  while (!page.empty()) {
    // Without a zero byte substr takes the whole rest and the loop ends. "ab", a zero byte and
    // "cd" become "ab cd", so the text behind the zero is kept.
    const size_t zero = page.find('\0');
    text += GbkToUtf8(page.substr(0, zero));
    if (zero == std::string_view::npos) break;
    text += ' ';
    page.remove_prefix(zero + 1);
  }
  return text;
}

bool UsableFolderId(std::string_view id) {
  if (id.empty() || id.size() > kMaxFolderIdLength) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != ':') return false;
  return true;
}

// A record's name (UTF-8) fit for the list: GBK, control characters as
// spaces, trimmed.
std::string ListedName(std::string_view name) {
  std::string out(name);
  // The cast matters where char is signed: bytes of multi-byte characters would be negative there
  // and be wiped out as control characters.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return Trim(Utf8ToGbk(out));
}

struct Record {
  // Byte offset of the record in the UTF-8 text; it serves only to restore the page's order.
  size_t begin = 0;
  std::string name;  // GBK
  std::string id;
};

}  // namespace

FolderList ParseFolderPage(std::string_view page, const std::function<void()>& step) {
  FolderList list;
  // The limit counts bytes of the GBK page, while the offsets that ScanObjects reports refer to
  // the converted text.
  const std::string text = PageText(page.substr(0, kMaxFolderPageBytes));
  std::vector<Record> records;
  // `what`: the record's name (GBK) or id.
  auto skip = [&](const std::string& chinese, const std::string& english, const std::string& what) {
    const std::string shown = ShownAnswerText(what.empty() ? "?" : GbkToUtf8(what), 60);
    list.skipped.push_back({chinese + "，未列出（" + shown + "）", english + " is not listed (" + shown + ")"});
  };
  ScanObjects(text, [&](size_t begin, size_t end) {
    const ParsedJson parsed = ParseJson(std::string_view(text).substr(begin, end - begin));
    if (step) step();
    if (!parsed.object()) return;
    const Json& o = parsed.value;
    // Objects that fail this are ordinary page data and are dropped without a note; those that
    // pass and still cannot be listed are noted through skip.
    if (!o.contains("name") || !(o.contains("id") || o.contains("type"))) return;  // no folder record
    const std::string name = ListedName(MemberText(o, "name"));
    const std::string id = TrimAscii(MemberText(o, "id"));
    // Tested first, because the parser kept the last of the two values and the record would
    // otherwise look usable. The set of repeats covers nested objects too, so a doubled "id"
    // inside an inner object also skips the record.
    if (parsed.Repeats({"name", "id"})) {
      skip("文件夹记录的名称或编号写了两次", "a folder record that gives its name or id twice", name.empty() ? id : name);
    } else if (!o.contains("id")) {
      skip("文件夹记录没有编号", "a folder record without an id", name);
    } else if (!UsableFolderId(id)) {
      skip("文件夹记录的编号无法使用", "a folder record with an unusable id", name);
    } else if (name.empty()) {
      skip("文件夹记录没有名称", "a folder record without a name", id);
    } else {
      records.push_back({begin, name, id});
    }
  });
  // In the order they start in the page (an object ends after those inside it).
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.begin < b.begin; });
  for (const Record& r : records) {
    // The first record with an id wins. A later one with the same name is dropped silently, as
    // pages may repeat a record; with another name it is noted, because that folder cannot be
    // chosen.
    auto same = std::find(list.ids.begin(), list.ids.end(), r.id);
    if (same != list.ids.end()) {
      if (list.names[static_cast<size_t>(same - list.ids.begin())] != r.name)
        skip("文件夹编号 " + r.id + " 已用于另一个文件夹", "a second folder record with the id " + r.id, r.name);
      continue;
    }
    list.ids.push_back(r.id);
    list.names.push_back(r.name);
  }
  return list;
}

FolderList RefreshFolders(ImageSpaceSession& session, const ImageSpaceHosts& hosts, const net::NetOptions& net,
                          const std::function<void()>& step) {
  FolderList list;
  // A refused address leaves the page empty, so nothing is sent and the lists below come out
  // empty.
  std::string problem = CookieSafetyProblem(hosts.imageSpace, "the image-space host");
  std::string page;
  net::TransferReport report;
  if (problem.empty()) {
    net::InetArgs args;  // no cookie argument: the process cookie store supplies the login
    args.net = net;
    // Replaces the caller's report pointer so that the outcome can be examined here; the result is
    // copied to the caller's report further down.
    args.net.report = &report;
    if (args.net.maxBodyBytes == 0 || args.net.maxBodyBytes > kMaxFolderPageBytes) args.net.maxBodyBytes = kMaxFolderPageBytes;
    page = net::InetRequest(ManagerPageUrl(hosts), args);
  }
  list = ParseFolderPage(page, step);
  list.error = problem;
  // A page that yielded folders is not called unreachable, whatever the transfer reported. A stop
  // is left out as well, since it says nothing about the server.
  if (problem.empty() && list.ids.empty()) {
    if (report.failure != net::TransferFailure::None && report.failure != net::TransferFailure::Stopped) {
      FailureReason why;
      why.kind = FailureKind::Connection;
      why.transfer = report.failure;
      list.unreachable = ReasonTextChinese(why);
      list.unreachableEnglish = net::FailureText(report.failure);
    } else if (report.status >= 500) {
      list.unreachable = "服务器返回 HTTP " + std::to_string(report.status);
      list.unreachableEnglish = "the server answered HTTP " + std::to_string(report.status);
    }
  }
  if (net.report) *net.report = report;
  // Both lists are replaced even after a failure, so old folders do not stay selectable and a
  // confirmation is refused until a refresh succeeds.
  session.SetFolderIds(list.ids);
  session.SetFolderNames(list.names);
  return list;
}

std::string ReadBrowserCookies(std::string_view pageAddress, std::string_view name, const net::CookieStore& store) {
  const std::string url = "https://" + WithoutScheme(pageAddress);
  const std::vector<net::StoredCookie> cookies = store.CookiesFor(url);
  std::string older = JoinCookies(cookies, false);
  std::string newer = JoinCookies(cookies, true);
  std::string merged = net::MergeCookies(older, newer);
  if (name.empty()) return merged;
  std::string t = Trim(merged);
  // Closes the last cookie so that the search below finds an end for it: with "a=1; b=2" and the
  // name "b" the text becomes "a=1; b=2;" and the result is "b=2".
  if (t.empty() || t.back() != ';') t += ";";
  std::string value = TextBetween(t, std::string(name) + "=", ";");
  return value.empty() ? std::string() : std::string(name) + "=" + value;
}

ConfirmResult ConfirmImageSpace(ImageSpaceSession& session, const ConfirmInput& input, const ImageSpaceHosts& hosts,
                                const net::CookieStore& store) {
  ConfirmResult result;
  const std::string cookies = ReadBrowserCookies(ManagerPageUrl(hosts), {}, store);
  const std::vector<std::string> ids = session.folderIds();
  // The position is checked against the local copy of the ids that is indexed below. The test for
  // a negative value precedes the cast, which would turn -1 into a huge number.
  if (cookies.empty() || input.selected < 0 || static_cast<size_t>(input.selected) >= ids.size()) {
    result.refusal = kNotLoggedInMessage;
    return result;
  }
  const std::vector<std::string> names = session.folderNames();
  const size_t at = static_cast<size_t>(input.selected);
  // The names are fetched separately from the ids, so their length is checked on its own; a
  // missing name becomes an empty text and does not prevent the login.
  session.Confirm(cookies, ids[at], input.isPublic, input.watermark, at < names.size() ? names[at] : std::string());
  result.login = session.Snapshot();
  return result;
}

void CancelImageSpace(ImageSpaceSession& session) { session.SetCancelled(true); }

bool UploadLoginStep(ImageSpaceSession& session, const std::function<void()>& openWindow) {
  if (openWindow) openWindow();
  // Read only after the window has closed. The flag is used up here, so one cancel stops one
  // start. If it was already set, the step returns false unless a confirmation in the window
  // clears it.
  if (session.cancelled()) {
    session.SetCancelled(false);
    return false;
  }
  return true;
}

void UploadResumeStep(const std::function<void()>& openWindow) {
  if (openWindow) openWindow();
}

}  // namespace morvane::imagespace
