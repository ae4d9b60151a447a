#include "imagespace/login.h"

#include "net/cookie_text.h"
#include "net/requests.h"
#include "run/image_type.h"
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

std::vector<std::string> AllTextsBetween(std::string_view text, std::string_view left, std::string_view right,
                                         const std::function<void()>& step) {
  std::vector<std::string> values;
  if (left.empty()) return values;
  size_t from = 0;
  while (true) {
    size_t l = FindGbk(text, left, from);
    if (l == std::string_view::npos) break;
    size_t start = l + left.size();
    size_t r = FindGbk(text, right, start);
    if (r == std::string_view::npos) break;
    std::string value = Trim(text.substr(start, r - start));
    if (!value.empty()) {
      values.push_back(std::move(value));
      from = r;
    } else {
      from = start;
    }
    if (step) step();
  }
  return values;
}

FolderList ParseFolderPage(std::string_view page, const std::function<void()>& step) {
  FolderList list;
  list.names = AllTextsBetween(page, "name\":\"", "\",\"id", step);
  list.ids = AllTextsBetween(page, "id\":\"", "\",\"type", step);
  return list;
}

FolderList RefreshFolders(ImageSpaceSession& session, const ImageSpaceHosts& hosts, const net::NetOptions& net,
                          const std::function<void()>& step) {
  FolderList list;
  std::string problem = CookieSafetyProblem(hosts.imageSpace, "the image-space host");
  std::string page;
  net::TransferReport report;
  if (problem.empty()) {
    net::InetArgs args;  // no cookie argument: the process cookie store supplies the login
    args.net = net;
    args.net.report = &report;
    page = net::InetRequest(ManagerPageUrl(hosts), args);
  }
  list = ParseFolderPage(page, step);
  list.error = problem;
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
  if (t.empty() || t.back() != ';') t += ";";
  std::string value = TextBetween(t, std::string(name) + "=", ";");
  return value.empty() ? std::string() : std::string(name) + "=" + value;
}

ConfirmResult ConfirmImageSpace(ImageSpaceSession& session, const ConfirmInput& input, const ImageSpaceHosts& hosts,
                                const net::CookieStore& store) {
  ConfirmResult result;
  const std::string cookies = ReadBrowserCookies(ManagerPageUrl(hosts), {}, store);
  const std::vector<std::string> ids = session.folderIds();
  if (cookies.empty() || input.selected < 0 || static_cast<size_t>(input.selected) >= ids.size()) {
    result.refusal = kNotLoggedInMessage;
    return result;
  }
  const std::vector<std::string> names = session.folderNames();
  const size_t at = static_cast<size_t>(input.selected);
  session.Confirm(cookies, ids[at], input.isPublic, input.watermark, at < names.size() ? names[at] : std::string());
  result.login = session.Snapshot();
  return result;
}

void CancelImageSpace(ImageSpaceSession& session) { session.SetCancelled(true); }

bool UploadLoginStep(ImageSpaceSession& session, const std::function<void()>& openWindow) {
  if (openWindow) openWindow();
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
