// The main window, a frame: the header bar, the wizard's hint line, the
// pages "开始", "采集", "配置" and "帮助" (one class each), the status bar
// with a run's progress, the menus and the tray icon. It owns the run state
// and the run controller, which reaches it through a small host adapter;
// worker threads reach the window only through queued calls.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "app/header_toolbar.h"
#include "app/prompts.h"
#include "app/windows.h"
#include "package/patterns.h"
#include "run/progress.h"
#include "run/run_control.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "run/worker.h"
#include "util/operation_log.h"

namespace morvane::app {

class AnchorLayout;
class StartPage;
class ProcessPage;
class OptionsPage;
class HelpPage;
class WindowRunHost;

// Addresses of the news, instructions and help pages (empty: the offline help).
struct PageAddresses {
  QString news;
  QString instructions;
  QString help;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  enum Page { kStartPage = 0, kProcessPage = 1, kSettingsPage = 2, kHelpPage = 3 };

  static constexpr const char* kNotReadyMessage = "还未选择数据包或未点添加到列表！";
  static constexpr const char* kStopQuestion =
      "点< 是 >---中止并保存已完成的工作！\r\n\r\n点< 否 >---直接中止！\r\n\r\n点<取消>---不中止返回继续处理！";
  static constexpr const char* kStopCaption = "是否将已完成的工作保存！";
  static constexpr const char* kCaption = "Morvane淘宝图片搬家工具 V3.1.0";
  static constexpr const char* kWizardHint =
      "第一步：选择待处理的数据包CSV文件。（处理前请手动备份CSV文件或在搬家配置里设置自动备份！）";

  // `fetcher` downloads the pictures; null: the network fetcher.
  explicit MainWindow(std::unique_ptr<ImageFetcher> fetcher = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  Prompts& prompts() { return prompts_; }
  RunState& state() { return state_; }
  OperationLog& log() { return log_; }
  RunController& controller() { return *controller_; }
  void SetPatterns(ExtractionPatterns patterns) { patterns_ = std::move(patterns); }
  void SetSettingsPath(const std::string& path) { settingsPath_ = path; }
  const std::string& settingsPath() const { return settingsPath_; }
  // Replaces what ending the program does (tests).
  void SetExitHandler(std::function<void()> handler) { exitHandler_ = std::move(handler); }

  // Start-up steps.
  void SetPageAddresses(const PageAddresses& addresses);
  void BuildHeaderToolbar();
  void LoadSettingsIntoPage();
  void InstallTrayIcon();

  // User actions, as the controls trigger them.
  void OnHeaderButton(int number);
  void ShowWizard();
  void ChoosePackage();
  void LoadPackage();
  void StartRun();
  void PauseResume();
  void StopRun();
  void ExcludeSelected();
  void ExcludeAll();
  void OpenCurrentAddress();
  void CopyCurrentAddress();
  void SaveSettings();
  void AskExit();
  void RestoreFromTray();

  // Puts waiting log lines, row marks and the progress on screen now.
  void FlushPending();
  // The settings page as its controls show it.
  SettingsPage PageFromControls() const;
  QPointer<ReportWindow> lastReport() const { return lastReport_; }
  bool loading() const;

  // A message box (from any thread).
  void ShowMessage(const std::string& text, const std::string& caption);
  // The status line's figures, as shown (tests).
  QString ProgressShown() const;

 signals:
  void runEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class WindowRunHost;

  bool running() const;
  // What the run host hands over, on the window's thread.
  void ApplyControls(const ControlState& state);
  Answer AskStop();
  void ShowReport(const CompletionReport& report);
  void ShowHeldReports();
  void UpdateProgress();
  void SkinSliderReleased(int index);
  void AddSkinSliders(QWidget* central, AnchorLayout* layout);
  template <typename F>
  void OnUiThread(F&& f);

  RunState state_;
  OperationLog log_;
  ExtractionPatterns patterns_;
  std::string settingsPath_;
  std::unique_ptr<ImageFetcher> fetcher_;
  Prompts prompts_;
  std::unique_ptr<WindowRunHost> host_;
  std::unique_ptr<RunController> controller_;  // goes before the host
  std::function<void()> exitHandler_;
  QPointer<ReportWindow> lastReport_;
  QTimer flushTimer_;
  RunPhase phase_ = RunPhase::Idle;
  // The stop question is open, or the program is leaving during a run:
  // reports wait until the answer is acted on.
  bool asking_ = false;
  bool exiting_ = false;
  std::vector<CompletionReport> heldReports_;
  ProgressMeter meter_;
  ProgressFigures::Stage endStage_ = ProgressFigures::Stage::Finished;
  QString trayTip_;
  int skinAdjustment_[3] = {0, 0, 0};  // hue, saturation, brightness; 0 until a slider is released

  // Controls. Each carries its member name as object name, by which tests
  // find it (findChild); the pages name their own.
  HeaderToolbar* header = nullptr;
  QLabel* hintLine = nullptr;
  QTabWidget* pages = nullptr;
  QMenu* functionMenu = nullptr;
  QMenu* systemMenu = nullptr;
  QSystemTrayIcon* tray = nullptr;
  // The status bar: the progress of a run, on every page.
  QLabel* progressText = nullptr;
  QProgressBar* progressBar = nullptr;
  // The skin's colour sliders, beyond the window's visible width: hue,
  // saturation, brightness. Each gives its position minus kSkinSliderMiddle.
  static constexpr int kSkinSliderMiddle = 101;
  QSlider* hueSlider = nullptr;
  QSlider* saturationSlider = nullptr;
  QSlider* brightnessSlider = nullptr;
  StartPage* startPage_ = nullptr;
  ProcessPage* processPage_ = nullptr;
  OptionsPage* optionsPage_ = nullptr;
  HelpPage* helpPage_ = nullptr;
};

}  // namespace morvane::app
