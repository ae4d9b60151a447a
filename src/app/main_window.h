// The main window: the header bar, the pages "开始", "采集", "配置" and "帮助",
// the wizard's hint line, the menus, and the host of the run controller.
// Worker threads reach the window only through queued calls.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/header_toolbar.h"
#include "app/log_view.h"
#include "app/windows.h"
#include "app/work_list_model.h"
#include "run/worker.h"
#include "util/operation_log.h"
#include "package/load.h"
#include "package/patterns.h"
#include "run/run_control.h"
#include "run/progress.h"
#include "run/run_state.h"
#include "run/settings.h"
#include "imagespace/hosts.h"

namespace morvane::imagespace {
class UploadSuccessHandler;
}

namespace morvane::app {

// How the window asks people things. The defaults show real dialogs; tests
// replace them to answer without blocking.
struct Prompts {
  std::function<void(const QString& text, const QString& caption)> message;
  std::function<void(const QString& text, const QString& caption)> warning;  // something went wrong
  std::function<Answer(const QString& text, const QString& caption)> question;
  std::function<bool(const QString& text, const QString& caption)> confirm;  // Yes/No: true for Yes
  std::function<bool()> confirmExit;           // true: "确 定"
  std::function<QString()> choosePackage;      // empty: cancelled
  std::function<void(const QUrl&)> openUrl;
  std::function<bool()> trayAvailable;        // true: the close box hides the window
};

// Addresses of the news, instructions and help pages (empty: the offline help).
struct PageAddresses {
  QString news;
  QString instructions;
  QString help;
};

class MainWindow : public QMainWindow, public RunHost {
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

  // Puts waiting log lines and row marks on screen now.
  void FlushPending();
  // The settings page as its controls show it.
  SettingsPage PageFromControls() const;
  QPointer<ReportWindow> lastReport() const { return lastReport_; }
  bool loading() const { return loading_; }

  // A message box (from any thread).
  void ShowMessage(const std::string& text, const std::string& caption);
  // The status line's figures, as shown (tests).
  QString ProgressShown() const;

  // RunHost: called by the run controller, some calls from worker threads.
  void NothingToRun() override;
  void CannotStart(StartRefusal why, const std::string& detail) override;
  Answer AskStop() override;
  void ControlsChanged(const ControlState& state) override;
  void OpenReport(const CompletionReport& report) override;
  void RowMarked(size_t row) override;
  void ListChanged() override;
  // Upload mode: the image-space login window, modal, before a start and
  // before a paused run resumes.
  bool LoginForUpload() override;
  void RenewUploadLogin() override;

 signals:
  void runEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Controls. Each carries its member name as object name, by which tests
  // find it (findChild).
  HeaderToolbar* header = nullptr;
  QLabel* hintLine = nullptr;
  QTabWidget* pages = nullptr;
  QMenu* functionMenu = nullptr;
  QMenu* listMenu = nullptr;
  QMenu* systemMenu = nullptr;
  QSystemTrayIcon* tray = nullptr;
  // "开始"
  QPlainTextEdit* aboutText = nullptr;
  QTextBrowser* newsView = nullptr;
  QPushButton* instructionsButton = nullptr;
  // "采集"
  QLineEdit* pathBox = nullptr;
  QPushButton* chooseButton = nullptr;
  QPushButton* loadButton = nullptr;
  QListView* addressList = nullptr;
  WorkListModel* listModel = nullptr;
  QLabel* imageCount = nullptr;
  QPushButton* excludeButton = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* stopButton = nullptr;
  LogView* logView = nullptr;
  // The status bar: the progress of a run, on every page.
  QLabel* progressText = nullptr;
  QProgressBar* progressBar = nullptr;
  // "配置"
  QComboBox* failureCombo = nullptr;
  QCheckBox* backupBox = nullptr;
  QRadioButton* leaveLinks = nullptr;
  QRadioButton* removeLinks = nullptr;
  QRadioButton* replaceLinks = nullptr;
  QButtonGroup* linkGroup = nullptr;
  QLineEdit* linkTarget = nullptr;
  QCheckBox* clearMainLinksBox = nullptr;
  QCheckBox* clearAltBox = nullptr;
  QCheckBox* uploadBox = nullptr;
  QCheckBox* protectedBox = nullptr;
  QCheckBox* assistant536Box = nullptr;
  QSpinBox* workersBox = nullptr;
  QPushButton* saveButton = nullptr;
  // "帮助"
  QTextBrowser* helpView = nullptr;
  // The skin's colour sliders, beyond the window's visible width: hue,
  // saturation, brightness. Each gives its position minus kSkinSliderMiddle.
  static constexpr int kSkinSliderMiddle = 101;
  QSlider* hueSlider = nullptr;
  QSlider* saturationSlider = nullptr;
  QSlider* brightnessSlider = nullptr;

  void NameControls();
  void BuildStartPage(QWidget* page);
  void BuildProcessPage(QWidget* page);
  void BuildSettingsPage(QWidget* page);
  void BuildHelpPage(QWidget* page);
  void ApplyControls(const ControlState& state);
  void SettingsEdited();
  void ApplySettingsToRun();
  void SelectionEdited();
  void SelectionFromState();
  void SkinSliderReleased(int index);
  void UpdateCount();
  void ShowPage(QTextBrowser* view, const QString& address);
  void UpdateLoadButton();
  void UpdateProgress();
  void ExplainNoPictures(NoPicturesHint hint);
  void ShowReport(const CompletionReport& report);
  void ShowHeldReports();
  void Warn(const QString& text, const QString& caption);
  // The address of `row` (without its delimiter), or of the current row when
  // `row` is -1.
  QString AddressOf(int row);
  template <typename F>
  void OnUiThread(F&& f);
  void OpenImageSpaceLogin(const imagespace::ImageSpaceHosts& hosts);

  RunState state_;
  OperationLog log_;
  ExtractionPatterns patterns_;
  std::string settingsPath_;
  std::unique_ptr<ImageFetcher> fetcher_;
  std::unique_ptr<RunController> controller_;
  // Upload mode: the uploads of a run go to the hosts of its start.
  std::unique_ptr<imagespace::UploadSuccessHandler> uploadHandler_;
  imagespace::ImageSpaceHosts uploadHosts_;
  Prompts prompts_;
  PageAddresses addresses_;
  std::function<void()> exitHandler_;
  QPointer<ReportWindow> lastReport_;
  QTimer flushTimer_;
  bool loadAllowed_ = true;  // "添加到列表" as the run allows it
  RunPhase phase_ = RunPhase::Idle;
  // The stop question is open, or the program is leaving during a run:
  // reports wait until the answer is acted on.
  bool asking_ = false;
  bool exiting_ = false;
  std::vector<CompletionReport> heldReports_;
  ProgressMeter meter_;
  ProgressFigures::Stage endStage_ = ProgressFigures::Stage::Finished;
  QString trayTip_;
  int menuRow_ = -1;  // the row under the mouse when the list menu opened
  QAction* excludeAction_ = nullptr;
  QAction* excludeAllAction_ = nullptr;
  std::atomic<bool> marksPending_{false};
  bool settingsPending_ = false;
  std::optional<FailurePolicy> pendingFailurePolicy_;  // saved during a run, applied at its end
  bool syncingSelection_ = false;
  bool loading_ = false;
  bool running_ = false;
  int skinAdjustment_[3] = {0, 0, 0};  // hue, saturation, brightness; 0 until a slider is released
};

}  // namespace morvane::app
