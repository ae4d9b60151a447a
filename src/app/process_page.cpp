/*
 * Runs the page on which a package is chosen, its picture addresses are listed and excluded, and a
 * run is started, paused or stopped. The list lives in the shared RunState; the view's selection
 * and state_.selected mirror each other through SelectionEdited() and SelectionFromState(), with
 * syncingSelection_ stopping the echo. loading_ and running_ turn away actions that would change
 * the list at the wrong time. The start, pause and stop clicks only leave as signals, and
 * ApplyControls() sets the buttons to the state that results.
 */
#include "app/process_page.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QItemSelection>
#include <QTabWidget>
#include <mutex>

#include "app/anchor_layout.h"
#include "app/messages.h"
#include "app/placing.h"
#include "run/work_list.h"
#include "util/codepage.h"

namespace morvane::app {

namespace {

constexpr const char* kStepTwo =
    "第二步：点“添加到列表”。列出数据包里引用的描述图片地址。如有图片地址不需要处理的，可以按住Ctrl单选或多选，然后点“排除选中地址”，排除的图片地址将不纳入搬家处理。";
constexpr const char* kStepThree = "第三步：点“开始处理”，等待工具下载图片，替换地址，完成后会弹出处理完毕的窗口。";

}  // namespace

ProcessPage::ProcessPage(RunState& state, OperationLog& log, const ExtractionPatterns& patterns, Prompts& prompts,
                         QWidget* parent)
    : QWidget(parent), state_(state), log_(log), patterns_(patterns), prompts_(prompts) {
  setObjectName("processPage");
  resize(kPageDesign);
  auto* pathPanel = Place(new QWidget(this), 7, 0, 110, 30);
  auto* pathLabel = new QLabel("待处理数据包：", pathPanel);
  pathLabel->setGeometry(7, 0, 110, 30);
  pathBox = Place(new QLineEdit(this), 122, 0, 449, 30);
  chooseButton = Place(new QPushButton("选择", this), 578, 0, 76, 30);
  loadButton = Place(new QPushButton("添加到列表", this), 577, 35, 76, 30);
  FitCaption(loadButton);
  auto* stepTwo = Place(new QLabel(kStepTwo, this), 16, 36, 555, 36);
  stepTwo->setWordWrap(true);
  // The two longer step texts share this smaller font.
  QFont small = stepTwo->font();
  small.setPixelSize(11);
  stepTwo->setFont(small);

  auto* listPanel = Place(new QWidget(this), 7, 73, 687, 248);
  listModel = new WorkListModel(state_, this);
  addressList = Place(new QListView(listPanel), 0, 0, 564, 248);
  addressList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  addressList->setModel(listModel);
  addressList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Lets the view measure one row and take its height for all, which matters with long lists; the
  // rows must therefore be equally high.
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

  auto* logPanel = Place(new QTabWidget(this), 7, 326, 688, 136);
  logView = new LogView;
  // The tab widget becomes the parent of the log view, which is why it was created without one.
  logPanel->addTab(logView, "操作记录");
  logView->Attach(log_);

  // Larger than designed, the path box, the address list and the log grow;
  // the buttons keep to the right. The list takes two thirds of the extra
  // height, the log one third.
  auto* layout = new AnchorLayout(this, size());
  layout->Anchor(pathBox, kGrowWidth);
  layout->Anchor(chooseButton, kFollowRight);
  layout->Anchor(loadButton, kFollowRight);
  layout->Anchor(stepTwo, kGrowWidth);
  // With 90 pixels of extra height the list's bottom edge and the log's top edge both move down
  // 60, and the log's bottom edge 90, so the gap between them stays.
  layout->Anchor(listPanel, {0, 0, 1, 2.0 / 3});
  layout->Anchor(logPanel, {0, 2.0 / 3, 1, 1});
  auto* listLayout = new AnchorLayout(listPanel, listPanel->size());
  listLayout->Anchor(addressList, kGrow);
  for (QWidget* w : std::initializer_list<QWidget*>{countLabel, imageCount, excludeButton, stepLine, stepThree, startButton,
                                                    pauseButton, stopButton})
    listLayout->Anchor(w, kFollowRight);

  listMenu = new QMenu("列表菜单", this);
  // The system's default browser opens the address.
  connect(listMenu->addAction(kOpenAddressCaption), &QAction::triggered, this, &ProcessPage::OpenCurrentAddress);
  listMenu->addSeparator();
  connect(listMenu->addAction("复制图片地址"), &QAction::triggered, this, &ProcessPage::CopyCurrentAddress);
  excludeAction_ = listMenu->addAction("排除选中地址");
  connect(excludeAction_, &QAction::triggered, this, &ProcessPage::ExcludeSelected);
  listMenu->addSeparator();
  excludeAllAction_ = listMenu->addAction("排除所有地址");
  connect(excludeAllAction_, &QAction::triggered, this, &ProcessPage::ExcludeAll);

  const std::pair<QObject*, const char*> names[] = {
      {pathBox, "pathBox"},         {chooseButton, "chooseButton"}, {loadButton, "loadButton"},
      {addressList, "addressList"}, {listModel, "listModel"},       {imageCount, "imageCount"},
      {excludeButton, "excludeButton"}, {startButton, "startButton"}, {pauseButton, "pauseButton"},
      {stopButton, "stopButton"},   {logView, "logView"},           {listMenu, "listMenu"},
  };
  for (auto [control, name] : names) control->setObjectName(name);

  // Opening and copying take the row under the mouse.
  connect(addressList, &QListView::customContextMenuRequested, this, [this](const QPoint& pos) {
    // popup() returns at once and the menu action comes later, so the row is remembered here.
    // Below the last row indexAt() gives row -1, and AddressOf() then takes the current address.
    menuRow_ = addressList->indexAt(pos).row();
    listMenu->popup(addressList->viewport()->mapToGlobal(pos));
  });
  // Connected after setModel(), because that call gives the view a new selection model.
  connect(addressList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionEdited(); });
  // textEdited fires for typing only, so a path put in with setText() does not mark the package as
  // not loaded. The button below uses textChanged, which fires for both.
  connect(pathBox, &QLineEdit::textEdited, this, [this] { state_.packageLoaded = false; });
  connect(pathBox, &QLineEdit::textChanged, this, &ProcessPage::UpdateLoadButton);
  connect(chooseButton, &QPushButton::clicked, this, &ProcessPage::ChoosePackage);
  connect(loadButton, &QPushButton::clicked, this, &ProcessPage::LoadPackage);
  connect(excludeButton, &QPushButton::clicked, this, &ProcessPage::ExcludeSelected);
  connect(startButton, &QPushButton::clicked, this, &ProcessPage::startClicked);
  connect(pauseButton, &QPushButton::clicked, this, &ProcessPage::pauseClicked);
  connect(stopButton, &QPushButton::clicked, this, &ProcessPage::stopClicked);
}

void ProcessPage::ChoosePackage() {
  if (loading_ || running_) return;
  const QString chosen = prompts_.choosePackage();
  if (chosen.isEmpty()) return;
  // The qualified name is needed, as the method of the same name hides the free function. The box
  // is then filled from the state, accepted or not, so it shows the path the state holds.
  const bool ok = morvane::ChoosePackage(state_, chosen.toStdString());
  pathBox->setText(Q(state_.packagePath));
  listModel->Refresh();
  UpdateCount();
  if (!ok) prompts_.message(Q(std::string(kBadFileNameMessage)), "提示");
}

// Chooses the typed path first if it is not the current package, then loads on this thread while
// the between callback lets the window handle events. Those events can include further clicks,
// which loading_ turns away here and in the other actions.
void ProcessPage::LoadPackage() {
  if (loading_ || running_) return;
  const QString typed = pathBox->text().trimmed();
  if (typed.isEmpty()) return;
  // As the system writes paths: backslashes on Windows.
  const std::string path = QDir::toNativeSeparators(QFileInfo(typed).absoluteFilePath()).toStdString();
  // The typed text is compared in its absolute form: "shop.csv" typed in /srv counts as
  // /srv/shop.csv. Without a base name the state has no usable package yet, so the path is chosen
  // even when it is equal.
  if (path != state_.packagePath || state_.packageBaseName.empty()) {
    if (!morvane::ChoosePackage(state_, path)) {
      pathBox->clear();
      listModel->Refresh();
      UpdateCount();
      prompts_.message(Q(std::string(kBadFileNameMessage)), "提示");
      return;
    }
    pathBox->setText(Q(state_.packagePath));
  }

  loading_ = true;
  chooseButton->setEnabled(false);
  loadButton->setEnabled(false);
  // The view is emptied first, since events handled during the load could otherwise paint rows
  // while the list behind them is changing.
  listModel->Clear();
  emit loadStarted();
  QElapsedTimer sinceEvents;
  sinceEvents.start();
  LoadOptions options;
  // Read anew at each load, which is what lets ExplainNoPictures() switch the option on and simply
  // load again.
  options.assistant536 = state_.settings.assistant536;
  options.between = [&sinceEvents] {
    // Events are handled at most about every 30 milliseconds, so frequent calls cost little. The
    // timer restarts after the events, so the time they took does not count.
    if (sinceEvents.elapsed() < 30) return;
    QCoreApplication::processEvents();
    sinceEvents.restart();
  };
  const LoadResult result = morvane::LoadPackage(state_, patterns_, log_, options);
  // Reset before UpdateLoadButton(), which would otherwise keep the button off.
  loading_ = false;
  chooseButton->setEnabled(!running_);
  UpdateLoadButton();
  listModel->Refresh();
  // Needs the refreshed model, as it marks no more rows than the model has.
  SelectionFromState();
  UpdateCount();
  startButton->setEnabled(true);
  // Shows the waiting log lines before a message box can come up.
  Flush();
  if (result.status == LoadStatus::Unreadable || result.status == LoadStatus::Refused)
    prompts_.warning(LoadErrorText(result, Q(state_.packagePath)), kLoadFailedCaption);
  else if (result.status == LoadStatus::Loaded && result.rows == 0)
    ExplainNoPictures(result.hint);
}

void ProcessPage::ExplainNoPictures(NoPicturesHint hint) {
  const QString text = NoPicturesText(hint);
  if (hint == NoPicturesHint::Assistant536Cells) {
    if (!prompts_.confirm(text, "提示")) return;
    // The receiver has to set the 5.36 option before this emit returns, because LoadPackage()
    // reads it from the run settings right afterwards. That nested call gets through, as loading_
    // is already false.
    emit assistant536Wanted();
    AppendLog(log_, "  已勾选“天猫店淘宝助理5.36导出数据包处理后导入淘宝助理5.36”，重新读取数据包\r\n");
    LoadPackage();
  } else if (!text.isEmpty()) {
    prompts_.message(text, "提示");
  }
}

// Brings together the three conditions of the button, so whoever changes one of them calls this
// and does not set the button directly.
void ProcessPage::UpdateLoadButton() {
  // An empty path box has nothing to load.
  loadButton->setEnabled(loadAllowed_ && !loading_ && !pathBox->text().trimmed().isEmpty());
}

void ProcessPage::ExcludeSelected() {
  if (running_ || loading_) return;
  // Takes the view's selection over once more, so that the rows excluded are the ones shown as
  // selected.
  SelectionEdited();
  const size_t before = state_.workList.size();
  morvane::ExcludeSelected(state_);
  listModel->Refresh();
  SelectionFromState();
  UpdateCount();
  // The number excluded is the difference in size: 120 rows before and 117 after log 3 excluded
  // and 117 left. With nothing removed no line is written.
  if (state_.workList.size() < before) {
    AppendLog(log_, "  已排除 " + std::to_string(before - state_.workList.size()) + " 个图片地址，列表中还有 " +
                        std::to_string(state_.workList.size()) + " 个\r\n");
  }
}

void ProcessPage::ExcludeAll() {
  if (running_ || loading_) return;
  const size_t before = state_.workList.size();
  morvane::ExcludeAll(state_);
  listModel->Refresh();
  UpdateCount();
  if (before > 0) AppendLog(log_, "  已排除全部 " + std::to_string(before) + " 个图片地址\r\n");
}

// Gives the address of a row as UTF-16 text, or the current address for a negative row. That
// branch comes before the lock because SelectionEdited() locks the same mutex, which cannot be
// taken twice by one thread.
QString ProcessPage::AddressOf(int row) {
  if (row < 0) {
    SelectionEdited();
    return Q(GbkToUtf8(CurrentAddress(state_)));
  }
  std::lock_guard<std::mutex> lock(state_.listMutex);
  // The row was noted when the menu opened and the list may have become shorter since; the empty
  // result makes the callers do nothing.
  if (static_cast<size_t>(row) >= state_.workList.size()) return {};
  return Q(GbkToUtf8(RowAddress(state_.workList[static_cast<size_t>(row)])));
}

void ProcessPage::OpenCurrentAddress() {
  const QString address = AddressOf(menuRow_);
  if (address.isEmpty()) return;
  // Only web addresses go to the browser; a package could otherwise name a
  // local program to be started.
  const QUrl url(address);
  // A bare file path has no http or https scheme and is ignored without a message.
  const QString scheme = url.scheme().toLower();
  if (url.isValid() && (scheme == "http" || scheme == "https")) prompts_.openUrl(url);
}

void ProcessPage::CopyCurrentAddress() {
  const QString address = AddressOf(menuRow_);
  if (address.isEmpty()) return;
  QGuiApplication::clipboard()->setText(address);
}

// Rebuilds the marks from the view's ranges: rows 2 to 4 and 7 of ten give 0011100100. It does
// nothing while SelectionFromState() is selecting, or during a run, when the marks show processed
// rows.
void ProcessPage::SelectionEdited() {
  if (syncingSelection_ || running_) return;
  std::lock_guard<std::mutex> lock(state_.listMutex);
  state_.selected.assign(state_.workList.size(), 0);
  for (const QItemSelectionRange& range : addressList->selectionModel()->selection()) {
    for (int r = range.top(); r <= range.bottom(); ++r) {
      // The view may for a moment have more rows than the work list, so rows past its end are
      // skipped.
      if (static_cast<size_t>(r) < state_.selected.size()) state_.selected[r] = 1;
    }
  }
}

// Joins neighbouring marked rows into ranges, so the marks 0111001 become rows 1 to 3 and row 6.
// The selection model then handles two ranges and not one entry for each row.
void ProcessPage::SelectionFromState() {
  QItemSelection selection;
  {
    std::lock_guard<std::mutex> lock(state_.listMutex);
    const size_t rows = std::min(state_.selected.size(), static_cast<size_t>(listModel->rowCount()));
    size_t r = 0;
    while (r < rows) {
      if (!state_.selected[r]) { ++r; continue; }
      size_t end = r;
      while (end + 1 < rows && state_.selected[end + 1]) ++end;
      selection.select(listModel->index(static_cast<int>(r)), listModel->index(static_cast<int>(end)));
      r = end + 1;
    }
  }
  // select() fires selectionChanged at once; the flag makes SelectionEdited() return before it
  // writes the marks back. The lock is released by then, so connected slots do not run under it.
  // Selecting through the model also works in NoSelection mode, which only binds the user.
  syncingSelection_ = true;
  addressList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  syncingSelection_ = false;
}

void ProcessPage::UpdateCount() {
  long long count;
  {
    // Held only to copy the number; the label is set after the lock is released.
    std::lock_guard<std::mutex> lock(state_.listMutex);
    count = state_.imageCount;
  }
  imageCount->setText(QString::number(count));
}

void ProcessPage::Flush() {
  logView->Flush();
  // Reads and clears the flag in one step, so a mark set just afterwards waits for the next call,
  // and many marks between two calls cost one update.
  if (marksPending_.exchange(false)) SelectionFromState();
}

void ProcessPage::ListChanged() {
  // The model comes first, because SelectionFromState() goes by its row count.
  listModel->Refresh();
  SelectionFromState();
  UpdateCount();
}

void ProcessPage::ApplyControls(const ControlState& cs) {
  // A run counts as going on for as long as it can be stopped, a pause included if stopping is
  // allowed then.
  running_ = cs.stop;
  startButton->setEnabled(cs.start);
  // Stored and not set on the button, which also depends on the path box and on loading_.
  loadAllowed_ = cs.load;
  UpdateLoadButton();
  // While a load goes on the button stays off; LoadPackage() turns it on again at its end.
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
}

}  // namespace morvane::app
