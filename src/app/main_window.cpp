#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QThread>

#include "app/anchor_layout.h"
#include "app/help_page.h"
#include "app/options_page.h"
#include "app/pictures.h"
#include "app/placing.h"
#include "app/process_page.h"
#include "app/run_host.h"
#include "app/start_page.h"
#include "run/net_fetcher.h"
#include "skin/skin_call.h"

// Resources of a static library are registered by hand.
static void InitAppResources() { Q_INIT_RESOURCE(app); }

namespace morvane::app {

MainWindow::MainWindow(std::unique_ptr<ImageFetcher> fetcher, QWidget* parent)
    : QMainWindow(parent), fetcher_(std::move(fetcher)) {
  InitAppResources();
  if (!fetcher_) fetcher_ = MakeNetImageFetcher();
  settingsPath_ = SettingsPath();
  host_ = std::make_unique<WindowRunHost>(*this);
  controller_ = std::make_unique<RunController>(state_, log_, *host_, *fetcher_);
  exitHandler_ = [] { QCoreApplication::exit(0); };
  prompts_ = DefaultPrompts(this);
  prompts_.trayAvailable = [this] { return tray && tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); };

  setWindowTitle(kCaption);
  setWindowIcon(ProgramIcon());

  functionMenu = menuBar()->addMenu("功能菜单");
  connect(functionMenu->addAction("处理向导"), &QAction::triggered, this, [this] { OnHeaderButton(2); });
  connect(functionMenu->addAction("搬家配置"), &QAction::triggered, this, [this] { OnHeaderButton(3); });
  connect(functionMenu->addAction("退出"), &QAction::triggered, this, [this] { OnHeaderButton(5); });
  systemMenu = new QMenu("系统菜单", this);
  connect(systemMenu->addAction("显示主窗口"), &QAction::triggered, this, &MainWindow::RestoreFromTray);
  systemMenu->addSeparator();
  connect(systemMenu->addAction("退出程序"), &QAction::triggered, this, &MainWindow::AskExit);

  // The progress of a run, on every page; shown from the first run on.
  progressText = new QLabel(this);
  progressBar = new QProgressBar(this);
  progressBar->setFixedSize(200, 14);
  progressBar->setTextVisible(false);
  statusBar()->addWidget(progressText, 1);
  statusBar()->addPermanentWidget(progressBar);
  statusBar()->setSizeGripEnabled(false);
  progressText->hide();
  progressBar->hide();

  auto* central = new QWidget(this);
  // The design is the smallest and the first size; larger, the header
  // strip and the pages grow with the window.
  auto* centralLayout = new AnchorLayout(central, QSize(703, 107 + 466));
  setCentralWidget(central);
  header = new HeaderToolbar(central);
  header->setGeometry(0, 0, 736, 64);
  QFrame* headerLine = Line(central, 0, 64, 736);
  hintLine = new QLabel(central);
  hintLine->setGeometry(16, 80, 552, 24);
  hintLine->setStyleSheet("color: #c0392b;");
  hintLine->setWordWrap(false);

  pages = new QTabWidget(central);
  pages->setGeometry(-3, 107, 702, 466);
  pages->tabBar()->hide();
  startPage_ = new StartPage(prompts_);
  processPage_ = new ProcessPage(state_, log_, patterns_, prompts_);
  optionsPage_ = new OptionsPage(state_.settings);
  helpPage_ = new HelpPage;
  pages->addTab(startPage_, "开始");
  pages->addTab(processPage_, "采集");
  pages->addTab(optionsPage_, "配置");
  pages->addTab(helpPage_, "帮助");
  centralLayout->Anchor(header, kGrowWidth);
  centralLayout->Anchor(headerLine, kGrowWidth);
  centralLayout->Anchor(hintLine, kGrowWidth);
  centralLayout->Anchor(pages, kGrow);
  pages->setCurrentIndex(kStartPage);
  AddSkinSliders(central, centralLayout);

  connect(startPage_, &StartPage::helpWanted, this, [this] { OnHeaderButton(4); });
  connect(processPage_, &ProcessPage::startClicked, this, &MainWindow::StartRun);
  connect(processPage_, &ProcessPage::pauseClicked, this, &MainWindow::PauseResume);
  connect(processPage_, &ProcessPage::stopClicked, this, &MainWindow::StopRun);
  connect(processPage_, &ProcessPage::loadStarted, this, [this] {
    progressText->hide();
    progressBar->hide();
  });
  connect(processPage_, &ProcessPage::assistant536Wanted, this, [this] { optionsPage_->SetAssistant536(true); });
  connect(optionsPage_, &OptionsPage::saveClicked, this, &MainWindow::SaveSettings);
  connect(optionsPage_, &OptionsPage::workersChanged, this, [this](int n) {
    if (!running()) controller_->SetWorkers(n);
  });

  const std::pair<QObject*, const char*> names[] = {
      {header, "header"},           {hintLine, "hintLine"},         {pages, "pages"},
      {functionMenu, "functionMenu"}, {systemMenu, "systemMenu"},  {progressText, "progressText"},
      {progressBar, "progressBar"},
  };
  for (auto [control, name] : names) control->setObjectName(name);

  ApplyControls(ControlState::AtProgramStart());
  connect(&flushTimer_, &QTimer::timeout, this, &MainWindow::FlushPending);
  flushTimer_.start(100);
  resize(703, 625);
}

MainWindow::~MainWindow() {
  flushTimer_.stop();
  processPage_->DetachLog();
  controller_.reset();  // ends the workers of a run in progress, without saving
  delete pages;         // the pages use the run state, which goes with this window
  pages = nullptr;
}

// Releasing a colour slider adjusts the skin with the values of all three.
void MainWindow::AddSkinSliders(QWidget* central, AnchorLayout* layout) {
  QSlider** sliders[] = {&hueSlider, &saturationSlider, &brightnessSlider};
  const char* sliderNames[] = {"hueSlider", "saturationSlider", "brightnessSlider"};
  const int sliderY[] = {88, 113, 137};
  for (int i = 0; i < 3; ++i) {
    auto* slider = new QSlider(Qt::Horizontal, central);
    slider->setObjectName(sliderNames[i]);
    slider->setGeometry(760, sliderY[i], 125, 20);
    slider->setRange(0, 2 * kSkinSliderMiddle);
    slider->setValue(kSkinSliderMiddle);
    connect(slider, &QSlider::sliderReleased, this, [this, i] { SkinSliderReleased(i); });
    *sliders[i] = slider;
    // Beyond the right edge also when the window grows.
    layout->Anchor(slider, kFollowRight);
  }
}

void MainWindow::SkinSliderReleased(int index) {
  const QSlider* sliders[] = {hueSlider, saturationSlider, brightnessSlider};
  skinAdjustment_[index] = sliders[index]->value() - kSkinSliderMiddle;
  skin::CallSkinFunction("SkinH_AdjustHSV", skinAdjustment_[0], skinAdjustment_[1], skinAdjustment_[2]);
}

// ---------------------------------------------------------------------------
// Start-up steps

void MainWindow::SetPageAddresses(const PageAddresses& addresses) {
  startPage_->SetAddresses(addresses.news, addresses.instructions);
  helpPage_->SetAddress(addresses.help);
}

void MainWindow::BuildHeaderToolbar() {
  connect(header, &HeaderToolbar::buttonClicked, this, &MainWindow::OnHeaderButton, Qt::UniqueConnection);
}

void MainWindow::LoadSettingsIntoPage() { optionsPage_->Load(settingsPath_); }

void MainWindow::InstallTrayIcon() {
  if (tray) return;
  tray = new QSystemTrayIcon(windowIcon(), this);
  tray->setObjectName("tray");
  tray->setToolTip(windowTitle());
  // A right-click shows "系统菜单"; a click or a double-click brings the
  // window back. Qt adds the icon again when the notification area restarts.
  tray->setContextMenu(systemMenu);
  connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) RestoreFromTray();
  });
  tray->show();
}

// ---------------------------------------------------------------------------
// User actions

void MainWindow::OnHeaderButton(int number) {
  switch (number) {
    case 1: hintLine->clear(); pages->setCurrentIndex(kStartPage); break;
    case 2: ShowWizard(); break;
    case 3: hintLine->clear(); pages->setCurrentIndex(kSettingsPage); break;
    case 4: hintLine->clear(); pages->setCurrentIndex(kHelpPage); break;
    case 5: AskExit(); break;
    default: break;
  }
}

void MainWindow::ShowWizard() {
  hintLine->setText(kWizardHint);
  pages->setCurrentIndex(kProcessPage);
}

void MainWindow::ChoosePackage() { processPage_->ChoosePackage(); }
void MainWindow::LoadPackage() { processPage_->LoadPackage(); }
void MainWindow::ExcludeSelected() { processPage_->ExcludeSelected(); }
void MainWindow::ExcludeAll() { processPage_->ExcludeAll(); }
void MainWindow::OpenCurrentAddress() { processPage_->OpenCurrentAddress(); }
void MainWindow::CopyCurrentAddress() { processPage_->CopyCurrentAddress(); }
bool MainWindow::loading() const { return processPage_->loading(); }
bool MainWindow::running() const { return processPage_->running(); }
SettingsPage MainWindow::PageFromControls() const { return optionsPage_->FromControls(); }

void MainWindow::StartRun() {
  if (loading() || running()) return;
  processPage_->SelectionEdited();
  controller_->SetWorkers(optionsPage_->workers());
  controller_->StartRun();
}

void MainWindow::PauseResume() { controller_->PauseResume(); }

void MainWindow::StopRun() {
  if (asking_ || exiting_) return;
  controller_->StopRun();
  ShowHeldReports();
}

void MainWindow::SaveSettings() {
  const SaveSettingsResult result = optionsPage_->Save(settingsPath_);
  if (!result.message.empty()) ShowMessage(result.message, result.caption);
}

void MainWindow::AskExit() {
  if (asking_ || exiting_) return;  // the stop question is already open
  if (!controller_->Active()) {
    if (prompts_.confirmExit()) exitHandler_();
    return;
  }
  // Leaving during a run asks what "停止" asks, so that no work is thrown
  // away. Its report is shown only when the program stays.
  exiting_ = true;
  if (controller_->Finishing()) {
    AppendLog(log_, "  正在保存文件，保存后退出……\r\n");
    controller_->WaitUntilEnded();
  } else {
    controller_->StopRun();
  }
  exiting_ = false;
  if (controller_->Active()) return;  // "取消": the run goes on
  const RunOutcome outcome = controller_->outcome();
  const bool workKept = outcome.end == RunOutcome::End::StoppedUnsaved || (outcome.saved && !outcome.savedBeside);
  if (workKept) {
    heldReports_.clear();
    exitHandler_();
    return;
  }
  // The work did not reach the package: the program stays and says why.
  ShowHeldReports();
}

void MainWindow::RestoreFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (prompts_.trayAvailable()) hide();
  else AskExit();
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && header) header->repaint();
  QMainWindow::changeEvent(event);
}

// ---------------------------------------------------------------------------
// Progress and the run's end

void MainWindow::FlushPending() {
  processPage_->Flush();
  UpdateProgress();
}

void MainWindow::UpdateProgress() {
  if (progressText->isHidden() && !running()) return;
  using Stage = ProgressFigures::Stage;
  ProgressFigures f = FiguresOf(state_.counters);
  if (running()) {
    // A pause or the open stop question: the run stands still.
    const bool standing = phase_ == RunPhase::Paused || asking_;
    if (standing) meter_.Hold();
    else meter_.Sample(f.done, ProgressMeter::Clock::now());
    f.stage = standing ? Stage::Paused : Stage::Running;
    f.rate = meter_.Rate();
    f.secondsLeft = SecondsLeft(f.total - f.done, f.rate);
  } else {
    f.stage = endStage_;
  }
  progressBar->setRange(0, static_cast<int>(std::max<long long>(1, f.total)));
  progressBar->setValue(static_cast<int>(f.total > 0 ? f.done : 1));
  progressText->setText(Q(ProgressLine(f)));
  if (tray) {
    const QString tip = running() ? windowTitle() + "\n" + Q(ProgressTip(f)) : windowTitle();
    if (tip != trayTip_) tray->setToolTip(tip);
    trayTip_ = tip;
  }
}

QString MainWindow::ProgressShown() const { return progressText->isVisible() ? progressText->text() : QString(); }

template <typename F>
void MainWindow::OnUiThread(F&& f) {
  if (QThread::currentThread() == thread()) f();
  else QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

void MainWindow::ShowMessage(const std::string& text, const std::string& caption) {
  OnUiThread([this, text, caption] { prompts_.message(Q(text), Q(caption)); });
}

Answer MainWindow::AskStop() {
  // The run is held meanwhile (the controller pauses it); a report that
  // comes in waits for the answer.
  asking_ = true;
  UpdateProgress();
  const Answer answer = prompts_.question(kStopQuestion, kStopCaption);
  asking_ = false;
  if (answer != Answer::Cancel) endStage_ = ProgressFigures::Stage::Stopped;
  return answer;
}

void MainWindow::ApplyControls(const ControlState& cs) {
  const bool wasRunning = running();
  processPage_->ApplyControls(cs);
  phase_ = cs.phase;
  optionsPage_->SetRunning(running());
  if (!wasRunning && running()) {
    meter_.Start();
    endStage_ = ProgressFigures::Stage::Finished;
    progressText->show();
    progressBar->show();
  }
  UpdateProgress();
  if (wasRunning && !running()) {
    FlushPending();
    emit runEnded();
  }
}

void MainWindow::ShowReport(const CompletionReport& report) {
  endStage_ = report.stopped ? ProgressFigures::Stage::Stopped : ProgressFigures::Stage::Finished;
  if (asking_ || exiting_) {
    heldReports_.push_back(report);
    return;
  }
  FlushPending();
  auto* window = new ReportWindow(report, this, prompts_.openUrl);
  lastReport_ = window;
  window->show();
}

void MainWindow::ShowHeldReports() {
  std::vector<CompletionReport> held;
  held.swap(heldReports_);
  for (const CompletionReport& report : held) ShowReport(report);
}

}  // namespace morvane::app
