// The image-space login: the cookies of the logged-in browser, the chosen
// folder and the two upload options, one record for the whole process. The
// upload and the protect check take everything they know about the user's
// account from it. The cookie text is the login's: the answers of the
// protect check may update the cookies it holds (and the publishing page
// add its own), never let it grow without bound; upload answers leave it
// alone. It is read and rewritten by both workers during a run, so every
// access goes through the record's lock; the cached item id of the protect
// check lives under the same lock.
//
// The session file keeps the last confirmed login between processes, in the
// user's state folder, readable by the user alone.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace morvane::imagespace {

// The record's fields (texts GBK; the options are "true" or "false").
struct ImageSpaceLogin {
  bool cancelled = false;
  std::string cookies;    // CookieText: name=value entries joined by "; "
  std::string folderId;
  std::string folderName;  // of the chosen folder, as the folder list shows it (GBK)
  std::string isPublic;   // "true": the pictures are not hotlink-protected
  std::string watermark;  // "true": the image space adds its watermark
  std::vector<std::string> folderIds;  // of the latest folder list, in order
  std::vector<std::string> folderNames;  // the same list's names (GBK)
};

// The least length a login's cookie text may grow to by the answers of a run.
inline constexpr size_t kMinCookieLimit = 8 * 1024;

// What the cookies of an answer did to the login's cookie text.
struct CookieUpdate {
  bool refused = false;  // it would have grown past `limit` bytes: left as it was
  size_t limit = 0;
  size_t changed = 0;  // cookies replaced or added
};

class ImageSpaceSession {
 public:
  ImageSpaceSession() = default;
  ImageSpaceSession(const ImageSpaceSession&) = delete;
  ImageSpaceSession& operator=(const ImageSpaceSession&) = delete;

  // The record of the process (created empty, never reset).
  static ImageSpaceSession& Process();

  ImageSpaceLogin Snapshot() const;
  std::string cookies() const;
  // A new login's cookie text (as Confirm and Restore set it).
  void SetCookies(std::string cookies);

  // The cookies an answer of the item host sets ("name", "value"), applied
  // to the login's cookie text: a cookie of a name the text holds takes the
  // new value in its place (a later entry of the same name goes); a cookie
  // of another name is appended only with `mayAdd`. Nothing changes when
  // the text would grow past CookieLimit().
  CookieUpdate ApplyAnswerCookies(const std::vector<std::pair<std::string, std::string>>& cookies, bool mayAdd);
  // Twice the login's own cookie text, and at least kMinCookieLimit.
  size_t CookieLimit() const;

  std::vector<std::string> folderIds() const;
  void SetFolderIds(std::vector<std::string> ids);
  std::vector<std::string> folderNames() const;
  void SetFolderNames(std::vector<std::string> names);

  // A confirmed login: overwrites the cookies, folder and options and clears
  // the cancel flag.
  void Confirm(std::string cookies, std::string folderId, bool isPublic, bool watermark, std::string folderName = {});
  // Fills the record from a saved login (the folder ids are kept).
  void Restore(const ImageSpaceLogin& login);
  void SetCancelled(bool cancelled);
  bool cancelled() const;

  // The item id of the protect check: empty until a check finds one.
  std::string protectCheckItemId() const;
  // Stores a non-empty id; an empty one leaves the cached id as it is.
  void StoreProtectCheckItemId(const std::string& id);

 private:
  mutable std::mutex mutex_;
  ImageSpaceLogin login_;
  size_t loginCookieBytes_ = 0;  // of the cookie text the login brought
  std::string protectCheckItemId_;
};

// $XDG_STATE_HOME/morvane/imagespace-session (XDG_STATE_HOME defaults to
// ~/.local/state).
std::string SessionFilePath();

// Writes the login (cookies, folder id and the two options) to `path`
// atomically with mode 0600, creating its folder (mode 0700) when needed.
// `error` (UTF-8, never holding the cookies) on failure.
bool SaveSessionFile(const std::string& path, const ImageSpaceLogin& login, std::string* error);

// Reads a session file. False with `error` when it is missing, unreadable,
// readable by other users, or holds no cookies.
bool LoadSessionFile(const std::string& path, ImageSpaceLogin* login, std::string* error);

}  // namespace morvane::imagespace
