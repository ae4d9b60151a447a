/*
 * Holds the login record and its cached check item id behind one mutex, and keeps a login between
 * processes as a text file of key=value lines. Getters hand out copies and setters replace values
 * under the lock, so a caller never holds a reference into the record. Confirm, Restore and
 * SetCookies bring a new login and set the size from which the cookie limit follows;
 * ApplyAnswerCookies edits the text within that limit. SaveSessionFile and LoadSessionFile work on
 * a plain ImageSpaceLogin and do not touch the record: Snapshot supplies one to save, Restore
 * takes a loaded one.
 */
#include "imagespace/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/cookie_text.h"
#include "util/files.h"
#include "util/text.h"

namespace morvane::imagespace {

ImageSpaceSession& ImageSpaceSession::Process() {
  // Created at the first call; the language makes this safe when several threads arrive at once.
  static ImageSpaceSession session;
  return session;
}

ImageSpaceLogin ImageSpaceSession::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return login_;
}

std::string ImageSpaceSession::cookies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return login_.cookies;
}

void ImageSpaceSession::SetCookies(std::string cookies) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_.cookies = std::move(cookies);
  // The limit is measured from the login's own text. ApplyAnswerCookies leaves this size alone,
  // otherwise each accepted growth would raise the next limit.
  loginCookieBytes_ = login_.cookies.size();
}

size_t ImageSpaceSession::CookieLimit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A login text of 3000 bytes gets the floor of 8192, one of 5000 bytes gets 10000.
  return std::max(2 * loginCookieBytes_, kMinCookieLimit);
}

// Edits a split copy and writes it back at the end, so a refusal drops the whole answer, not
// single cookies. With the text "a=1; b=2; a=3", the cookie a=4 gives "a=4; b=2" and counts two
// changes: one replaced, one removed.
CookieUpdate ImageSpaceSession::ApplyAnswerCookies(const std::vector<std::pair<std::string, std::string>>& cookies,
                                                   bool mayAdd) {
  CookieUpdate update;
  std::lock_guard<std::mutex> lock(mutex_);
  // Worked out here because CookieLimit() would lock the same non-recursive mutex again.
  update.limit = std::max(2 * loginCookieBytes_, kMinCookieLimit);
  std::vector<std::string> entries;
  for (const std::string& entry : Split(login_.cookies, ";"))
    if (std::string e = Trim(entry); !e.empty()) entries.push_back(std::move(e));
  for (const auto& [name, value] : cookies) {
    const std::string entry = name + "=" + value;
    bool held = false;
    for (size_t i = 0; i < entries.size();) {
      if (net::CookieName(entries[i]) != name) {
        ++i;
      } else if (!held) {
        held = true;
        // An equal value is no change, so an answer repeating the held cookies leaves the text
        // untouched.
        if (entries[i] != entry) {
          entries[i] = entry;
          ++update.changed;
        }
        ++i;
      } else {
        // The index stays put, since the next entry has moved into this place.
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));  // a later entry of the same name
        ++update.changed;
      }
    }
    // Without mayAdd an unknown name is skipped, which is not a refusal. An added entry joins the
    // list at once, so a second cookie of that name in the same answer replaces it.
    if (!held && mayAdd) {
      entries.push_back(entry);
      ++update.changed;
    }
  }
  if (update.changed == 0) return update;
  std::string text;
  for (const std::string& e : entries) text += (text.empty() ? "" : "; ") + e;
  if (text.size() > update.limit && text.size() > login_.cookies.size()) {
    update.refused = true;
    update.changed = 0;
    return update;
  }
  login_.cookies = std::move(text);
  return update;
}

std::vector<std::string> ImageSpaceSession::folderIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return login_.folderIds;
}

void ImageSpaceSession::SetFolderIds(std::vector<std::string> ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_.folderIds = std::move(ids);
}

std::vector<std::string> ImageSpaceSession::folderNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return login_.folderNames;
}

void ImageSpaceSession::SetFolderNames(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_.folderNames = std::move(names);
}

void ImageSpaceSession::Confirm(std::string cookies, std::string folderId, bool isPublic, bool watermark,
                                std::string folderName) {
  // One lock covers all fields, so Snapshot cannot see new cookies beside the old folder.
  std::lock_guard<std::mutex> lock(mutex_);
  login_.cookies = std::move(cookies);
  loginCookieBytes_ = login_.cookies.size();
  login_.folderId = std::move(folderId);
  login_.folderName = std::move(folderName);
  login_.isPublic = isPublic ? "true" : "false";
  login_.watermark = watermark ? "true" : "false";
  login_.cancelled = false;
}

// The cancel flag and the folder names list stay as well; the session file holds neither.
void ImageSpaceSession::Restore(const ImageSpaceLogin& login) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_.cookies = login.cookies;
  loginCookieBytes_ = login_.cookies.size();
  login_.folderId = login.folderId;
  login_.folderName = login.folderName;
  login_.isPublic = login.isPublic;
  login_.watermark = login.watermark;
}

void ImageSpaceSession::SetCancelled(bool cancelled) {
  std::lock_guard<std::mutex> lock(mutex_);
  login_.cancelled = cancelled;
}

bool ImageSpaceSession::cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return login_.cancelled;
}

std::string ImageSpaceSession::protectCheckItemId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protectCheckItemId_;
}

void ImageSpaceSession::StoreProtectCheckItemId(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  protectCheckItemId_ = id;
}

// ---------------------------------------------------------------------------
// The session file

namespace {

constexpr char kHeader[] =
    "# Morvane: the image-space login last confirmed. It holds login cookies: keep it to yourself.\n";

// Each value takes one line of the file, so a break inside it would cut it short and let the rest
// be read as another key. The zero byte is searched separately because it ends the C string given
// to find_first_of.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos; }

}  // namespace

std::string SessionFilePath() {
  return JoinPath(UserStateFolder(), "imagespace-session");
}

bool SaveSessionFile(const std::string& path, const ImageSpaceLogin& login, std::string* error) {
  // Checked before anything is written, so a refused login leaves an earlier file in place.
  for (const std::string* v : {&login.cookies, &login.folderId, &login.folderName, &login.isPublic, &login.watermark}) {
    if (HasLineBreak(*v)) {
      if (error) *error = "the login holds a line break and was not saved";
      return false;
    }
  }
  const std::string folder = FolderOf(path);
  if (folder != ".") MakePrivateFolder(folder);
  const std::string text = std::string(kHeader) + "cookies=" + login.cookies + "\nfolderId=" + login.folderId +
                           "\nfolderName=" + login.folderName + "\nisPublic=" + login.isPublic + "\nwatermark=" + login.watermark + "\n";
  // Private to the user, whatever mode an earlier copy had.
  AtomicWriteOptions options;
  options.mode = 0600;
  options.keepMode = false;
  AtomicWriteResult written = WriteFileAtomically(path, text, options);
  if (!written.ok && error) *error = written.error;
  return written.ok;
}

bool LoadSessionFile(const std::string& path, ImageSpaceLogin* login, std::string* error) {
  if (!IdentityOf(path)) {
    if (error) *error = "no saved image-space login (" + path + ")";
    return false;
  }
  std::string advice;
  if (!IsPrivateFile(path, &advice)) {
    if (error) *error = path + " holds login cookies but other users may read it; " + advice;
    return false;
  }
  std::string text;
  if (!ReadFile(path, &text, error)) return false;
  // Filled aside and moved out only on success; after a failure the caller's login is unchanged.
  ImageSpaceLogin l;
  for (std::string_view line : TextLines(text)) {
    if (line.empty() || line[0] == '#') continue;
    // Split at the first "=" because cookies hold more of them: "cookies=a=1; b=2" gives the value
    // "a=1; b=2".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    // Cookies and folder name keep their spaces, the other values are trimmed. Unknown keys are
    // ignored, and the last of a repeated key wins.
    if (key == "cookies") l.cookies = std::string(value);
    else if (key == "folderId") l.folderId = Trim(value);
    else if (key == "folderName") l.folderName = std::string(value);
    else if (key == "isPublic") l.isPublic = Trim(value) == "true" ? "true" : "false";
    else if (key == "watermark") l.watermark = Trim(value) == "true" ? "true" : "false";
  }
  if (Trim(l.cookies).empty()) {
    if (error) *error = "the saved image-space login in " + path + " holds no cookies";
    return false;
  }
  // A missing option counts as "false", so the options of a loaded login are always one of the two
  // words.
  if (l.isPublic.empty()) l.isPublic = "false";
  if (l.watermark.empty()) l.watermark = "false";
  *login = std::move(l);
  return true;
}

}  // namespace morvane::imagespace
