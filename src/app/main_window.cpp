/*
 * Builds the main window and ties its controls to the package functions and the run controller.
 * User actions change state_, after which the list model, the selection and the count are brought
 * up to date from it. The controller answers through the host functions near the end; OnUiThread
 * moves those calls to the window's thread, and row marks wait for a 100 ms timer. running_,
 * loading_, asking_ and exiting_ turn actions away, which is needed because open dialogs and a
 * package being loaded go on handling events.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QItemSelection>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabBar>
#include <QThread>
#include <QUrl>
#include <mutex>

#include "app/anchor_layout.h"
#include "app/messages.h"
#include "app/login_window.h"
#include "app/pictures.h"
#include "imagespace/login.h"
#include "imagespace/upload_mode.h"
#include "run/net_fetcher.h"
#include "package/load.h"
#include "run/work_list.h"
#include "skin/skin_call.h"
#include "util/codepage.h"

// Resources of a static library are registered by hand.
static void InitAppResources() { Q_INIT_RESOURCE(app); }

namespace morvane::app {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr const char* kStepTwo =
    "第二步：点“添加到列表”。列出数据包里引用的描述图片地址。如有图片地址不需要处理的，可以按住Ctrl单选或多选，然后点“排除选中地址”，排除的图片地址将不纳入搬家处理。";
constexpr const char* kStepThree = "第三步：点“开始处理”，等待工具下载图片，替换地址，完成后会弹出处理完毕的窗口。";

constexpr const char* kAbout =
    "Morvane淘宝图片搬家工具\n\n"
    "用淘宝助理发布宝贝时，如果宝贝描述里的图片存放在别人的图片空间或其他平台上，淘宝会拒绝发布，并提示"
    "“您不能使用他人图片空间中的图片”。\n\n"
    "本工具读取淘宝助理导出的数据包（CSV文件），列出描述里引用的全部图片地址，把每张图片下载到数据包旁边的"
    "“数据包名+描述图片”文件夹中，再把数据包里的图片地址改成本地图片，之后即可用淘宝助理上传宝贝和图片。\n\n"
    "使用步骤：选择数据包 → 添加到列表 → 开始处理。";

constexpr const char* kOfflineNews =
    "<h3>最新消息</h3>"
    "<p><b>V3.1.0</b></p>"
    "<ul>"
    "<li>新的桌面界面：处理过程中窗口保持流畅，操作记录实时显示。</li>"
    "<li>可在“搬家配置”中设置同时下载的线程数（1～16，默认2）。</li>"
    "<li>支持天猫店淘宝助理5.36导出的数据包。</li>"
    "</ul>"
    "<p>第一次使用请点击上方的“处理向导”，或查看“使用帮助”。</p>";

// Keeps a control inside its parent when its caption needs more room than
// the design gives it: first it grows to its caption, then it moves left.
void FitCaption(QWidget* w) {
  const int needed = w->sizeHint().width();
  if (needed > w->width()) w->resize(needed, w->height());
  if (w->parentWidget()) {
    // Four pixels stay free at the parent's right edge. In a parent 687 wide, room is 683; a
    // control at x 600 with width 100 ends at 699 and moves to 583. A control wider than the room
    // starts at 0 and is cut off on the right.
    const int room = w->parentWidget()->width() - 4;
    if (w->geometry().right() > room) w->move(std::max(0, room - w->width()), w->y());
  }
}

// Returns the control itself with its own type, so that making, placing and storing it fit in one
// statement. The position counts from the parent's corner.
template <typename W>
W* Place(W* w, int x, int y, int width, int height) {
  w->setGeometry(x, y, width, height);
  return w;
}

QLabel* Label(QWidget* parent, const QString& text, int x, int y, int height = 22) {
  auto* l = new QLabel(text, parent);
  l->move(x, y);
  l->resize(l->sizeHint().width(), height);
  FitCaption(l);
  return l;
}

QFrame* Line(QWidget* parent, int x, int y, int width) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  f->setGeometry(x, y, width, 2);
  return f;
}

}  // namespace

MainWindow::MainWindow(std::unique_ptr<ImageFetcher> fetcher, QWidget* parent)
    : QMainWindow(parent), fetcher_(std::move(fetcher)) {
  InitAppResources();
  // A null fetcher means the one that uses the network. It has to be in place before the
  // controller is made, which takes a reference to it.
  if (!fetcher_) fetcher_ = MakeNetImageFetcher();
  settingsPath_ = SettingsPath();
  controller_ = std::make_unique<RunController>(state_, log_, *this, *fetcher_);
  exitHandler_ = [] { QCoreApplication::exit(0); };

  // exec() holds the caller until the box is closed but goes on handling events, so timers, queued
  // calls and tray clicks still reach this window meanwhile. Code that calls a prompt must expect
  // its state to have changed when it returns.
  prompts_.message = [this](const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setText("确定");
    box.exec();
  };
  prompts_.warning = [this](const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setText("确定");
    box.exec();
  };
  prompts_.confirm = [this](const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText("是");
    box.button(QMessageBox::No)->setText("否");
    // Escape and the close box count as a refusal.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  prompts_.question = [this](const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.button(QMessageBox::Yes)->setText("是");
    box.button(QMessageBox::No)->setText("否");
    box.button(QMessageBox::Cancel)->setText("取消");
    box.setEscapeButton(QMessageBox::Cancel);
    const int r = box.exec();
    // Whatever is neither Yes nor No counts as Cancel, the answer that changes nothing.
    return r == QMessageBox::Yes ? Answer::Yes : r == QMessageBox::No ? Answer::No : Answer::Cancel;
  };
  prompts_.confirmExit = [this] {
    ExitConfirmation dialog(this);
    return dialog.exec() == QDialog::Accepted;
  };
  prompts_.choosePackage = [this] {
    QFileDialog dialog(this, "选择淘宝数据包CSV文件", QString(), "淘宝数据包CSV文件(*.csv)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix("csv");
    // A cancelled dialog and an empty choice both give an empty string, which ChoosePackage takes
    // as nothing chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  prompts_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // closeEvent hides the window only when this is true. Without a visible tray icon there would be
  // no way to bring a hidden window back.
  prompts_.trayAvailable = [this] { return tray && tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); };

  setWindowTitle(kCaption);
  setWindowIcon(ProgramIcon());

  functionMenu = menuBar()->addMenu("功能菜单");
  // The menu entries use the numbers of the header buttons, so both take the same path through
  // OnHeaderButton.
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
  const char* names[] = {"开始", "采集", "配置", "帮助"};
  for (const char* name : names) {
    auto* page = new QWidget;
    pages->addTab(page, name);
  }
  // Children need the pages' final size for FitCaption.
  for (int i = 0; i < pages->count(); ++i) pages->widget(i)->resize(696, 460);
  // The start page has to be built before the help page, because BuildHelpPage fills newsView as
  // well.
  BuildStartPage(pages->widget(kStartPage));
  BuildProcessPage(pages->widget(kProcessPage));
  BuildSettingsPage(pages->widget(kSettingsPage));
  BuildHelpPage(pages->widget(kHelpPage));
  centralLayout->Anchor(header, kGrowWidth);
  centralLayout->Anchor(headerLine, kGrowWidth);
  centralLayout->Anchor(hintLine, kGrowWidth);
  centralLayout->Anchor(pages, kGrow);
  pages->setCurrentIndex(kStartPage);
  statusBar()->setSizeGripEnabled(false);

  // Releasing a colour slider adjusts the skin with the values of all three.
  QSlider** sliders[] = {&hueSlider, &saturationSlider, &brightnessSlider};
  const char* sliderNames[] = {"hueSlider", "saturationSlider", "brightnessSlider"};
  const int sliderY[] = {88, 113, 137};
  for (int i = 0; i < 3; ++i) {
    auto* slider = new QSlider(Qt::Horizontal, central);
    slider->setObjectName(sliderNames[i]);
    slider->setGeometry(760, sliderY[i], 125, 20);
    // The middle stands for no adjustment: SkinSliderReleased subtracts it, so the values run from
    // minus the middle to plus the middle.
    slider->setRange(0, 2 * kSkinSliderMiddle);
    slider->setValue(kSkinSliderMiddle);
    connect(slider, &QSlider::sliderReleased, this, [this, i] { SkinSliderReleased(i); });
    *sliders[i] = slider;
    // Beyond the right edge also when the window grows.
    centralLayout->Anchor(slider, kFollowRight);
  }

  // Sets the state of buttons and menu actions made by the page builders, so it has to come after
  // all of them.
  ApplyControls(ControlState::AtProgramStart());
  connect(&flushTimer_, &QTimer::timeout, this, &MainWindow::FlushPending);
  // Ten times a second the log, the row marks and the progress are brought to the screen.
  flushTimer_.start(100);
  resize(703, 625);
  NameControls();
}

// Controls made later (the header strip, the tray icon) are named when
// this runs again after them.
void MainWindow::NameControls() {
  const std::pair<QObject*, const char*> controls[] = {
      {header, "header"},
      {hintLine, "hintLine"},
      {pages, "pages"},
      {functionMenu, "functionMenu"},
      {listMenu, "listMenu"},
      {systemMenu, "systemMenu"},
      {tray, "tray"},
      {aboutText, "aboutText"},
      {newsView, "newsView"},
      {instructionsButton, "instructionsButton"},
      {pathBox, "pathBox"},
      {chooseButton, "chooseButton"},
      {loadButton, "loadButton"},
      {addressList, "addressList"},
      {listModel, "listModel"},
      {imageCount, "imageCount"},
      {excludeButton, "excludeButton"},
      {startButton, "startButton"},
      {pauseButton, "pauseButton"},
      {stopButton, "stopButton"},
      {logView, "logView"},
      {progressText, "progressText"},
      {progressBar, "progressBar"},
      {failureCombo, "failureCombo"},
      {backupBox, "backupBox"},
      {leaveLinks, "leaveLinks"},
      {removeLinks, "removeLinks"},
      {replaceLinks, "replaceLinks"},
      {linkGroup, "linkGroup"},
      {linkTarget, "linkTarget"},
      {clearMainLinksBox, "clearMainLinksBox"},
      {clearAltBox, "clearAltBox"},
      {uploadBox, "uploadBox"},
      {protectedBox, "protectedBox"},
      {assistant536Box, "assistant536Box"},
      {workersBox, "workersBox"},
      {saveButton, "saveButton"},
      {helpView, "helpView"},
  };
  for (auto [control, name] : controls)
    if (control) control->setObjectName(name);
}

MainWindow::~MainWindow() {
  // The order matters. The timer would otherwise call FlushPending on a window being taken down,
  // and the log view has to let go of the log first. The controller goes while state_, log_, the
  // fetcher and this host still exist, since its workers use them until they end.
  flushTimer_.stop();
  logView->Detach();
  controller_.reset();  // ends the workers of a run in progress, without saving
}

void MainWindow::BuildStartPage(QWidget* page) {
  aboutText = Place(new QPlainTextEdit(Q(kAbout), page), 18, 21, 288, 280);
  aboutText->setReadOnly(true);
  newsView = Place(new QTextBrowser(page), 312, 21, 374, 280);
  newsView->setOpenExternalLinks(true);
  instructionsButton = Place(new QPushButton("使用说明", page), 524, 406, 96, 32);
  auto* layout = new AnchorLayout(page, page->size());
  // The four numbers are the shares of the extra size by which the left, top, right and bottom
  // edges move. Here only the bottom edge moves, so the text grows in height alone.
  layout->Anchor(aboutText, {0, 0, 0, 1});
  layout->Anchor(newsView, kGrow);
  layout->Anchor(instructionsButton, kFollowCorner);
  connect(instructionsButton, &QPushButton::clicked, this, [this] {
    // The configured address comes first, then a help file beside the program, then one in the
    // share folder next to it. When none is there, button 4 shows the built-in help page.
    if (!addresses_.instructions.isEmpty()) {
      prompts_.openUrl(QUrl::fromUserInput(addresses_.instructions));
      return;
    }
    for (const QString& candidate : {Q(ProgramDirectory()) + "help.html", Q(ProgramDirectory()) + "../share/morvane/help.html"}) {
      if (QFileInfo::exists(candidate)) {
        prompts_.openUrl(QUrl::fromLocalFile(QFileInfo(candidate).absoluteFilePath()));
        return;
      }
    }
    OnHeaderButton(4);
  });
}

void MainWindow::BuildProcessPage(QWidget* page) {
  auto* pathPanel = Place(new QWidget(page), 7, 0, 110, 30);
  auto* pathLabel = new QLabel("待处理数据包：", pathPanel);
  pathLabel->setGeometry(7, 0, 110, 30);
  pathBox = Place(new QLineEdit(page), 122, 0, 449, 30);
  chooseButton = Place(new QPushButton("选择", page), 578, 0, 76, 30);
  loadButton = Place(new QPushButton("添加到列表", page), 577, 35, 76, 30);
  FitCaption(loadButton);
  auto* stepTwo = Place(new QLabel(kStepTwo, page), 16, 36, 555, 36);
  stepTwo->setWordWrap(true);
  QFont small = stepTwo->font();
  small.setPixelSize(11);
  stepTwo->setFont(small);

  auto* listPanel = Place(new QWidget(page), 7, 73, 687, 248);
  listModel = new WorkListModel(state_, this);
  addressList = Place(new QListView(listPanel), 0, 0, 564, 248);
  addressList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  addressList->setModel(listModel);
  addressList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  addressList->setUniformItemSizes(true);
  addressList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  addressList->setContextMenuPolicy(Qt::CustomContextMenu);
  QLabel* countLabel = Label(listPanel, "图片数：", 580, 0, 18);
  imageCount = Place(new QLabel("0", listPanel), 633, 0, 50, 18);
  excludeButton = Place(new QPushButton("排除选中地址", listPanel), 579, 20, 91, 24);
  FitCaption(excludeButton);
  QFrame* stepLine = Line(listPanel, 562, 57, 128);
  auto* stepThree = Place(new QLabel(kStepThree, listPanel), 571, 62, 114, 74);
  stepThree->setWordWrap(true);
  stepThree->setFont(small);
  startButton = Place(new QPushButton("开始处理", listPanel), 579, 139, 91, 30);
  pauseButton = Place(new QPushButton("暂停", listPanel), 579, 175, 91, 30);
  stopButton = Place(new QPushButton("停止", listPanel), 579, 211, 91, 30);

  auto* logPanel = Place(new QTabWidget(page), 7, 326, 688, 136);
  logView = new LogView;
  logPanel->addTab(logView, "操作记录");
  logView->Attach(log_);

  // Larger than designed, the path box, the address list and the log grow;
  // the buttons keep to the right. The list takes two thirds of the extra
  // height, the log one third.
  auto* layout = new AnchorLayout(page, page->size());
  layout->Anchor(pathBox, kGrowWidth);
  layout->Anchor(chooseButton, kFollowRight);
  layout->Anchor(loadButton, kFollowRight);
  layout->Anchor(stepTwo, kGrowWidth);
  // With 90 extra pixels of height, the list's bottom edge moves down by 60, the log's top by 60
  // and its bottom by 90: the list gains 60 and the log 30.
  layout->Anchor(listPanel, {0, 0, 1, 2.0 / 3});
  layout->Anchor(logPanel, {0, 2.0 / 3, 1, 1});
  auto* listLayout = new AnchorLayout(listPanel, listPanel->size());
  listLayout->Anchor(addressList, kGrow);
  for (QWidget* w : std::initializer_list<QWidget*>{countLabel, imageCount, excludeButton, stepLine, stepThree, startButton,
                                                    pauseButton, stopButton})
    listLayout->Anchor(w, kFollowRight);

  listMenu = new QMenu("列表菜单", this);
  connect(listMenu->addAction("用IE打开地图地址"), &QAction::triggered, this, &MainWindow::OpenCurrentAddress);
  listMenu->addSeparator();
  connect(listMenu->addAction("复制图片地址"), &QAction::triggered, this, &MainWindow::CopyCurrentAddress);
  // This action and the one that excludes all addresses are kept as members because ApplyControls
  // switches them with the state of the run.
  excludeAction_ = listMenu->addAction("排除选中地址");
  connect(excludeAction_, &QAction::triggered, this, &MainWindow::ExcludeSelected);
  listMenu->addSeparator();
  excludeAllAction_ = listMenu->addAction("排除所有地址");
  connect(excludeAllAction_, &QAction::triggered, this, &MainWindow::ExcludeAll);

  // Opening and copying take the row under the mouse.
  connect(addressList, &QListView::customContextMenuRequested, this, [this](const QPoint& pos) {
    // A click below the last row gives -1; AddressOf then takes the current address of the
    // selection.
    menuRow_ = addressList->indexAt(pos).row();
    listMenu->popup(addressList->viewport()->mapToGlobal(pos));
  });
  // setModel gave the view a new selection model, so this connection has to come after it.
  connect(addressList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionEdited(); });
  // textEdited comes from the user's typing and not from setText, so paths written by the program
  // do not mark the package as unloaded. textChanged comes for both, which the load button needs.
  connect(pathBox, &QLineEdit::textEdited, this, [this] { state_.packageLoaded = false; });
  connect(pathBox, &QLineEdit::textChanged, this, &MainWindow::UpdateLoadButton);
  connect(chooseButton, &QPushButton::clicked, this, &MainWindow::ChoosePackage);
  connect(loadButton, &QPushButton::clicked, this, &MainWindow::LoadPackage);
  connect(excludeButton, &QPushButton::clicked, this, &MainWindow::ExcludeSelected);
  connect(startButton, &QPushButton::clicked, this, &MainWindow::StartRun);
  connect(pauseButton, &QPushButton::clicked, this, &MainWindow::PauseResume);
  connect(stopButton, &QPushButton::clicked, this, &MainWindow::StopRun);
}

void MainWindow::BuildSettingsPage(QWidget* page) {
  auto* panel = Place(new QTabWidget(page), 7, 5, 687, 457);
  (new AnchorLayout(page, page->size()))->Anchor(panel, kGrow);
  auto* s = new QWidget;
  panel->addTab(s, "设置");
  // The page gets its size before its controls are placed, because FitCaption measures against the
  // parent: 681 wide leaves room up to 677.
  s->resize(681, 425);
  // Added to each y of the design: a label drawn at 59 is placed at 44.
  const int dy = -15;  // the panel's own tab header takes the top of the design

  auto heading = [&](const QString& text, int x, int y) {
    auto* l = Label(s, text, x, y + dy);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->resize(l->sizeHint().width(), l->height());
    // The line starts 8 pixels after the caption and is shortened by the caption's right edge, so
    // the lines of all headings end at the same x, 608.
    Line(s, l->geometry().right() + 8, y + dy + 11, 600 - l->geometry().right());
  };

  heading("基本选项", 35, 27);
  Label(s, "图片下载失败处理方式：", 136, 59 + dy);
  failureCombo = Place(new QComboBox(s), 292, 58 + dy, 180, 24);
  // The combo box lists the policies in their order: the index is the policy.
  for (std::string_view item : kFailurePolicyTexts) failureCombo->addItem(QString::fromUtf8(item.data(), item.size()));
  failureCombo->setCurrentIndex(static_cast<int>(FailurePolicy::Retry));
  Label(s, "（建议选择带删除的选项）", 480, 59 + dy);
  Label(s, "保存文件前是否自动备份：", 136, 96 + dy);
  backupBox = Place(new QCheckBox("自动备份", s), 291, 96 + dy, 100, 22);
  Label(s, "下载线程数：", 430, 96 + dy);
  workersBox = Place(new QSpinBox(s), 510, 95 + dy, 60, 24);
  workersBox->setRange(1, 16);
  workersBox->setValue(2);

  heading("特殊选项", 35, 122);
  Label(s, "（不清楚该选项的作用时，请保持默认选择，关于该选项的作用，请查看帮助）", 126, 144 + dy);
  leaveLinks = Place(new QRadioButton("不处理描述中的超链接（默认）", s), 136, 172 + dy, 210, 22);
  removeLinks = Place(new QRadioButton("自动去除描述中超链接", s), 352, 172 + dy, 200, 22);
  replaceLinks = Place(new QRadioButton("将描述中超链接替换为：", s), 136, 202 + dy, 150, 22);
  for (QWidget* w : {static_cast<QWidget*>(leaveLinks), static_cast<QWidget*>(removeLinks), static_cast<QWidget*>(replaceLinks)})
    FitCaption(w);
  linkGroup = new QButtonGroup(this);
  // The button ids are the values of HyperlinkMode, so PageFromControls can turn checkedId()
  // straight back into the mode. The order of the buttons on the page does not matter.
  linkGroup->addButton(leaveLinks, static_cast<int>(HyperlinkMode::Leave));
  linkGroup->addButton(removeLinks, static_cast<int>(HyperlinkMode::Remove));
  linkGroup->addButton(replaceLinks, static_cast<int>(HyperlinkMode::Replace));
  leaveLinks->setChecked(true);
  linkTarget = Place(new QLineEdit(s), 292, 201 + dy, 336, 24);
  clearMainLinksBox = Place(
      new QCheckBox("自动清除主图链接（适用于做宝贝关联时出现不能使用他人图片空间中的图片的情况）", s), 136, 232 + dy, 500, 22);
  clearAltBox = Place(new QCheckBox("自动清除图片ALT（适用于从1688传淘宝，在淘宝上架时出现您只能使用淘宝图片空间图片的情况）", s),
                      136, 262 + dy, 500, 22);

  heading("图片空间选项", 35, 284);
  uploadBox = Place(new QCheckBox("自动将图片上传到淘宝图片空间（需先登录图片空间并选择目录）", s), 136, 317 + dy, 500, 22);
  protectedBox = Place(new QCheckBox("删除参加“图片护盾”或“实拍保护”图片（检查失败的图片也会删除，不清楚时请勿勾选）", s), 136, 347 + dy, 500, 22);
  assistant536Box =
      Place(new QCheckBox("天猫店淘宝助理5.36导出数据包处理后导入淘宝助理5.36（数据包中的描述需先解密）", s), 136, 377 + dy, 500, 22);
  for (QCheckBox* b : {clearMainLinksBox, clearAltBox, uploadBox, protectedBox, assistant536Box}) FitCaption(b);
  uploadBox->setChecked(true);
  saveButton = Place(new QPushButton("保存配置", s), 550, 408 + dy - 6, 80, 32);

  // The connections come after the first values are set, so filling the page does not call
  // SettingsEdited for each control. The one call at the end carries all the values into the run
  // settings.
  connect(failureCombo, &QComboBox::currentIndexChanged, this, [this] { SettingsEdited(); });
  // Changing the choice sends two signals, one for the button going off and one for the button
  // going on. Only the second is taken, when the new mode is already checked.
  connect(linkGroup, &QButtonGroup::idToggled, this, [this](int, bool on) { if (on) SettingsEdited(); });
  connect(linkTarget, &QLineEdit::textChanged, this, [this] { SettingsEdited(); });
  for (QCheckBox* b : {backupBox, clearMainLinksBox, clearAltBox, uploadBox, protectedBox, assistant536Box})
    connect(b, &QCheckBox::toggled, this, [this] { SettingsEdited(); });
  // The number of workers stays as it is during a run. A change made then is not lost, because
  // StartRun passes on the box's value at the next start.
  connect(workersBox, &QSpinBox::valueChanged, this, [this](int n) { if (!running_) controller_->SetWorkers(n); });
  connect(saveButton, &QPushButton::clicked, this, &MainWindow::SaveSettings);
  ApplySettingsToRun();
}

void MainWindow::BuildHelpPage(QWidget* page) {
  auto* strip = Place(new QFrame(page), 0, 0, 703, 28);
  strip->setFrameShape(QFrame::StyledPanel);
  Label(strip, "使用帮助", 8, 3);
  helpView = Place(new QTextBrowser(page), 1, 28, 700, 361);
  helpView->setOpenExternalLinks(true);
  auto* layout = new AnchorLayout(page, page->size());
  layout->Anchor(strip, kGrowWidth);
  layout->Anchor(helpView, kGrow);
  // Empty addresses select the built-in pages, so both views have content before SetPageAddresses
  // is called.
  ShowPage(helpView, {});
  ShowPage(newsView, {});
}

// ---------------------------------------------------------------------------
// Start-up steps

void MainWindow::SetPageAddresses(const PageAddresses& addresses) {
  addresses_ = addresses;
  ShowPage(newsView, addresses.news);
  ShowPage(helpView, addresses.help);
}

void MainWindow::ShowPage(QTextBrowser* view, const QString& address) {
  // The views show local pages; anything else falls back to what the
  // program carries.
  QUrl url = address.isEmpty() ? QUrl() : QUrl::fromUserInput(address);
  // A web address is valid but not local, and a local path may name a folder or nothing at all.
  // Each of these falls through to the built-in page.
  if (url.isValid() && url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
    view->setSource(url);
    return;
  }
  if (view == newsView) view->setHtml(kOfflineNews);
  else view->setSource(QUrl("qrc:/help.html"));
}

void MainWindow::BuildHeaderToolbar() {
  // The unique connection makes a second call harmless; otherwise each button press would be
  // handled twice.
  connect(header, &HeaderToolbar::buttonClicked, this, &MainWindow::OnHeaderButton, Qt::UniqueConnection);
}

void MainWindow::LoadSettingsIntoPage() {
  const SettingsPage page = morvane::LoadSettings(settingsPath_);
  // Without the blockers each control set below would call SettingsEdited and apply a page that is
  // half old and half new. ApplySettingsToRun at the end takes the whole page at once. linkGroup
  // is blocked as a group because its own signal is the one connected.
  const QSignalBlocker b1(failureCombo), b2(backupBox), b3(linkGroup), b4(linkTarget), b5(clearMainLinksBox), b6(clearAltBox);
  // Index -1 shows an empty combo box when the file names no policy; PageFromControls then leaves
  // the policy unset too.
  failureCombo->setCurrentIndex(page.failurePolicy ? static_cast<int>(*page.failurePolicy) : -1);
  state_.settings.failurePolicy = page.failurePolicy;
  backupBox->setChecked(page.autoBackup);
  // An exclusive group does not let its checked button be unchecked. Exclusivity is lifted for a
  // moment so that a file without a hyperlink mode leaves none of the buttons checked.
  linkGroup->setExclusive(false);
  for (QAbstractButton* b : linkGroup->buttons()) b->setChecked(false);
  linkGroup->setExclusive(true);
  if (page.hyperlinkMode) linkGroup->button(static_cast<int>(*page.hyperlinkMode))->setChecked(true);
  clearMainLinksBox->setChecked(page.clearMainImageLinks);
  clearAltBox->setChecked(page.clearImageAlt);
  linkTarget->setText(Q(GbkToUtf8(page.replacementLink)));
  ApplySettingsToRun();
}

void MainWindow::SkinSliderReleased(int index) {
  const QSlider* sliders[] = {hueSlider, saturationSlider, brightnessSlider};
  // Only the slider that was released is read again; for the other two the values of their last
  // release are passed.
  skinAdjustment_[index] = sliders[index]->value() - kSkinSliderMiddle;
  skin::CallSkinFunction("SkinH_AdjustHSV", skinAdjustment_[0], skinAdjustment_[1], skinAdjustment_[2]);
}

void MainWindow::InstallTrayIcon() {
  // A second call keeps the icon that is there, together with its connection.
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
  // The hint stays in the line until header button 1, 3 or 4 clears it.
  hintLine->setText(kWizardHint);
  pages->setCurrentIndex(kProcessPage);
}

void MainWindow::ChoosePackage() {
  // The check on loading_ is needed although the button is disabled: LoadPackage handles events
  // while it reads, and a change of package then would pull state_ away from under it.
  if (loading_ || running_) return;
  const QString chosen = prompts_.choosePackage();
  if (chosen.isEmpty()) return;
  const bool ok = morvane::ChoosePackage(state_, chosen.toStdString());
  // The box shows the path that state_ now holds, not the text chosen, so that a refused file does
  // not stay in view. The list and the count are refreshed in both cases.
  pathBox->setText(Q(state_.packagePath));
  listModel->Refresh();
  UpdateCount();
  if (!ok) ShowMessage(std::string(kBadFileNameMessage), "提示");
}

void MainWindow::LoadPackage() {
  if (loading_ || running_) return;
  const QString typed = pathBox->text().trimmed();
  if (typed.isEmpty()) return;
  // A relative path is made absolute first, so that it compares equal to the stored path of the
  // same file.
  const std::string path = QFileInfo(typed).absoluteFilePath().toStdString();
  // The package is chosen anew only when the path differs from the stored one or no base name is
  // known. A second press for the same file goes straight on to reading it.
  if (path != state_.packagePath || state_.packageBaseName.empty()) {
    if (!morvane::ChoosePackage(state_, path)) {
      pathBox->clear();
      listModel->Refresh();
      UpdateCount();
      ShowMessage(std::string(kBadFileNameMessage), "提示");
      return;
    }
    pathBox->setText(Q(state_.packagePath));
  }

  // Set before the first event can be handled. Until it is cleared, the handlers for choosing,
  // loading, starting and excluding return at once.
  loading_ = true;
  chooseButton->setEnabled(false);
  loadButton->setEnabled(false);
  listModel->Clear();
  if (!running_) {
    progressText->hide();
    progressBar->hide();
  }
  QElapsedTimer sinceEvents;
  sinceEvents.start();
  LoadOptions options;
  options.assistant536 = state_.settings.assistant536;
  // Reading happens on the window's thread, so this callback keeps the window alive by handling
  // events at most once in 30 ms. The clock restarts after the events, so time spent in them does
  // not count towards the next pause.
  options.between = [&sinceEvents] {
    if (sinceEvents.elapsed() < 30) return;
    QCoreApplication::processEvents();
    sinceEvents.restart();
  };
  const LoadResult result = morvane::LoadPackage(state_, patterns_, log_, options);
  loading_ = false;
  chooseButton->setEnabled(!running_);
  UpdateLoadButton();
  // The model is refreshed before the selection is set, because the selection is made of the
  // model's indexes. Setting it first would use the row count from before the load.
  listModel->Refresh();
  SelectionFromState();
  UpdateCount();
  startButton->setEnabled(true);
  FlushPending();
  // An unreadable or refused package gives a warning, and a loaded one without rows gets an
  // explanation. Other results show no box.
  if (result.status == LoadStatus::Unreadable || result.status == LoadStatus::Refused)
    Warn(LoadErrorText(result, Q(state_.packagePath)), kLoadFailedCaption);
  else if (result.status == LoadStatus::Loaded && result.rows == 0)
    ExplainNoPictures(result.hint);
}

void MainWindow::ExplainNoPictures(NoPicturesHint hint) {
  const QString text = NoPicturesText(hint);
  if (hint == NoPicturesHint::Assistant536Cells) {
    if (!prompts_.confirm(text, "提示")) return;
    // Ticking the box runs SettingsEdited, which puts the option into the run settings, so the
    // second reading already uses it. loading_ has been cleared by the caller, so LoadPackage is
    // not turned away.
    assistant536Box->setChecked(true);
    AppendLog(log_, "  已勾选“天猫店淘宝助理5.36导出数据包处理后导入淘宝助理5.36”，重新读取数据包\r\n");
    LoadPackage();
  } else if (!text.isEmpty()) {
    prompts_.message(text, "提示");
  }
}

void MainWindow::UpdateLoadButton() {
  // An empty path box has nothing to load.
  loadButton->setEnabled(loadAllowed_ && !loading_ && !pathBox->text().trimmed().isEmpty());
}

void MainWindow::StartRun() {
  if (loading_ || running_) return;
  // state_.selected is brought in line with the view first; once the run has begun,
  // SelectionEdited does nothing.
  SelectionEdited();
  controller_->SetWorkers(workersBox->value());
  controller_->StartRun();
}

void MainWindow::PauseResume() { controller_->PauseResume(); }

void MainWindow::StopRun() {
  // The stop question handles events while it is open, so the button could be pressed again under
  // it. The check keeps a second question from opening.
  if (asking_ || exiting_) return;
  controller_->StopRun();
  // Reports that arrived while the question was open were set aside by ShowReport and are shown
  // now.
  ShowHeldReports();
}

void MainWindow::ExcludeSelected() {
  if (running_ || loading_) return;
  // The flags in state_ are what ExcludeSelected goes by, so they are taken from the view first.
  // With 12 addresses before and 9 after, the log says that 3 were excluded and 9 are left.
  SelectionEdited();
  const size_t before = state_.workList.size();
  morvane::ExcludeSelected(state_);
  listModel->Refresh();
  SelectionFromState();
  UpdateCount();
  if (state_.workList.size() < before) {
    AppendLog(log_, "  已排除 " + std::to_string(before - state_.workList.size()) + " 个图片地址，列表中还有 " +
                        std::to_string(state_.workList.size()) + " 个\r\n");
  }
}

void MainWindow::ExcludeAll() {
  if (running_ || loading_) return;
  const size_t before = state_.workList.size();
  morvane::ExcludeAll(state_);
  listModel->Refresh();
  UpdateCount();
  if (before > 0) AppendLog(log_, "  已排除全部 " + std::to_string(before) + " 个图片地址\r\n");
}

QString MainWindow::AddressOf(int row) {
  // A negative row means that the menu was opened beside the rows. The selection is then copied
  // into state_ so that CurrentAddress works on what the user sees.
  if (row < 0) {
    SelectionEdited();
    return Q(GbkToUtf8(CurrentAddress(state_)));
  }
  std::lock_guard<std::mutex> lock(state_.listMutex);
  // The list may have become shorter since the menu was opened, so the stored row is checked again
  // under the lock.
  if (static_cast<size_t>(row) >= state_.workList.size()) return {};
  return Q(GbkToUtf8(RowAddress(state_.workList[static_cast<size_t>(row)])));
}

void MainWindow::OpenCurrentAddress() {
  const QString address = AddressOf(menuRow_);
  if (address.isEmpty()) return;
  // Only web addresses go to the browser; a package could otherwise name a
  // local program to be started.
  const QUrl url(address);
  const QString scheme = url.scheme().toLower();
  if (url.isValid() && (scheme == "http" || scheme == "https")) prompts_.openUrl(url);
}

void MainWindow::CopyCurrentAddress() {
  const QString address = AddressOf(menuRow_);
  if (address.isEmpty()) return;
  QGuiApplication::clipboard()->setText(address);
}

void MainWindow::SaveSettings() {
  // During a run a policy saved earlier in that run is waiting in pendingFailurePolicy_ and counts
  // as the current one; otherwise the run settings hold it. It goes to SaveSettings by pointer and
  // is read again after the call.
  std::optional<FailurePolicy> policy =
      running_ && pendingFailurePolicy_ ? pendingFailurePolicy_ : state_.settings.failurePolicy;
  const SaveSettingsResult result = morvane::SaveSettings(settingsPath_, PageFromControls(), &policy);
  // Workers read the run settings, so during a run the policy is put aside and ApplySettingsToRun
  // takes it over at the end.
  if (running_) {
    if (policy) pendingFailurePolicy_ = policy;
    settingsPending_ = true;
  } else {
    state_.settings.failurePolicy = policy;
  }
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
  // While the files are being written there is no longer a choice to offer, so the program waits
  // for the end instead of asking.
  if (controller_->Finishing()) {
    AppendLog(log_, "  正在保存文件，保存后退出……\r\n");
    controller_->WaitUntilEnded();
  } else {
    // The controller is called directly, because the window's own StopRun returns at once while
    // exiting_ is set.
    controller_->StopRun();
  }
  exiting_ = false;
  if (controller_->Active()) return;  // "取消": the run goes on
  const RunOutcome outcome = controller_->outcome();
  // Stopping without saving was the user's own choice and does not keep the program open. A save
  // beside the package does: the package itself is unchanged then, and the user has to learn where
  // the work went.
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
  // The event is refused in both cases. The window is either hidden, to be brought back from the
  // tray, or AskExit decides whether the program ends.
  event->ignore();
  if (prompts_.trayAvailable()) hide();
  else AskExit();
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && header) header->repaint();
  QMainWindow::changeEvent(event);
}

// ---------------------------------------------------------------------------
// Settings and selection

SettingsPage MainWindow::PageFromControls() const {
  SettingsPage page;
  const int item = failureCombo->currentIndex();
  // A control without a choice leaves its field unset instead of passing -1 on as a policy or a
  // mode.
  if (item >= 0) page.failurePolicy = static_cast<FailurePolicy>(item);
  page.autoBackup = backupBox->isChecked();
  const int link = linkGroup->checkedId();
  if (link >= 0) page.hyperlinkMode = static_cast<HyperlinkMode>(link);
  // Settings hold the link in GBK; LoadSettingsIntoPage converts it back for display.
  page.replacementLink = Utf8ToGbk(linkTarget->text().toStdString());
  page.clearMainImageLinks = clearMainLinksBox->isChecked();
  page.clearImageAlt = clearAltBox->isChecked();
  return page;
}

void MainWindow::SettingsEdited() {
  // Workers read the run settings while a run goes on: changes made then
  // take effect when it ends.
  if (running_) settingsPending_ = true;
  else ApplySettingsToRun();
}

void MainWindow::ApplySettingsToRun() {
  ApplyPageToRunSettings(PageFromControls(), state_.settings);
  // PageFromControls does not carry these three boxes, so they are read here.
  state_.settings.uploadToImageSpace = uploadBox->isChecked();
  state_.settings.removeProtectedImages = protectedBox->isChecked();
  state_.settings.assistant536 = assistant536Box->isChecked();
  // A policy saved during the run is applied last and wins over the one from the page. Both marks
  // are then cleared, so it is not applied a second time after a later edit.
  if (pendingFailurePolicy_) state_.settings.failurePolicy = pendingFailurePolicy_;
  pendingFailurePolicy_.reset();
  settingsPending_ = false;
}

void MainWindow::SelectionEdited() {
  // Two cases must not write back: a selection set by SelectionFromState, which came from state_
  // in the first place, and one during a run, which shows processed rows and not a choice of the
  // user.
  if (syncingSelection_ || running_) return;
  std::lock_guard<std::mutex> lock(state_.listMutex);
  // One flag for each address, all cleared first, so rows no longer selected lose theirs. The test
  // in the loop drops view rows beyond the end of the list.
  state_.selected.assign(state_.workList.size(), 0);
  for (const QItemSelectionRange& range : addressList->selectionModel()->selection()) {
    for (int r = range.top(); r <= range.bottom(); ++r) {
      if (static_cast<size_t>(r) < state_.selected.size()) state_.selected[r] = 1;
    }
  }
}

void MainWindow::SelectionFromState() {
  QItemSelection selection;
  {
    // The lock is given up before the view is changed. select() sends signals, and a slot that
    // locked the same mutex would then block for good, since std::mutex cannot be taken twice by
    // one thread.
    std::lock_guard<std::mutex> lock(state_.listMutex);
    const size_t rows = std::min(state_.selected.size(), static_cast<size_t>(listModel->rowCount()));
    size_t r = 0;
    while (r < rows) {
      if (!state_.selected[r]) { ++r; continue; }
      // Neighbouring rows are joined into one range, which keeps the selection small in long
      // lists. Flags 0 1 1 0 1 give the ranges 1 to 2 and 4 to 4.
      size_t end = r;
      while (end + 1 < rows && state_.selected[end + 1]) ++end;
      selection.select(listModel->index(static_cast<int>(r)), listModel->index(static_cast<int>(end)));
      r = end + 1;
    }
  }
  // Tells SelectionEdited that the change comes from the program.
  syncingSelection_ = true;
  addressList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  syncingSelection_ = false;
}

void MainWindow::UpdateCount() {
  long long count;
  {
    std::lock_guard<std::mutex> lock(state_.listMutex);
    count = state_.imageCount;
  }
  imageCount->setText(QString::number(count));
}

void MainWindow::FlushPending() {
  logView->Flush();
  // Reading and clearing the flag is one step, so a row marked while the selection is being
  // rebuilt sets it again and is shown at the next tick.
  if (marksPending_.exchange(false)) SelectionFromState();
  UpdateProgress();
}

void MainWindow::UpdateProgress() {
  // isHidden() speaks of the label itself and not of its window, so the tray tip keeps changing
  // while the window is hidden.
  if (progressText->isHidden() && !running_) return;
  using Stage = ProgressFigures::Stage;
  ProgressFigures f = FiguresOf(state_.counters);
  if (running_) {
    // A pause or the open stop question: the run stands still.
    const bool standing = phase_ == RunPhase::Paused || asking_;
    // While the run stands still the meter is held and gets no samples; unchanged figures would
    // otherwise pull the measured rate down.
    if (standing) meter_.Hold();
    else meter_.Sample(f.done, ProgressMeter::Clock::now());
    f.stage = standing ? Stage::Paused : Stage::Running;
    f.rate = meter_.Rate();
    f.secondsLeft = SecondsLeft(f.total - f.done, f.rate);
  } else {
    f.stage = endStage_;
  }
  // The maximum is at least 1, because Qt shows a range of 0 to 0 as a busy bar without an end.
  // With no pictures the value is 1 of 1, a full bar; with 10 of 40 done it is a quarter full.
  progressBar->setRange(0, static_cast<int>(std::max<long long>(1, f.total)));
  progressBar->setValue(static_cast<int>(f.total > 0 ? f.done : 1));
  progressText->setText(Q(ProgressLine(f)));
  if (tray) {
    const QString tip = running_ ? windowTitle() + "\n" + Q(ProgressTip(f)) : windowTitle();
    // This runs ten times a second, so the tray icon is touched only when the text has changed.
    if (tip != trayTip_) tray->setToolTip(tip);
    trayTip_ = tip;
  }
}

QString MainWindow::ProgressShown() const { return progressText->isVisible() ? progressText->text() : QString(); }

// ---------------------------------------------------------------------------
// RunHost

template <typename F>
void MainWindow::OnUiThread(F&& f) {
  // On the window's thread f runs before this returns; from another thread it is queued and the
  // caller goes on. Callers therefore capture their arguments by value, since references could be
  // gone by the time f runs.
  if (QThread::currentThread() == thread()) f();
  else QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection);
}

void MainWindow::ShowMessage(const std::string& text, const std::string& caption) {
  // Called on the window's thread, this returns after the box has been closed; from a worker it
  // returns at once.
  OnUiThread([this, text, caption] { prompts_.message(Q(text), Q(caption)); });
}

void MainWindow::NothingToRun() { ShowMessage(kNotReadyMessage, "提示"); }

void MainWindow::CannotStart(StartRefusal why, const std::string&) {
  // The detail is the system's English; the window says it with the paths.
  const QString text = StartRefusalText(why, Q(state_.packagePath), Q(state_.imageFolder));
  OnUiThread([this, text] { prompts_.message(text, "提示"); });
}

// The question is opened directly and not through OnUiThread, because the caller needs the answer.
// It therefore has to be called on the window's thread.
Answer MainWindow::AskStop() {
  // The run is held meanwhile (the controller pauses it); a report that
  // comes in waits for the answer.
  asking_ = true;
  UpdateProgress();
  const Answer answer = prompts_.question(kStopQuestion, kStopCaption);
  asking_ = false;
  // The run may end before its report arrives, so the stage is noted here for the progress line.
  // After a cancelled question the run goes on and the stage stays as it was.
  if (answer != Answer::Cancel) endStage_ = ProgressFigures::Stage::Stopped;
  return answer;
}

void MainWindow::ControlsChanged(const ControlState& state) {
  OnUiThread([this, state] { ApplyControls(state); });
}

void MainWindow::ApplyControls(const ControlState& cs) {
  const bool wasRunning = running_;
  // A run counts as going on for as long as it can be stopped. The old value is kept above, so
  // that the start and the end of a run are each seen once.
  running_ = cs.stop;
  phase_ = cs.phase;
  startButton->setEnabled(cs.start);
  // Stored before UpdateLoadButton, which combines it with loading_ and the text of the path box.
  loadAllowed_ = cs.load;
  UpdateLoadButton();
  chooseButton->setEnabled(cs.choose && !loading_);
  pauseButton->setEnabled(cs.pause);
  pauseButton->setText(cs.phase == RunPhase::Paused ? "继续" : "暂停");
  stopButton->setEnabled(cs.stop);
  // During a run the list can be scrolled and read; its selection shows the
  // processed rows and is not the user's to change.
  addressList->setSelectionMode(cs.list ? QAbstractItemView::ExtendedSelection : QAbstractItemView::NoSelection);
  excludeAction_->setEnabled(cs.exclude);
  excludeAllAction_->setEnabled(cs.exclude);
  excludeButton->setEnabled(cs.exclude);
  if (!wasRunning && running_) {
    // Each run starts with a fresh meter and is taken to finish normally, until AskStop or
    // ShowReport says that it was stopped.
    meter_.Start();
    endStage_ = ProgressFigures::Stage::Finished;
    progressText->show();
    progressBar->show();
  }
  UpdateProgress();
  if (wasRunning && !running_) {
    // The workers no longer read the settings here, so edits held back during the run take effect
    // now. The last log lines and marks are shown before runEnded is sent, so its receivers find a
    // window that is up to date.
    if (settingsPending_) ApplySettingsToRun();
    FlushPending();
    emit runEnded();
  }
}

void MainWindow::OpenReport(const CompletionReport& report) {
  OnUiThread([this, report] { ShowReport(report); });
}

void MainWindow::ShowReport(const CompletionReport& report) {
  // Set before the report may be held back, so the progress line is right even while a question is
  // open.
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
  // The list is emptied before the reports are shown. If ShowReport sets one aside again, it goes
  // into the new list and not into the one being walked through.
  held.swap(heldReports_);
  for (const CompletionReport& report : held) ShowReport(report);
}

void MainWindow::Warn(const QString& text, const QString& caption) {
  OnUiThread([this, text, caption] { prompts_.warning(text, caption); });
}

// Only sets an atomic flag, so it can be called from a worker. However many rows are marked
// between two ticks, the selection is rebuilt once.
void MainWindow::RowMarked(size_t) { marksPending_.store(true); }

void MainWindow::ListChanged() {
  OnUiThread([this] {
    listModel->Refresh();
    SelectionFromState();
    UpdateCount();
  });
}

void MainWindow::OpenImageSpaceLogin(const imagespace::ImageSpaceHosts& hosts) {
  LoginWindowSetup setup;
  setup.hosts = hosts;
  setup.message = [this](const QString& text, const QString& caption) { prompts_.message(text, caption); };
  // The window lives on the stack, and exec() holds this call until it is closed. Leaving the
  // function destroys it, which also ends a folder fetch still under way.
  ImageSpaceLoginWindow window(imagespace::ImageSpaceSession::Process(), std::move(setup), this);
  window.exec();
}

bool MainWindow::LoginForUpload() {
  // The hosts are read from the settings file each time, so a corrected address counts from the
  // next attempt without a restart. They are checked before the login window can open.
  const imagespace::ImageSpaceHosts hosts = imagespace::LoadImageSpaceHosts(settingsPath_);
  const std::string problem = imagespace::CheckHosts(hosts);
  if (!problem.empty()) {
    ShowMessage("图片空间的地址设置有误（options.ini 的 [IMAGESPACE]）：" + problem, "提示");
    return false;
  }
  if (!imagespace::UploadLoginStep(imagespace::ImageSpaceSession::Process(), [&] { OpenImageSpaceLogin(hosts); }))
    return false;
  // No worker of an earlier run uploads any more when a run starts.
  uploadHosts_ = hosts;
  imagespace::UploadModeOptions options;
  options.hosts = hosts;
  uploadHandler_ = std::make_unique<imagespace::UploadSuccessHandler>(imagespace::ImageSpaceSession::Process(), options);
  // uploadHandler_ owns the handler and the controller gets a plain pointer, so it must be told at
  // once about each new handler. The assignment above has already destroyed the old one.
  controller_->SetUploadHandler(uploadHandler_.get());
  const imagespace::ImageSpaceLogin login = imagespace::ImageSpaceSession::Process().Snapshot();
  // A folder without a name is shown by its id.
  state_.settings.imageSpaceFolder = GbkToUtf8(login.folderName.empty() ? login.folderId : login.folderName);
  return true;
}

void MainWindow::RenewUploadLogin() {
  // Uses the hosts stored when the upload was set up and not the settings file, so the login is
  // renewed for the same image space even if the file was edited meanwhile.
  imagespace::UploadResumeStep([&] { OpenImageSpaceLogin(uploadHosts_); });
}

}  // namespace morvane::app
