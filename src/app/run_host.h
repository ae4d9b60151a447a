// The window's side of the run controller: what the controller asks of the
// window, some of it from worker threads, reaches the window on its own
// thread. In upload mode it also opens the image-space login window before
// a start and before a paused run resumes.
#pragma once

#include <memory>
#include <string>

#include "imagespace/hosts.h"
#include "run/run_control.h"

namespace morvane::imagespace {
class UploadSuccessHandler;
}

namespace morvane::app {

class MainWindow;

class WindowRunHost : public RunHost {
 public:
  explicit WindowRunHost(MainWindow& window);
  ~WindowRunHost() override;

  void NothingToRun() override;
  void CannotStart(StartRefusal why, const std::string& detail) override;
  Answer AskStop() override;
  void ControlsChanged(const ControlState& state) override;
  void OpenReport(const CompletionReport& report) override;
  void RowMarked(size_t row) override;
  void ListChanged() override;
  bool LoginForUpload() override;
  void RenewUploadLogin() override;
  void RunOutOfSpace() override;
  SpaceAnswer AskSpace(const NoSpace& what) override;

 private:
  template <typename F>
  void OnUiThread(F&& f);
  void OpenLogin(const imagespace::ImageSpaceHosts& hosts);

  MainWindow& window_;
  // Upload mode: the uploads of a run go to the hosts of its start.
  std::unique_ptr<imagespace::UploadSuccessHandler> uploadHandler_;
  imagespace::ImageSpaceHosts uploadHosts_;
};

}  // namespace morvane::app
