/*
 * Carries the run controller's calls over to the window and prepares the login and upload handler
 * of an upload run. Notices that need no answer go through OnUiThread, while questions call the
 * window directly and return its answer. LoginForUpload stores the hosts that RenewUploadLogin
 * uses later, so it has to succeed first.
 */
#include "app/run_host.h"

#include "util/codepage.h"

#include <QThread>

#include "app/login_window.h"
#include "app/main_window.h"
#include "app/messages.h"
#include "app/placing.h"
#include "app/process_page.h"
#include "imagespace/login.h"
#include "imagespace/upload_mode.h"

namespace morvane::app {

WindowRunHost::WindowRunHost(MainWindow& window) : window_(window) {}

WindowRunHost::~WindowRunHost() = default;

// On the window's thread `f` runs before this returns; from a worker it is queued and the worker
// goes on without waiting. Callers therefore capture their arguments by value, as a reference
// could be gone by the time `f` runs.
template <typename F>
void WindowRunHost::OnUiThread(F&& f) {
  if (QThread::currentThread() == window_.thread()) f();
  else QMetaObject::invokeMethod(&window_, std::forward<F>(f), Qt::QueuedConnection);
}

void WindowRunHost::NothingToRun() { window_.ShowMessage(MainWindow::kNotReadyMessage, "提示"); }

void WindowRunHost::CannotStart(StartRefusal why, const std::string&) {
  // The detail is the system's English; the window says it with the paths.
  const std::string& words = window_.controller_->RefusalText();
  // Put together before queueing, so the message shows the paths as they were at the refusal. The
  // controller's own words, if there are some, win over the general text for `why`.
  const QString text =
      words.empty() ? StartRefusalText(why, Q(window_.state_.packagePath), Q(window_.state_.imageFolder)) : Q(words);
  OnUiThread([this, text] { window_.prompts_.message(text, "提示"); });
}

Answer WindowRunHost::AskStop() { return window_.AskStop(); }

void WindowRunHost::ControlsChanged(const ControlState& state) {
  OnUiThread([this, state] { window_.ApplyControls(state); });
}

void WindowRunHost::OpenReport(const CompletionReport& report) {
  OnUiThread([this, report] { window_.ShowReport(report); });
}

// The row number is dropped and only an atomic flag is set, so many marks between two Flush calls
// cost one update and no queued events.
void WindowRunHost::RowMarked(size_t) { window_.processPage_->MarkRowsLater(); }

void WindowRunHost::ListChanged() {
  OnUiThread([this] { window_.processPage_->ListChanged(); });
}

void WindowRunHost::OpenLogin(const imagespace::ImageSpaceHosts& hosts) {
  LoginWindowSetup setup;
  setup.hosts = hosts;
  setup.message = [this](const QString& text, const QString& caption) { window_.prompts_.message(text, caption); };
  ImageSpaceLoginWindow login(imagespace::ImageSpaceSession::Process(), std::move(setup), &window_);
  login.exec();
}

bool WindowRunHost::LoginForUpload() {
  const imagespace::ImageSpaceHosts hosts = imagespace::LoadImageSpaceHosts(window_.settingsPath());
  const std::string problem = imagespace::CheckHosts(hosts);
  if (!problem.empty()) {
    window_.ShowMessage("图片空间的地址设置有误（options.ini 的 [IMAGESPACE]）：" + problem, "提示");
    return false;
  }
  if (!imagespace::UploadLoginStep(imagespace::ImageSpaceSession::Process(), [&] { OpenLogin(hosts); })) return false;
  // No worker of an earlier run uploads any more when a run starts.
  uploadHosts_ = hosts;
  imagespace::UploadModeOptions options;
  options.hosts = hosts;
  // The assignment destroys the earlier handler. This host keeps ownership and hands out a raw
  // pointer, so the controller must get the new one straight after.
  uploadHandler_ = std::make_unique<imagespace::UploadSuccessHandler>(imagespace::ImageSpaceSession::Process(), options);
  window_.controller().SetUploadHandler(uploadHandler_.get());
  const imagespace::ImageSpaceLogin login = imagespace::ImageSpaceSession::Process().Snapshot();
  // Without a folder name the folder's id is shown instead.
  window_.state_.settings.imageSpaceFolder = GbkToUtf8(login.folderName.empty() ? login.folderId : login.folderName);
  return true;
}

// A worker found the disk full and paused the run: the question is asked on
// the window's thread, from its event loop, never while a worker waits for
// the answer.
void WindowRunHost::RunOutOfSpace() {
  // Queued even on the window's own thread, which OnUiThread would not do.
  QMetaObject::invokeMethod(&window_, [this] { window_.controller_->AskAboutSpace(); }, Qt::QueuedConnection);
}

SpaceAnswer WindowRunHost::AskSpace(const NoSpace& what) {
  return window_.prompts_.confirm(Q(what.question), "磁盘空间不足") ? SpaceAnswer::Continue : SpaceAnswer::Stop;
}

// Uses the stored hosts and does not read the settings again, so an edit made during a pause
// counts from the next start.
void WindowRunHost::RenewUploadLogin() {
  imagespace::UploadResumeStep([&] { OpenLogin(uploadHosts_); });
}

}  // namespace morvane::app
