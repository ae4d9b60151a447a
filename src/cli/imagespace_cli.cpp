/*
 * Handles the image-space options of the command line, the `folders` command and the login of an
 * upload run. ParseImageSpaceOption collects options, ResolveImageSpaceHosts lays them over the
 * settings file, and CliImageSpaceLogin takes both. Its Login calls ListFolders, which calls
 * LoadCookies, so the cookies are in the process-wide store before the manager page is asked.
 * These three return an empty string on success and otherwise the message to show.
 * DropImageSpaceRows works apart from the login, on the work list of a run.
 */
#include "cli/imagespace_cli.h"

#include <filesystem>
#include <ostream>

#include "cli/cli.h"
#include "imagespace/cookie_file.h"
#include "imagespace/login.h"
#include "net/address.h"
#include "net/cookie_store.h"
#include "run/settings.h"
#include "run/work_list.h"
#include "util/codepage.h"
#include "util/files.h"

namespace morvane {

namespace {

// The answer when the page was reached and gave no error, yet listed no folder.
constexpr char kNoFolders[] =
    "not logged in to the image space, or the login has expired: the manager page shows no folders. "
    "Log in again and give the new cookies (--cookies FILE)";

constexpr char kFoldersUsage[] =
    "usage: morvane-cli folders [--cookies FILE] [--settings FILE] [--imagespace-host URL] [--item-host URL]\n";

}  // namespace

// `a` is bound to the element before `i` moves, so it still names the option after value() has
// stepped onto the value. A missing value leaves `i` where it was.
int ParseImageSpaceOption(const std::vector<std::string>& args, size_t& i, ImageSpaceCliOptions* o, std::string* error) {
  const std::string& a = args[i];
  auto value = [&](std::string* v) {
    if (i + 1 >= args.size()) {
      *error = a + " needs a value";
      return false;
    }
    *v = args[++i];
    return true;
  };
  std::string v;
  if (a == "--cookies") return value(&o->cookiesFile) ? 1 : -1;
  if (a == "--imagespace-host") return value(&o->imageSpaceHost) ? 1 : -1;
  if (a == "--item-host") return value(&o->itemHost) ? 1 : -1;
  if (a == "--upload") {
    o->upload = true;
    return 1;
  }
  if (a == "--folder") {
    if (!value(&v)) return -1;
    o->folder = v;
    return 1;
  }
  // Setting the optional to false differs from leaving it unset: Login then overrides a saved
  // "true" instead of taking it over.
  if (a == "--public" || a == "--no-public") {
    o->isPublic = a == "--public";
    return 1;
  }
  if (a == "--watermark" || a == "--no-watermark") {
    o->watermark = a == "--watermark";
    return 1;
  }
  if (a == "--remove-protected") {
    o->removeProtected = true;
    return 1;
  }
  return 0;
}

// Overrides go in before the check, so a bad host in the settings file can be replaced from the
// command line. Without `forLogin` the result is always true and the hosts are unchecked.
bool ResolveImageSpaceHosts(const ImageSpaceCliOptions& o, const std::string& settingsPath, bool forLogin,
                            imagespace::ImageSpaceHosts* hosts, std::string* error) {
  *hosts = imagespace::LoadImageSpaceHosts(settingsPath);
  if (!o.imageSpaceHost.empty()) hosts->imageSpace = o.imageSpaceHost;
  if (!o.itemHost.empty()) hosts->item = o.itemHost;
  if (!forLogin) return true;
  std::string problem = imagespace::CheckHosts(*hosts);
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
  return true;
}

CliImageSpaceLogin::CliImageSpaceLogin(ImageSpaceCliOptions options, imagespace::ImageSpaceHosts hosts,
                                       imagespace::ImageSpaceSession& session, net::NetOptions net)
    : options_(std::move(options)), hosts_(std::move(hosts)), session_(session), net_(std::move(net)) {
  // A caller's pool is kept. Otherwise net_ points at this object's own pool_, so net_ must not be
  // used after the object is gone.
  if (!net_.pool) net_.pool = &pool_;
}

// Fills the process cookie store from the cookies file or, without one, from the saved session.
// The store is cleared after the source was read, so a failed read leaves it as it was.
std::string CliImageSpaceLogin::LoadCookies() {
  const std::string host = net::SplitAddress(imagespace::NormalizeBase(hosts_.imageSpace)).host;
  std::string error;
  const std::string sessionPath = imagespace::SessionFilePath();
  // Read even when a cookies file is given: Login falls back on the saved folder and flags. A
  // failure here matters only without a cookies file, where `error` becomes the message.
  bool haveSaved = imagespace::LoadSessionFile(sessionPath, &saved_, &error);
  std::vector<net::StoredCookie> cookies;
  if (!options_.cookiesFile.empty()) {
    if (!imagespace::ReadCookieFile(options_.cookiesFile, host, &cookies, &error)) return error;
    if (cookies.empty()) return options_.cookiesFile + " holds no cookie that has not expired: log in again";
  } else {
    if (!haveSaved)
      return error + ": give the login as a cookies file (--cookies FILE), or confirm a login in the desktop application";
    cookies = imagespace::CookiesOfText(saved_.cookies, host);
  }
  // The login source's cookies are the only ones the manager page sees.
  net::CookieStore::Default().Clear();
  for (net::StoredCookie& c : cookies) net::CookieStore::Default().Add(std::move(c));
  return {};
}

// Login hands a position in `folders` on to ConfirmImageSpace, so the entries keep the order of
// the fetched list and none is left out.
std::string CliImageSpaceLogin::ListFolders(std::vector<Folder>* folders) {
  std::string problem = LoadCookies();
  if (!problem.empty()) return problem;
  imagespace::FolderList list = imagespace::RefreshFolders(session_, hosts_, net_);
  if (!list.error.empty()) return list.error;
  // Noted before the unreachable check, so the skipped records are reported even when the call
  // then fails.
  if (notes_)
    for (const imagespace::SkippedFolder& s : list.skipped) *notes_ << "morvane-cli: note: " << s.noteEnglish << "\n";
  if (!list.unreachable.empty()) return "cannot reach the image space: " + list.unreachableEnglish;
  folders->clear();
  for (size_t i = 0; i < list.names.size() && i < list.ids.size(); ++i)
    folders->push_back({list.ids[i], GbkToUtf8(list.names[i])});
  if (folders->empty()) return kNoFolders;
  return {};
}

std::string CliImageSpaceLogin::Login() {
  std::vector<Folder> folders;
  std::string problem = ListFolders(&folders);
  if (!problem.empty()) return problem;
  // An explicit --folder wins over the saved folder id. With neither there is no default, and the
  // user is told to choose.
  const std::string wanted = options_.folder ? *options_.folder : saved_.folderId;
  if (wanted.empty()) return "choose the image-space folder with --folder ID|NAME (morvane-cli folders lists them)";
  int selected = -1;
  // Ids are tried over the whole list before names, so a folder named "12" cannot hide the one
  // whose id is 12. Among equal names the first is taken.
  for (size_t i = 0; i < folders.size() && selected < 0; ++i)
    if (folders[i].id == wanted) selected = static_cast<int>(i);
  for (size_t i = 0; i < folders.size() && selected < 0; ++i)
    if (folders[i].name == wanted) selected = static_cast<int>(i);
  if (selected < 0) return "the image space has no folder with the id or name " + wanted + " (morvane-cli folders lists them)";
  imagespace::ConfirmInput input;
  input.selected = selected;
  input.isPublic = options_.isPublic ? *options_.isPublic : saved_.isPublic == "true";
  input.watermark = options_.watermark ? *options_.watermark : saved_.watermark == "true";
  imagespace::ConfirmResult confirmed = imagespace::ConfirmImageSpace(session_, input, hosts_);
  if (!confirmed.accepted()) return confirmed.refusal;
  return {};
}

// Takes listMutex itself, so the caller must not hold it. With 5 rows, 2 of them on the
// image-space host, 3 stay, `selected` becomes three zeros, imageCount 3, and 2 is returned.
size_t DropImageSpaceRows(RunState& state, const imagespace::ImageSpaceHosts& hosts) {
  std::lock_guard<std::mutex> lock(state.listMutex);
  std::vector<std::string> kept;
  for (const std::string& row : state.workList)
    if (!imagespace::IsImageSpaceAddress(hosts, GbkToUtf8(RowAddress(row)))) kept.push_back(row);
  const size_t dropped = state.workList.size() - kept.size();
  // With nothing dropped the user's selection is left alone.
  if (dropped == 0) return 0;
  state.workList = std::move(kept);
  // Positions have shifted, so the old marks would point at other rows; all are reset, one for
  // each row kept.
  state.selected.assign(state.workList.size(), 0);
  state.imageCount = static_cast<long long>(state.workList.size());
  return dropped;
}

int Folders(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ImageSpaceCliOptions o;
  std::string settingsFile, error;
  // Starts at 1 because args[0] is the command's own name.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--settings" && i + 1 < args.size()) {
      settingsFile = args[++i];
    } else if (a == "--cookies" || a == "--imagespace-host" || a == "--item-host") {
      if (ParseImageSpaceOption(args, i, &o, &error) < 0) {
        err << "morvane-cli: " << error << "\n" << kFoldersUsage;
        return kExitUsage;
      }
    } else {
      err << "morvane-cli: unknown option " << a << "\n" << kFoldersUsage;
      return kExitUsage;
    }
  }
  // A file named by the user must exist; the default settings path is not checked.
  if (!settingsFile.empty() && !std::filesystem::exists(FsPath(settingsFile))) {
    err << "morvane-cli: the settings file " << settingsFile << " does not exist\n";
    return kExitUsage;
  }
  imagespace::ImageSpaceHosts hosts;
  if (!ResolveImageSpaceHosts(o, settingsFile.empty() ? SettingsPath() : settingsFile, true, &hosts, &error)) {
    err << "morvane-cli: " << error << "\n";
    return kExitUsage;
  }
  imagespace::ImageSpaceSession session;
  CliImageSpaceLogin login(o, hosts, session);
  // Notes go to `err`, so `out` carries nothing but the id, tab, name lines.
  login.SetNotes(&err);
  std::vector<CliImageSpaceLogin::Folder> folders;
  std::string problem = login.ListFolders(&folders);
  if (!problem.empty()) {
    err << "morvane-cli: " << problem << "\n";
    return kExitPackageError;
  }
  std::string text;
  for (const auto& f : folders) text += f.id + "\t" + f.name + "\n";
  out << text << std::flush;
  return kExitOk;
}

}  // namespace morvane
