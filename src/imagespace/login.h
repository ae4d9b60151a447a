// Logging in to the image space and choosing the folder that receives the
// pictures. The login itself happens in a browser (the desktop window's
// embedded browser, or a cookies file on the command line) whose cookies are
// in the process cookie store; these routines read that store. A window
// calls them with its own inputs: the selected entry of its folder list and
// its two check boxes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imagespace/hosts.h"
#include "imagespace/session.h"
#include "net/cookie_store.h"
#include "net/transport.h"

namespace morvane::imagespace {

inline constexpr char kNotLoggedInMessage[] = "未登陆或未选择图片上传存放的文件夹！";

// A folder record of the manager page that is not listed, and why
// (UTF-8, fit for a log line).
struct SkippedFolder {
  std::string note;         // Chinese
  std::string noteEnglish;
};

// The folder list of the manager page: names[i] is the folder of ids[i].
struct FolderList {
  std::vector<std::string> names;  // GBK
  std::vector<std::string> ids;
  std::vector<SkippedFolder> skipped;  // records without a usable name or id
  std::string error;  // set when the request was refused before it was sent (UTF-8)
  // Set when the manager page could not be reached (no answer, or a server
  // error): why, in Chinese and in English.
  std::string unreachable;
  std::string unreachableEnglish;
};

// The window's text for a manager page that could not be reached.
inline constexpr char kUnreachablePrefix[] = "无法连接图片空间：";

// The most of a manager page that is read.
inline constexpr size_t kMaxFolderPageBytes = 8 * 1024 * 1024;

// The folder records of a manager page (GBK): the JSON objects in it, found
// by a scan that steps over JSON strings, each parsed on its own. An object
// with a "name" and an "id" or a "type" is a record; it gives its own name
// (a text) and id (a text or an integer, of letters, digits and "-_.:"), in
// any order of its keys, escapes decoded. A record without a usable id or
// name, or with either key twice, is skipped and noted; one whose id an
// earlier record has is dropped. Records are listed in the order they start
// in the page; only the first kMaxFolderPageBytes of the page are read.
// `step`, when given, runs after each object (a window processes its pending
// events there).
FolderList ParseFolderPage(std::string_view page, const std::function<void()>& step = {});

// "刷新": fetches the manager page (at most kMaxFolderPageBytes) with the
// cookies of the process cookie store and replaces the session's folder ids
// and names. A window fills its combo box with the names and selects the
// first.
FolderList RefreshFolders(ImageSpaceSession& session, const ImageSpaceHosts& hosts, const net::NetOptions& net = {},
                          const std::function<void()>& step = {});

// The cookies that the store holds for `pageAddress`, HttpOnly ones
// included, as one cookie text. They are read for the https form of the
// address, so that secure-only cookies are included. With a `name`, only
// "name=value" of that cookie (empty when it has none).
std::string ReadBrowserCookies(std::string_view pageAddress, std::string_view name = {},
                               const net::CookieStore& store = net::CookieStore::Default());

// What the login window shows when "确认" is pressed.
struct ConfirmInput {
  int selected = -1;       // position of the selected folder entry; -1: none
  bool isPublic = false;   // "上传为非防盗链图片"
  bool watermark = false;  // "添加水印（水印在淘宝图片空间设置）"
};

struct ConfirmResult {
  std::string refusal;  // empty when accepted; else the message to show (UTF-8)
  ImageSpaceLogin login;  // the record as filled, when accepted
  bool accepted() const { return refusal.empty(); }
};

// "确认": reads the login cookies of the manager page; refuses when there
// are none, when nothing is selected, or when the selected position has no
// folder id; otherwise fills the session (cookies, folder id, options) and
// clears its cancel flag.
ConfirmResult ConfirmImageSpace(ImageSpaceSession& session, const ConfirmInput& input, const ImageSpaceHosts& hosts,
                                const net::CookieStore& store = net::CookieStore::Default());

// "取消": the run does not start.
void CancelImageSpace(ImageSpaceSession& session);

// The login step before a run: `openWindow` shows the login window and
// returns once it is closed. False when the user cancelled (the flag is then
// cleared).
bool UploadLoginStep(ImageSpaceSession& session, const std::function<void()>& openWindow);
// The login again before a paused run resumes; the run resumes whatever the
// user pressed, and a cancel stays noted for the next start.
void UploadResumeStep(const std::function<void()>& openWindow);

}  // namespace morvane::imagespace
