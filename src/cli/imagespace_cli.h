// The image-space side of the command line: `morvane-cli folders`, the
// upload options of `move`, and the login that a command-line upload run
// uses (a cookies file, or the login the desktop application saved).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "imagespace/hosts.h"
#include "imagespace/session.h"
#include "net/transport.h"
#include "run/run_state.h"

namespace morvane {

struct ImageSpaceCliOptions {
  std::string cookiesFile;
  std::string imageSpaceHost;  // over the settings file
  std::string itemHost;        // over the settings file
  bool upload = false;
  std::optional<std::string> folder;  // id or name (UTF-8)
  std::optional<bool> isPublic;
  std::optional<bool> watermark;
  bool removeProtected = false;
};

// Reads the image-space option at args[i] (advancing i past its value).
// 1: taken; 0: not an image-space option; -1: bad (`error` set).
int ParseImageSpaceOption(const std::vector<std::string>& args, size_t& i, ImageSpaceCliOptions* o, std::string* error);

// The hosts of the settings file with the command line's overrides. With
// `forLogin` (the cookies will be sent), false with `error` when a value is
// unusable (a plain http host that is not a loopback host, among others).
bool ResolveImageSpaceHosts(const ImageSpaceCliOptions& o, const std::string& settingsPath, bool forLogin,
                            imagespace::ImageSpaceHosts* hosts, std::string* error);

// The login of a command-line run: the cookies go into the process cookie
// store (as a browser's would), the manager page is asked for the folder
// list, the folder is chosen by id or name, and the session is confirmed.
class CliImageSpaceLogin {
 public:
  CliImageSpaceLogin(ImageSpaceCliOptions options, imagespace::ImageSpaceHosts hosts,
                     imagespace::ImageSpaceSession& session, net::NetOptions net = {});
  // Empty when the session holds a login it can vouch for; otherwise the
  // message to show (UTF-8, never holding a cookie).
  std::string Login();
  // The folders of the last Login or ListFolders (names UTF-8).
  struct Folder {
    std::string id, name;
  };
  // Loads the cookies and fetches the folder list; empty message when the
  // list holds at least one folder.
  std::string ListFolders(std::vector<Folder>* folders);
  // Where the folder records that are not listed are noted, one line each.
  void SetNotes(std::ostream* notes) { notes_ = notes; }

 private:
  std::string LoadCookies();

  ImageSpaceCliOptions options_;
  imagespace::ImageSpaceHosts hosts_;
  imagespace::ImageSpaceSession& session_;
  net::ConnectionPool pool_;  // closed with the login: no connection outlives the command
  net::NetOptions net_;
  imagespace::ImageSpaceLogin saved_;  // the saved login, when there is one
  std::ostream* notes_ = nullptr;
};

// Drops the rows whose address is served by the image-space host itself:
// those pictures are in the image space already. Returns how many.
size_t DropImageSpaceRows(RunState& state, const imagespace::ImageSpaceHosts& hosts);

// `morvane-cli folders ...`
int Folders(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace morvane
