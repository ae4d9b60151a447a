/*
 * Runs the command line: RunCli picks list, move or folders from the first argument. List loads
 * one package and prints its addresses on `out`, with the log and errors on `err`. Move checks
 * patterns, settings, hyperlink target, hosts and, for uploads, the login before it hands the
 * packages one by one to MoveOne. MoveOne drives a RunController from its own loop, while CliHost
 * answers the controller's questions without a prompt and Console writes log and progress.
 * Interrupts reach these loops through the counter gInterrupts.
 */
#include "cli/cli.h"
#include "util/windows_path.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>
#include <utility>

#include "cli/console.h"
#include "cli/imagespace_cli.h"
#include "imagespace/upload_mode.h"
#include "run/net_fetcher.h"
#include "util/operation_log.h"
#include "package/load.h"
#include "package/patterns.h"
#include "run/run_control.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "util/codepage.h"
#include "util/files.h"

namespace morvane {

namespace {

// Ends in the middle of the --ca-file entry, which kCaFileHelp completes, so a new option belongs
// above that entry. The exit codes named here have to stay in step with the kExit values returned
// below.
constexpr std::string_view kUsageHead =
    "usage: morvane-cli list PACKAGE [--assistant536] [--patterns FILE] [--settings FILE]\n"
    "       morvane-cli move PACKAGE... [--failure-policy keep|delete|retry] [--backup]\n"
    "                   [--hyperlinks leave|remove|replace] [--hyperlink-target URL]\n"
    "                   [--clear-main-image-links] [--clear-image-alt] [--assistant536]\n"
    "                   [--workers N] [--settings FILE] [--patterns FILE] [--ca-file FILE]\n"
    "                   [--windows-path LINUX_FOLDER=WINDOWS_FOLDER]... [--no-resume]\n"
    "                   [--upload [--folder ID|NAME] [--public] [--watermark] [--remove-protected]\n"
    "                    [--cookies FILE]]\n"
    "       morvane-cli folders [--cookies FILE] [--settings FILE]\n"
    "  (list, move and folders also take --imagespace-host URL and --item-host URL)\n"
    "\n"
    "  list    load a Taobao Assistant package (GBK, or UTF-16LE or UTF-8 with\n"
    "          byte-order mark) and print every distinct description picture it\n"
    "          uses, one per line. The operation log goes to standard error.\n"
    "\n"
    "  move    download every listed picture into the folder beside the package\n"
    "          (PACKAGE name + 描述图片), write the local addresses into the package,\n"
    "          apply the description options and save it. Options not given come\n"
    "          from the settings file (options.ini). The report goes to standard\n"
    "          output, the operation log and a progress bar to standard error.\n"
    "          Ctrl-C stops and saves the work done; a second Ctrl-C stops without saving.\n"
    "          A run after an interrupted one (killed, crashed, stopped without saving)\n"
    "          reuses the pictures it finished: stored files still whole, uploads into\n"
    "          the same folder. --no-resume downloads and uploads every picture again.\n"
    "          Exit: 0 every picture moved, 3 some failed (uploads too, and uploaded\n"
    "          pictures whose protection could not be checked), 1 a package could not\n"
    "          be read or saved (or no image-space login, or it expired during the\n"
    "          run), 2 bad arguments, 130 stopped.\n"
    "          --upload: upload the pictures into the image-space folder (--folder)\n"
    "          instead of keeping them on disk, and write the image space's addresses\n"
    "          into the package. The login is the cookies file (--cookies, as curl -c\n"
    "          writes it) or the login the desktop application saved.\n"
    "\n"
    "  folders print the id and name of every image-space folder, one a line.\n"
    "\n"
    "  --assistant536    decode the Base64 cells of Assistant 5.36 (Tmall) packages\n"
    "  --patterns FILE   use the extraction patterns of FILE instead of the shipped ones\n"
    "  --ca-file FILE    ";

constexpr std::string_view kWindowsPathHelp =
    "  --windows-path LINUX_FOLDER=WINDOWS_FOLDER\n"
    "                    write local addresses under LINUX_FOLDER as Windows paths under\n"
    "                    WINDOWS_FOLDER (X:\\... or \\\\server\\share\\...), for Taobao Assistant\n"
    "                    on Windows; repeatable. Drives that WSL mounts (/mnt/c) map by themselves.\n";

// The order is fixed: kCaFileHelp finishes the last line of kUsageHead, and the newline closes
// that entry before --windows-path begins.
std::string Usage() {
  return std::string(kUsageHead) + std::string(kCaFileHelp) + "\n" + std::string(kWindowsPathHelp);
}

// Log lines end with CR LF inside the program; a terminal wants LF.
std::string ForStream(std::string line) {
  // Removes only the CR of a final CR LF, so "abc\r\n" becomes "abc\n". A line with another ending
  // passes unchanged.
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.erase(line.size() - 2, 1);
  return line;
}

struct ListOptions {
  std::string package;
  bool assistant536 = false;
  std::string patternsFile;
  std::string settingsFile;
  ImageSpaceCliOptions imagespace;  // the image-space host, whose pictures are not listed
};

// Starts at index 1, as args[0] is the command. The first argument that cannot be used ends the
// parsing with a reason in `error`. By then `o` may be partly filled, so it counts only when the
// result is true.
bool ParseList(const std::vector<std::string>& args, ListOptions* o, std::string* error) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--assistant536") {
      o->assistant536 = true;
    } else if (a == "--patterns") {
      // Moving `i` on takes the value out of the loop, which would otherwise read it again as a
      // package. The bounds test comes first, so a missing value is an error and not a read past
      // the end.
      if (i + 1 >= args.size()) { *error = "--patterns needs a file"; return false; }
      o->patternsFile = args[++i];
    } else if (a.rfind("--patterns=", 0) == 0) {
      // 11 is the length of "--patterns=", so "--patterns=my.txt" gives "my.txt". With nothing
      // after the sign the field stays empty and LoadPatterns takes the shipped file.
      o->patternsFile = a.substr(11);
    } else if (a == "--settings") {
      if (i + 1 >= args.size()) { *error = "--settings needs a file"; return false; }
      o->settingsFile = args[++i];
    } else if (a == "--imagespace-host" || a == "--item-host") {
      if (ParseImageSpaceOption(args, i, &o->imagespace, error) < 0) return false;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      *error = "unknown option " + a;
      return false;
    } else if (o->package.empty()) {
      o->package = a;
    } else {
      *error = "list takes one package";
      return false;
    }
  }
  if (o->package.empty()) { *error = "list needs a package"; return false; }
  return true;
}

// The shipped patterns or those of `file`; false (after one line on `err`)
// when there are none to use.
bool LoadPatterns(const std::string& file, std::ostream& err, ExtractionPatterns* patterns) {
  std::string patternsPath = file.empty() ? DefaultPatternsPath() : file;
  if (patternsPath.empty()) {
    err << "morvane-cli: no extraction patterns: patterns.txt is missing beside the program (use --patterns FILE)\n";
    return false;
  }
  std::string error;
  *patterns = ExtractionPatterns::FromFile(patternsPath, &error);
  if (!error.empty()) {
    err << "morvane-cli: " << error << "\n";
    return false;
  }
  // One bad pattern costs only a warning, whether it fails to compile or has no capture group to
  // take the address from. The load is refused only when no usable pattern is left. Patterns are
  // GBK and are converted for the message.
  for (const Regex& p : patterns->patterns()) {
    if (!p.ok()) err << "morvane-cli: warning: pattern skipped (" << p.error() << "): " << GbkToUtf8(p.pattern()) << "\n";
    else if (p.captureCount() < 1) err << "morvane-cli: warning: pattern without a capture group skipped: " << GbkToUtf8(p.pattern()) << "\n";
  }
  if (patterns->usableCount() == 0) {
    err << "morvane-cli: " << patternsPath << " holds no usable extraction pattern\n";
    return false;
  }
  return true;
}

// Wrong options, patterns or hosts end with kExitUsage, and a package that cannot be loaded with
// kExitPackageError. Nothing is written to `out` before the load has succeeded, so a failed call
// prints no partial list.
int List(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ListOptions o;
  std::string error;
  if (!ParseList(args, &o, &error)) {
    err << "morvane-cli: " << error << "\n" << Usage();
    return kExitUsage;
  }
  ExtractionPatterns patterns;
  if (!LoadPatterns(o.patternsFile, err, &patterns)) return kExitUsage;
  imagespace::ImageSpaceHosts hosts;
  if (!ResolveImageSpaceHosts(o.imagespace, o.settingsFile.empty() ? SettingsPath() : o.settingsFile, false, &hosts,
                              &error)) {
    err << "morvane-cli: " << error << "\n";
    return kExitUsage;
  }

  RunState state;
  state.settings.assistant536 = o.assistant536;
  if (!ChoosePackage(state, o.package)) {
    err << "morvane-cli: " << o.package << ": " << kBadFileNameMessage << " (the file name has no base name)\n";
    return kExitPackageError;
  }

  OperationLog log;
  // Log lines go to `err`, each flushed at once, so `out` carries nothing but addresses and can be
  // piped.
  log.Subscribe([&err](const std::string& line) { err << ForStream(line) << std::flush; });
  // Only the list is wanted: the text is read through a window, not kept.
  LoadResult result = LoadPackage(state, patterns, log, {.assistant536 = o.assistant536, .between = {}, .keepText = false});
  if (result.status != LoadStatus::Loaded) {
    err << "morvane-cli: " << result.error << "\n";
    return kExitPackageError;
  }
  // Has to follow the load, since it works on the list the load filled. A count of zero is not
  // mentioned.
  if (size_t dropped = DropImageSpaceRows(state, hosts))
    err << "morvane-cli: " << dropped << " addresses served by the image space itself are left out\n";
  // The converted rows are gathered and written in one go instead of one write for each address.
  std::string buffer;
  for (const std::string& row : state.workList) {
    buffer += GbkToUtf8(row);
    buffer += '\n';
  }
  out << buffer << std::flush;
  return kExitOk;
}

// ---------------------------------------------------------------------------
// move

struct MoveOptions {
  std::vector<std::string> packages;
  std::string settingsFile;
  std::string patternsFile;
  std::string caFile;
  // Does not come from the settings file: without --workers it is 2, whatever was saved.
  int workers = 2;
  // Empty where the settings file decides.
  std::optional<FailurePolicy> failurePolicy;
  std::optional<bool> backup;
  std::optional<HyperlinkMode> hyperlinks;
  std::optional<std::string> hyperlinkTarget;  // UTF-8
  // This switch and the next can only turn something on; false leaves the choice to the settings
  // file.
  bool clearMainImageLinks = false;
  bool clearImageAlt = false;
  bool assistant536 = false;
  bool noResume = false;
  std::vector<WindowsFolderMapping> windowsPaths;
  ImageSpaceCliOptions imagespace;
};

// Any argument that is not an option counts as a package, so options and packages may be mixed. Of
// the options stored here a repeated one keeps its last value, except --windows-path, which adds a
// mapping each time.
bool ParseMove(const std::vector<std::string>& args, MoveOptions* o, std::string* error) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Fetches the value of option `a` from the next argument and moves `i` past it. `a` still
    // names the option afterwards, as it refers to the element and not to the index. The next
    // argument is taken even if it begins with "-".
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) { *error = a + " needs a value"; return false; }
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--failure-policy") {
      if (!value(&v)) return false;
      if (v == "keep") o->failurePolicy = FailurePolicy::Keep;
      else if (v == "delete") o->failurePolicy = FailurePolicy::Delete;
      else if (v == "retry") o->failurePolicy = FailurePolicy::Retry;
      else { *error = "--failure-policy takes keep, delete or retry"; return false; }
    } else if (a == "--backup") {
      o->backup = true;
    } else if (a == "--hyperlinks") {
      if (!value(&v)) return false;
      if (v == "leave") o->hyperlinks = HyperlinkMode::Leave;
      else if (v == "remove") o->hyperlinks = HyperlinkMode::Remove;
      else if (v == "replace") o->hyperlinks = HyperlinkMode::Replace;
      else { *error = "--hyperlinks takes leave, remove or replace"; return false; }
    } else if (a == "--hyperlink-target") {
      if (!value(&v)) return false;
      o->hyperlinkTarget = v;
    } else if (a == "--clear-main-image-links") {
      o->clearMainImageLinks = true;
    } else if (a == "--clear-image-alt") {
      o->clearImageAlt = true;
    } else if (a == "--assistant536") {
      o->assistant536 = true;
    } else if (a == "--no-resume") {
      o->noResume = true;
    } else if (a == "--windows-path") {
      if (!value(&v)) return false;
      WindowsFolderMapping m;
      std::string why;
      // Parsing the mapping here makes a malformed one a usage error before any package is opened.
      if (!ParseWindowsFolderMapping(v, &m, &why)) { *error = "--windows-path: " + why; return false; }
      o->windowsPaths.push_back(m);
    } else if (a == "--workers") {
      if (!value(&v)) return false;
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      // Covers every bad form: "4x" leaves `end` on the "x", an empty value gives 0, and a number
      // too large for long comes back as the type's limit, which is above 16.
      if (!end || *end || n < 1 || n > 16) { *error = "--workers takes a number from 1 to 16"; return false; }
      o->workers = static_cast<int>(n);
    } else if (a == "--settings") {
      if (!value(&o->settingsFile)) return false;
    } else if (a == "--patterns") {
      if (!value(&o->patternsFile)) return false;
    } else if (a == "--ca-file") {
      if (!value(&o->caFile)) return false;
    } else if (int taken = ParseImageSpaceOption(args, i, &o->imagespace, error); taken != 0) {
      // A negative result is an error whose text is already in `error`. Zero means the argument is
      // not an image-space option, and the chain goes on to the tests below.
      if (taken < 0) return false;
    } else if (!a.empty() && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else {
      o->packages.push_back(a);
    }
  }
  if (o->packages.empty()) { *error = "move needs at least one package"; return false; }
  const ImageSpaceCliOptions& u = o->imagespace;
  // These options mean nothing without uploads, so they are refused rather than silently ignored.
  // The two host options stay allowed, because the hosts also decide which rows are dropped from
  // the work list.
  if (!u.upload && (u.folder || u.isPublic || u.watermark || u.removeProtected || !u.cookiesFile.empty())) {
    *error = "--folder, --public, --watermark, --remove-protected and --cookies go with --upload";
    return false;
  }
  return true;
}

// The number of interrupts since Move began. One makes the running package stop and save, a second
// before the workers have ended makes it stop without saving, and any count above zero keeps Move
// from starting another package.
std::atomic<int> gInterrupts{0};

// Writes log lines and the progress bar to standard error.
class Console {
 public:
  // `terminal` settles how everything is written: with a bar kept below the log lines, or without
  // a bar and with the lines gathered during a run.
  Console(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

  // On a terminal each line shows at once. Written to a file or a pipe
  // during a run, the lines go out together at every tick of the run's loop
  // (Flush), or when many are waiting: one write for many pictures.
  ~Console() { FlushPending(); }

  // Lines are gathered (not on a terminal) only while a run is under way.
  void GatherLines(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    // On a terminal this stays false whatever `on` says. Switching it off writes the waiting
    // lines, so they come before anything written later.
    gather_ = on && !terminal_;
    if (!gather_) FlushPending();
  }

  void Line(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gather_) {
      pending_ += ForStream(line);
      // The size is tested after the line was added, so the buffer can pass the limit by part of
      // one line before it is written.
      if (pending_.size() >= kPendingLimit) FlushPending();
      return;
    }
    // The bar occupies the terminal's last line, so it is wiped, the log line takes its place and
    // the bar is drawn again below. Before the first Progress call the bar is empty and both steps
    // write nothing.
    ClearBar();
    err_ << ForStream(line);
    DrawBar();
    err_ << std::flush;
  }

  void Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushPending();
  }

  // With 40 pictures, 9 downloaded and 1 failed after 5 seconds, the rate is 2.0 a second and the
  // 30 left need 15 seconds. The bar fills 10 × 30 / 40 = 7 of its 30 places, and the text reads
  // "9/40 done, 1 failed, 2.0/s, 0:15 left".
  void Progress(const RunCounters& c, std::chrono::steady_clock::time_point start) {
    std::lock_guard<std::mutex> lock(mutex_);
    const long long total = c.total.load(), done = c.downloaded.load(), failed = c.rowsFailed.load();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Dividing by a very short time would give a wild rate, so it stays 0 for the first 0.2
    // seconds. While it is 0 the time left shows as "--:--", which also avoids a division by zero.
    const double rate = seconds > 0.2 ? (done + failed) / seconds : 0;
    const long long left = total - done - failed;
    char eta[32] = "--:--";
    if (rate > 0) {
      long long s = static_cast<long long>(left / rate);
      std::snprintf(eta, sizeof eta, "%lld:%02lld", s / 60, s % 60);
    }
    const int width = 30;
    // Integer division rounds down, so the bar is full only when all rows are done. A total of 0
    // gives a full bar instead of a division by zero.
    int filled = total > 0 ? static_cast<int>((done + failed) * width / total) : width;
    char text[256];
    std::snprintf(text, sizeof text, "[%s%s] %lld/%lld done, %lld failed, %.1f/s, %s left", std::string(filled, '#').c_str(),
                  std::string(width - filled, '.').c_str(), done, total, failed, rate, eta);
    bar_ = text;
    // Wiping the whole line first keeps the tail of a longer bar from showing behind a shorter
    // one.
    ClearBar();
    DrawBar();
    err_ << std::flush;
  }

  // MoveOne writes its closing messages straight to `err`, so this has to run before them.
  // Emptying bar_ also keeps later Line calls from drawing the bar again.
  void EndBar() {
    std::lock_guard<std::mutex> lock(mutex_);
    FlushPending();
    ClearBar();
    bar_.clear();
    err_ << std::flush;
  }

 private:
  void ClearBar() {
    // The carriage return goes to the start of the line, and the escape sequence erases from there
    // to its end.
    if (terminal_ && !bar_.empty()) err_ << "\r\x1b[K";
  }
  void DrawBar() {
    if (terminal_ && !bar_.empty()) err_ << bar_;
  }
  // Takes no lock itself: GatherLines, Line, Flush and EndBar call it with mutex_ held, and a
  // std::mutex must not be locked twice by one thread.
  void FlushPending() {
    if (pending_.empty()) return;
    err_ << pending_ << std::flush;
    pending_.clear();
  }
  static constexpr size_t kPendingLimit = 64 * 1024;
  std::ostream& err_;
  bool terminal_;
  std::mutex mutex_;
  std::string bar_;
  bool gather_ = false;
  std::string pending_;  // lines not yet written (not a terminal, during a run)
};

class CliHost : public RunHost {
 public:
  CliHost(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  void NothingToRun() override { err_ << "morvane-cli: nothing to move\n"; }
  void CannotStart(StartRefusal why, const std::string& detail) override {
    // Lets MoveOne tell the two reasons for a run that did not start apart: a refusal is a package
    // error, while having nothing to move counts as success.
    refused = true;
    switch (why) {
      case StartRefusal::PackageInUse:
        err_ << "morvane-cli: " << detail << ": another run is moving this package; try again when it has ended\n";
        break;
      case StartRefusal::PackageUnreadable:
        err_ << "morvane-cli: " << detail << "\n";
        break;
      case StartRefusal::ImageFolderUnusable:
        err_ << "morvane-cli: cannot create the picture folder " << detail << "\n";
        break;
      case StartRefusal::PackageNotSavable:
      case StartRefusal::LocalAddressUnfit:
      case StartRefusal::HyperlinkTargetUnfit:
        err_ << "morvane-cli: " << detail << "; nothing was moved\n";
        break;
    }
  }
  // Nobody is asked: the answer is fixed, and MoveOne chooses between saving and not saving
  // through StopWith.
  Answer AskStop() override { return Answer::Yes; }
  void ControlsChanged(const ControlState&) override {}
  // Upload mode: the login is the cookies file or the saved login.
  bool LoginForUpload() override {
    // An unset `login` counts as a failed one. MoveOne sets it in upload mode only.
    const bool ok = login && login();
    if (!ok) refused = true;
    return ok;
  }
  void RenewUploadLogin() override {
    // The result can be passed over here because the function MoveOne sets prints its own problem.
    if (login) login();
  }
  std::function<bool()> login;
  // A full picture disk: the command line stops and saves what is done.
  void RunOutOfSpace() override { outOfSpace = true; }
  SpaceAnswer AskSpace(const NoSpace& what) override {
    // The text is kept for MoveOne, which prints it after the run and takes from it that the disk,
    // not the user, ended the run.
    noSpace = what.english;
    return SpaceAnswer::Stop;
  }
  std::atomic<bool> outOfSpace{false};  // set by a worker, answered by the main loop
  std::string noSpace;                  // what stopped the run, when a full disk did

  // The report, then the failed rows (downloads and uploads) and the
  // uploaded pictures whose protection could not be checked: address and
  // reason, one a line. A stopped run opens with what the window says of
  // the stop instead of the heading of a whole run.
  void OpenReport(const CompletionReport& r) override {
    // The whole report is put together first and written once, so its lines stay together on
    // `out`.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string stopNote = StopNote(r);
    std::string text = (stopNote.empty() ? r.heading : stopNote) + "\n";
    text += r.total + "\n" + r.success + "\n" + r.failure + "\n";
    for (const std::string& line : r.counts) text += line + "\n";
    if (!r.folder.empty()) text += r.folder + "\n";
    if (!r.advice.empty()) text += r.advice + "\n";
    if (const std::string rewrites = RewriteNote(r); !rewrites.empty()) text += rewrites + "\n";
    if (!r.addressNote.empty()) text += r.addressNote + "\n";
    if (!r.journalNote.empty()) text += r.journalNote + "\n";
    if (!r.saved) text += "nothing was saved: " + r.saveError + "\n";
    if (r.savedBeside) text += "the package changed during the run; it was left as it is and the result saved to " + r.savedPath + "\n";
    // A row reads "failed: ", the address, a tab and the reason, with " (removed)" at the end when
    // the picture was blanked. Unchecked pictures carry their own word, as they were uploaded.
    for (const FailedRow& f : r.failures) {
      const char* kind = f.trouble == RowTrouble::Unchecked ? "unchecked: " : "failed: ";
      text += kind + GbkToUtf8(f.address) + "\t" + FailedRowReason(f) + (f.blanked ? " (removed)" : "") + "\n";
    }
    out_ << text << std::flush;
  }
  bool refused = false;

 private:
  std::ostream& out_;
  std::ostream& err_;
  std::mutex mutex_;
};

// What a run in upload mode uses besides the run itself.
struct UploadSetup {
  imagespace::ImageSpaceHosts hosts;
  std::unique_ptr<CliImageSpaceLogin> login;
  std::unique_ptr<imagespace::UploadSuccessHandler> handler;
  // Borrowed from Move, whose session outlives this struct.
  imagespace::ImageSpaceSession* session = nullptr;
  std::string folderId;
  bool loginJustChecked = false;  // the login was checked and nothing used it yet
  // The chosen folder's name (UTF-8), or its id when the list gave none.
  std::string FolderName() const {
    const std::string name = session ? GbkToUtf8(session->Snapshot().folderName) : std::string();
    return name.empty() ? folderId : name;
  }
};

int MoveOne(const std::string& package, const MoveOptions& o, const ExtractionPatterns& patterns, const SettingsPage& saved,
            ImageFetcher& fetcher, const imagespace::ImageSpaceHosts& hosts, UploadSetup* upload, std::ostream& out,
            std::ostream& err, bool terminal, bool* outOfSpace) {
  RunState state;
  std::error_code ec;
  // Fixes the path once, in absolute and tidied form: from /home/u, "x/../a.csv" becomes
  // "/home/u/a.csv". If the current folder cannot be found out, the name is used as given.
  std::string absolute = Utf8Path(std::filesystem::absolute(FsPath(package), ec).lexically_normal());
  if (ec) absolute = package;
  if (!ChoosePackage(state, absolute)) {
    err << "morvane-cli: " << package << ": " << kBadFileNameMessage << " (the file name has no base name)\n";
    return kExitPackageError;
  }
  RunSettings& s = state.settings;
  // The saved page goes in first and the command line's options over it. An option that was not
  // given is an empty optional or false and leaves the saved value in place.
  ApplyPageToRunSettings(saved, s);
  s.failurePolicy = o.failurePolicy ? o.failurePolicy : saved.failurePolicy;
  if (o.backup) s.autoBackup = *o.backup;
  if (o.hyperlinks) s.hyperlinkMode = *o.hyperlinks;
  if (o.hyperlinkTarget) s.hyperlinkTarget = Utf8ToGbk(*o.hyperlinkTarget);
  if (o.clearMainImageLinks) s.clearMainImageLinks = true;
  if (o.clearImageAlt) s.clearImageAlt = true;
  // Taken from the command line in both directions: without --assistant536 it is off, even if the
  // saved page turned it on.
  s.assistant536 = o.assistant536;
  if (o.noResume) s.ignoreJournal = true;
  s.windowsPaths.insert(s.windowsPaths.end(), o.windowsPaths.begin(), o.windowsPaths.end());
  // Only --upload decides this, not the settings file. Removing protected pictures depends on it,
  // as it applies to uploads alone.
  s.uploadToImageSpace = upload != nullptr;
  s.removeProtectedImages = upload != nullptr && o.imagespace.removeProtected;

  // Declared before the log, whose subscriber refers to it. Locals are destroyed in reverse order,
  // so the log goes first.
  Console console(err, terminal);
  OperationLog log;
  log.Subscribe([&console](const std::string& line) { console.Line(line); });
  LoadResult loaded = LoadPackage(state, patterns, log, {.assistant536 = s.assistant536, .between = {}});
  if (loaded.status != LoadStatus::Loaded) {
    err << "morvane-cli: " << loaded.error << "\n";
    return kExitPackageError;
  }
  if (size_t dropped = DropImageSpaceRows(state, hosts))
    err << "morvane-cli: " << dropped << " addresses served by the image space itself are left out\n";

  CliHost host(out, err);
  if (upload) {
    // Refers to this package's state, which is why each package gets a host and a login function
    // of its own.
    host.login = [upload, &err, &state] {
      // The login checked before the first package serves that package's
      // run; every later run, and a run resumed after a pause, checks again.
      std::string problem = std::exchange(upload->loginJustChecked, false) ? std::string() : upload->login->Login();
      if (!problem.empty()) err << "morvane-cli: " << problem << "\n";
      // Read after the login, when the session can know the folder's name; until it does,
      // FolderName gives the id.
      state.settings.imageSpaceFolder = upload->FolderName();
      return problem.empty();
    };
  }
  // Declared after the state, log and host it works on, so it is destroyed while they still exist.
  RunController run(state, log, host, fetcher);
  run.SetWorkers(o.workers);
  if (upload) run.SetUploadHandler(upload->handler.get());
  // A package whose pictures have all been moved is left as it is.
  if (!run.StartRun()) return host.refused ? kExitPackageError : kExitOk;
  // Gathering begins only once the run is under way, so the lines of the load were written at
  // once.
  console.GatherLines(true);

  const auto start = std::chrono::steady_clock::now();
  bool stopping = false;
  // Each turn waits up to 200 ms on a terminal or 50 ms elsewhere, shows what is new, and then
  // looks for interrupts and a full disk.
  while (run.Active()) {
    // Wakes early when the workers are done, so the end of a run is not
    // held up to the next tick.
    const bool workersDone = run.WaitForWorkers(std::chrono::milliseconds(terminal ? 200 : 50));
    if (terminal) console.Progress(state.counters, start);
    else console.Flush();
    const int interrupts = gInterrupts.load();
    // `stopping` lets the request go out only once; a further interrupt changes nothing but the
    // answer given below.
    if (interrupts >= 1 && !stopping) {
      stopping = true;
      console.Line("  收到中断信号，正在停止（再按一次 Ctrl-C 则不保存直接中止）……\r\n");
      run.RequestStop();
    }
    // The stop is completed only when the workers have ended. The counter is read again at that
    // point, so a second Ctrl-C while they finish still means that nothing is saved.
    if (stopping && run.WaitForWorkers(std::chrono::milliseconds(0))) {
      run.StopWith(gInterrupts.load() >= 2 ? Answer::No : Answer::Yes);
      break;
    }
    // exchange reads the flag and clears it in one step, so one report of a full disk leads to one
    // question. During a stop the question is dropped, as the run is ending anyway.
    if (host.outOfSpace.exchange(false) && !stopping) run.AskAboutSpace();  // stops and saves
    if (workersDone && !stopping) break;  // the run is saving: wait for its end below
  }
  // The outcome and the counters are read only after this wait, when saving is over and they no
  // longer change.
  run.WaitUntilEnded();
  console.GatherLines(false);
  console.EndBar();

  const RunOutcome outcome = run.outcome();
  if (!outcome.journalProblem.empty()) err << "morvane-cli: " << outcome.journalProblem << "\n";
  if (!host.noSpace.empty()) {
    *outOfSpace = true;
    err << "morvane-cli: " << host.noSpace << "; the run stopped"
        << (outcome.saved && !outcome.savedBeside ? " and saved the work done" : "")
        << ": free some space and move again\n";
  }
  // Only these two ends have a save to report on. A run stopped without saving passes by and gets
  // the stop code further down.
  if (outcome.end == RunOutcome::End::Finished || outcome.end == RunOutcome::End::StoppedSaved) {
    if (!outcome.saved) {
      err << "morvane-cli: " << outcome.saveError << " (the pictures stay in " << state.imageFolder
          << " for the next run)\n";
      return kExitPackageError;
    }
    if (upload) err << "morvane-cli: pictures uploaded into image-space folder " << upload->folderId << "\n";
    else err << "morvane-cli: pictures in " << state.imageFolder << "\n";
    // The result exists, but not in the package that was named, so this still counts as a package
    // error.
    if (outcome.savedBeside) {
      err << "morvane-cli: " << state.packagePath << " changed during the run and was left as it is; the result is in "
          << outcome.savedPath << "\n";
      return kExitPackageError;
    }
    err << "morvane-cli: package saved to " << state.packagePath << "\n";
  }
  // Comes before the stop code because CliHost answers a full disk with Stop, and the outcome
  // alone would look like an interrupt by the user.
  if (!host.noSpace.empty()) return kExitPackageError;
  if (outcome.end == RunOutcome::End::StoppedSaved || outcome.end == RunOutcome::End::StoppedUnsaved) return kExitStopped;
  const RunCounters& c = state.counters;
  // A lost login ends as a package error. The other halt only prints its message here and becomes
  // kExitSomeFailed through the test below.
  if (c.halted()) {
    if (c.haltReason() == imagespace::kLoginGoneHalt) {
      err << "morvane-cli: the image-space login expired during the run; the pictures not uploaded stay in the "
             "package: log in again and give the new cookies (--cookies FILE)\n";
      return kExitPackageError;
    }
    err << "morvane-cli: " << imagespace::kRefusalsToHalt
        << " uploads in a row failed, so the run stopped; check the image space and move again\n";
  }
  // A picture whose protection could not be checked counts as a failure too.
  const bool someFailed = c.failed.load() > 0 || c.uploadFailed.load() > 0 || c.unchecked.load() > 0 || c.halted();
  return someFailed ? kExitSomeFailed : kExitOk;
}

int Move(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  MoveOptions o;
  std::string error;
  if (!ParseMove(args, &o, &error)) {
    err << "morvane-cli: " << error << "\n" << Usage();
    return kExitUsage;
  }
  ExtractionPatterns patterns;
  if (!LoadPatterns(o.patternsFile, err, &patterns)) return kExitUsage;
  const std::string settingsPath = o.settingsFile.empty() ? SettingsPath() : o.settingsFile;
  // Only a file named on the command line must exist. The default path goes to LoadSettings
  // without this test.
  if (!o.settingsFile.empty() && !std::filesystem::exists(FsPath(o.settingsFile))) {
    err << "morvane-cli: the settings file " << o.settingsFile << " does not exist\n";
    return kExitUsage;
  }
  const SettingsPage saved = LoadSettings(settingsPath);
  {
    // A hyperlink target that cannot be written is a usage error, before
    // any work.
    RunSettings effective;
    // Works out the hyperlink settings as MoveOne does for each package. The two must stay alike,
    // or this would check another target than the one the run writes.
    ApplyPageToRunSettings(saved, effective);
    if (o.hyperlinks) effective.hyperlinkMode = *o.hyperlinks;
    if (o.hyperlinkTarget) effective.hyperlinkTarget = Utf8ToGbk(*o.hyperlinkTarget);
    const TargetProblem target = CheckHyperlinkTarget(effective.hyperlinkMode, effective.hyperlinkTarget);
    if (target != TargetProblem::None) {
      err << "morvane-cli: " << TargetProblemText(target) << "\n";
      return kExitUsage;
    }
  }
  imagespace::ImageSpaceHosts hosts;
  if (!ResolveImageSpaceHosts(o.imagespace, settingsPath, o.imagespace.upload, &hosts, &error)) {
    err << "morvane-cli: " << error << "\n";
    return kExitUsage;
  }
  // Upload mode: a login the session can vouch for, before anything is downloaded.
  imagespace::ImageSpaceSession session;
  // Null without --upload, which is how MoveOne knows the mode. Declared after the session, so the
  // login and handler built on it are destroyed first.
  std::unique_ptr<UploadSetup> upload;
  if (o.imagespace.upload) {
    upload = std::make_unique<UploadSetup>();
    upload->hosts = hosts;
    net::NetOptions net;
    net.extraCaFile = o.caFile;
    upload->login = std::make_unique<CliImageSpaceLogin>(o.imagespace, hosts, session, net);
    upload->login->SetNotes(&err);
    std::string problem = upload->login->Login();
    if (!problem.empty()) {
      err << "morvane-cli: " << problem << "\n";
      return kExitPackageError;
    }
    upload->folderId = session.Snapshot().folderId;
    upload->session = &session;
    // Spares the first run a second check; the login function in MoveOne clears the flag when it
    // uses it.
    upload->loginJustChecked = true;
    imagespace::UploadModeOptions modeOptions;
    modeOptions.hosts = hosts;
    modeOptions.extraCaFile = o.caFile;
    upload->handler = std::make_unique<imagespace::UploadSuccessHandler>(session, modeOptions);
  }

  FetchLimits limits;
  limits.extraCaFile = o.caFile;
  // One fetcher serves all the packages of the command.
  std::unique_ptr<ImageFetcher> fetcher = MakeNetImageFetcher(limits);

  // Reset before the counter is installed, so an interrupt of an earlier call in the same process
  // does not stop this one.
  gInterrupts = 0;
  InterruptCounter interrupts(&gInterrupts);
  const bool terminal = StandardErrorIsTerminal();

  int worst = kExitOk;
  bool outOfSpace = false;  // a full disk stops the whole command
  for (const std::string& package : o.packages) {
    // Only an interrupt or a full disk ends the loop. A package that failed does not keep the next
    // ones from being moved.
    if (gInterrupts.load() > 0 || outOfSpace) break;
    int code = MoveOne(package, o, patterns, saved, *fetcher, hosts, upload.get(), out, err, terminal, &outOfSpace);
    // Exit codes are not ordered by gravity, so they are ranked. By the numbers in the usage text,
    // a package with failed pictures (3) followed by an unreadable one (1) returns 1, where the
    // larger number would have hidden the graver result.
    auto rank = [](int c) { return c == kExitStopped ? 4 : c == kExitPackageError ? 3 : c == kExitSomeFailed ? 2 : 1; };
    if (rank(code) > rank(worst)) worst = code;
  }
  return worst;
}

}  // namespace

// Help that was asked for goes to `out` and succeeds. A call without arguments gets the same text
// on `err` as a usage error, so a pipe does not take it for output.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << Usage();
    return args.empty() ? kExitUsage : kExitOk;
  }
  if (args[0] == "list") return List(args, out, err);
  if (args[0] == "move") return Move(args, out, err);
  if (args[0] == "folders") return Folders(args, out, err);
  err << "morvane-cli: unknown command " << args[0] << "\n" << Usage();
  return kExitUsage;
}

}  // namespace morvane
