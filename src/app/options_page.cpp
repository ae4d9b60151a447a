/*
 * Builds the two tabs of run options and carries what they show into the run settings it shares
 * with the workers. An edit passes through Edited(), which copies the controls into those settings
 * at once, or only sets pending_ while a run goes on; SetRunning(false) then does the copying.
 * Load and Save exchange the stored options as a SettingsPage and handle the failure policy on its
 * own, since a policy saved during a run is set aside until the end.
 */
#include "app/options_page.h"

#include <QTabWidget>

#include "app/anchor_layout.h"
#include "app/desktop_platform.h"
#include "app/placing.h"
#include "util/codepage.h"

namespace morvane::app {

// Creates, names and connects the controls. The signals are connected after the default values are
// set, so the defaults do not pass through Edited(); the ApplyToRun() at the end takes them into
// the run settings in one step.
OptionsPage::OptionsPage(RunSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
  setObjectName("optionsPage");
  resize(kPageDesign);
  auto* panel = Place(new QTabWidget(this), 7, 5, 687, 457);
  (new AnchorLayout(this, size()))->Anchor(panel, kGrow);
  auto* s = new QWidget;
  panel->addTab(s, "设置");
  s->resize(681, 425);
  // Added to the designed y of the controls on this tab: the heading designed at 27 sits at 12.
  const int dy = -15;  // the panel's own tab header takes the top of the design

  // Label() sizes the caption in the normal font, so the width is taken again once the font is
  // bold; the line then starts behind the real end of the text.
  auto heading = [&](const QString& text, int x, int y) {
    auto* l = Label(s, text, x, y + dy);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->resize(l->sizeHint().width(), l->height());
    // Starting at right + 8 with a width of 600 - right, the line ends at x = 608 whatever the
    // length of the caption, so the lines of all headings end together.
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
  // The button ids are the HyperlinkMode values, so FromControls() can cast checkedId() to a mode
  // and Load() can find the button of a mode without a table.
  linkGroup = new QButtonGroup(this);
  linkGroup->addButton(leaveLinks, static_cast<int>(HyperlinkMode::Leave));
  linkGroup->addButton(removeLinks, static_cast<int>(HyperlinkMode::Remove));
  linkGroup->addButton(replaceLinks, static_cast<int>(HyperlinkMode::Replace));
  leaveLinks->setChecked(true);
  linkTarget = Place(new QLineEdit(s), 292, 201 + dy, 336, 24);
  linkTarget->setPlaceholderText("替换成的地址，例如 https://shop.taobao.com/");
  clearMainLinksBox = Place(
      new QCheckBox("自动清除主图链接（适用于做宝贝关联时出现不能使用他人图片空间中的图片的情况）", s), 136, 232 + dy, 500, 22);
  clearAltBox = Place(new QCheckBox("自动清除图片ALT（适用于从1688传淘宝，在淘宝上架时出现您只能使用淘宝图片空间图片的情况）", s),
                      136, 262 + dy, 500, 22);

  heading("图片空间选项", 35, 284);
  uploadBox = Place(new QCheckBox("自动将图片上传到淘宝图片空间（开始处理时登录图片空间并选择文件夹）", s), 136, 317 + dy, 500, 22);
  protectedBox = Place(new QCheckBox(kProtectedCaption, s), 136, 347 + dy, 500, 22);
  assistant536Box =
      Place(new QCheckBox("天猫店淘宝助理5.36导出数据包处理后导入淘宝助理5.36（数据包中的描述需先解密）", s), 136, 377 + dy, 500, 22);
  ignoreJournalBox = Place(new QCheckBox("重新下载和上传全部图片", s), 136, 410 + dy, 300, 22);
  ignoreJournalBox->setToolTip("不勾选时，上次中断（关闭程序、断电、停止后不保存）前已下载或已上传的图片本次直接沿用，不再下载和上传");
  for (QCheckBox* b : {clearMainLinksBox, clearAltBox, uploadBox, protectedBox, assistant536Box, ignoreJournalBox}) FitCaption(b);
  // Set here only: the upload choice is not part of SettingsPage, so Load() leaves it as it is.
  uploadBox->setChecked(true);
  saveButton = Place(new QPushButton("保存配置", s), 550, 408 + dy - 6, 80, 32);

  // The second tab: Windows names of Linux folders, for packages that
  // Taobao Assistant opens on Windows.
  auto* w = new QWidget;
  // The tab is built even where it stays hidden, because FromControls() and Load() use its text
  // box on every platform.
  panel->setTabVisible(panel->addTab(w, "Windows 路径"), desktop::ShowsWindowsPathTab());
  // The size has to be set before the AnchorLayout below is given w->size() as the starting size.
  w->resize(681, 425);
  auto* explain = Place(new QLabel(w), 20, 14, 640, 110);
  explain->setWordWrap(true);
  explain->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  explain->setText(
      "Windows 上的淘宝助理只能打开 Windows 路径的图片地址（如 FILE:///C:\\店铺\\数据包描述图片\\…）。\n"
      "在 WSL 中使用时，放在 /mnt/c、/mnt/d 等 Windows 盘上的数据包会自动写成 Windows 路径，不用填写。\n"
      "数据包放在与 Windows 共享的文件夹（Samba 共享、同步文件夹）中时，请在下面每行填写一个对应关系：\n"
      "Linux 文件夹=Windows 文件夹，例如 /srv/shop=Z:\\shop 或 /home/me/共享=\\\\电脑名\\共享。\n"
      "没有对应关系的文件夹仍写成 Linux 路径，处理记录和处理完成窗口会提示。");
  Label(w, "Windows 路径对应：", 20, 132);
  windowsPathsEdit = Place(new QPlainTextEdit(w), 20, 156, 640, 210);
  windowsPathsEdit->setPlaceholderText("/srv/shop=Z:\\shop");
  windowsPathsSave = Place(new QPushButton("保存配置", w), 580, 378, 80, 32);
  auto* wLayout = new AnchorLayout(w, w->size());
  wLayout->Anchor(windowsPathsEdit, kGrow);
  wLayout->Anchor(explain, kGrowWidth);
  wLayout->Anchor(windowsPathsSave, kFollowCorner);

  const std::pair<QObject*, const char*> names[] = {
      {failureCombo, "failureCombo"}, {backupBox, "backupBox"},       {leaveLinks, "leaveLinks"},
      {removeLinks, "removeLinks"},   {replaceLinks, "replaceLinks"}, {linkGroup, "linkGroup"},
      {linkTarget, "linkTarget"},     {clearMainLinksBox, "clearMainLinksBox"}, {clearAltBox, "clearAltBox"},
      {uploadBox, "uploadBox"},       {protectedBox, "protectedBox"}, {assistant536Box, "assistant536Box"},
      {workersBox, "workersBox"},     {saveButton, "saveButton"},     {ignoreJournalBox, "ignoreJournalBox"},
      {windowsPathsEdit, "windowsPathsEdit"}, {windowsPathsSave, "windowsPathsSave"},
  };
  for (auto [control, name] : names) control->setObjectName(name);

  connect(failureCombo, &QComboBox::currentIndexChanged, this, [this] { Edited(); });
  // Choosing another button toggles two of them, the old one off and the new one on; reacting only
  // to "on" gives one Edited() for each change.
  connect(linkGroup, &QButtonGroup::idToggled, this, [this](int, bool on) { if (on) Edited(); });
  connect(linkTarget, &QLineEdit::textChanged, this, [this] { Edited(); });
  for (QCheckBox* b : {backupBox, clearMainLinksBox, clearAltBox, uploadBox, protectedBox, assistant536Box, ignoreJournalBox})
    connect(b, &QCheckBox::toggled, this, [this] { Edited(); });
  // The thread count does not pass through Edited() or pending_: it is sent on at once, during a
  // run too.
  connect(workersBox, &QSpinBox::valueChanged, this, &OptionsPage::workersChanged);
  connect(saveButton, &QPushButton::clicked, this, &OptionsPage::saveClicked);
  connect(windowsPathsSave, &QPushButton::clicked, this, &OptionsPage::saveClicked);
  connect(windowsPathsEdit, &QPlainTextEdit::textChanged, this, [this] { Edited(); });
  ApplyToRun();
}

// Without a chosen combo item (index -1) or a checked link button (id -1) the field keeps its
// SettingsPage default, and no invalid enum value is made. The upload, protected picture, 5.36 and
// thread controls are left out, so they do not reach Save() by this way.
SettingsPage OptionsPage::FromControls() const {
  SettingsPage page;
  const int item = failureCombo->currentIndex();
  if (item >= 0) page.failurePolicy = static_cast<FailurePolicy>(item);
  page.autoBackup = backupBox->isChecked();
  const int link = linkGroup->checkedId();
  if (link >= 0) page.hyperlinkMode = static_cast<HyperlinkMode>(link);
  // The link is held in GBK, while the Windows paths below stay UTF-8; Load() converts back in the
  // same way.
  page.replacementLink = Utf8ToGbk(linkTarget->text().toStdString());
  page.clearMainImageLinks = clearMainLinksBox->isChecked();
  page.clearImageAlt = clearAltBox->isChecked();
  page.windowsPaths = windowsPathsEdit->toPlainText().toStdString();
  page.ignoreJournal = ignoreJournalBox->isChecked();
  return page;
}

// Fills the controls with their signals blocked, then applies them once, so the run settings never
// take in a half-filled page. It writes to the settings without asking running_, so it belongs
// outside a run.
void OptionsPage::Load(const std::string& path) {
  const SettingsPage page = morvane::LoadSettings(path);
  // Blocking the group is enough for the three radio buttons, since only its idToggled is
  // connected.
  const QSignalBlocker b1(failureCombo), b2(backupBox), b3(linkGroup), b4(linkTarget), b5(clearMainLinksBox), b6(clearAltBox),
      b7(windowsPathsEdit), b8(ignoreJournalBox);
  // Index -1 shows an empty combo box when no policy is stored, and FromControls() reads that as
  // no choice.
  failureCombo->setCurrentIndex(page.failurePolicy ? static_cast<int>(*page.failurePolicy) : -1);
  settings_.failurePolicy = page.failurePolicy;
  backupBox->setChecked(page.autoBackup);
  // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
  // while all are cleared. With no stored mode none is checked afterwards.
  linkGroup->setExclusive(false);
  for (QAbstractButton* b : linkGroup->buttons()) b->setChecked(false);
  linkGroup->setExclusive(true);
  if (page.hyperlinkMode) linkGroup->button(static_cast<int>(*page.hyperlinkMode))->setChecked(true);
  clearMainLinksBox->setChecked(page.clearMainImageLinks);
  clearAltBox->setChecked(page.clearImageAlt);
  linkTarget->setText(Q(GbkToUtf8(page.replacementLink)));
  windowsPathsEdit->setPlainText(Q(page.windowsPaths));
  ignoreJournalBox->setChecked(page.ignoreJournal);
  ApplyToRun();
}

// Starts from the policy in force or, during a run, from one saved earlier in the same run.
// SaveSettings gets the address of this copy, and the value it holds afterwards is the one kept.
SaveSettingsResult OptionsPage::Save(const std::string& path) {
  std::optional<FailurePolicy> policy = running_ && pendingFailurePolicy_ ? pendingFailurePolicy_ : settings_.failurePolicy;
  SaveSettingsResult result = morvane::SaveSettings(path, FromControls(), &policy);
  if (running_) {
    // The workers may be reading settings_, so the policy waits in pendingFailurePolicy_; an empty
    // one does not displace a policy saved before.
    if (policy) pendingFailurePolicy_ = policy;
    pending_ = true;
  } else {
    settings_.failurePolicy = policy;
  }
  return result;
}

// Only the change from running to not running applies waiting edits; a repeated call with the same
// value does nothing more.
void OptionsPage::SetRunning(bool running) {
  const bool ended = running_ && !running;
  running_ = running;
  if (ended && pending_) ApplyToRun();
}

// A real change fires toggled and so reaches the run settings through Edited(), at once when no
// run goes on. Setting the value it already has fires nothing.
void OptionsPage::SetAssistant536(bool on) { assistant536Box->setChecked(on); }

int OptionsPage::workers() const { return workersBox->value(); }

void OptionsPage::ShowTargetProblem() {
  // A target the package cannot take is marked at once; a start with it
  // is refused with the same words.
  const SettingsPage page = FromControls();
  // With no link button checked the target is judged as for Leave. The check gets the GBK bytes,
  // the form in which the link is stored.
  const TargetProblem problem =
      CheckHyperlinkTarget(page.hyperlinkMode.value_or(HyperlinkMode::Leave), page.replacementLink);
  linkTarget->setStyleSheet(problem == TargetProblem::None ? QString() : QString("QLineEdit { border: 1px solid #c0392b; }"));
  linkTarget->setToolTip(Q(TargetProblemTextChinese(problem)));
}

// The target is checked again after each edit, not only after edits of its text, because the
// verdict also depends on the chosen link mode.
void OptionsPage::Edited() {
  ShowTargetProblem();
  // Workers read the run settings while a run goes on: changes made then
  // take effect when it ends.
  if (running_) pending_ = true;
  else ApplyToRun();
}

// Copies the page into the run settings and adds the three choices SettingsPage does not carry.
// The policy saved during a run is set after the page is applied, so that it has the last word.
// Both waiting marks are then cleared, or the next run's end would apply them again.
void OptionsPage::ApplyToRun() {
  ApplyPageToRunSettings(FromControls(), settings_);
  settings_.uploadToImageSpace = uploadBox->isChecked();
  settings_.removeProtectedImages = protectedBox->isChecked();
  settings_.assistant536 = assistant536Box->isChecked();
  if (pendingFailurePolicy_) settings_.failurePolicy = pendingFailurePolicy_;
  pendingFailurePolicy_.reset();
  pending_ = false;
}

}  // namespace morvane::app
