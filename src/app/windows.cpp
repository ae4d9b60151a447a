/*
 * Builds three small windows from plain widgets. The report window turns a finished
 * CompletionReport into labels, buttons and a failure list, and creates the optional parts only
 * when the report has something for them. Its copy button reads the rows back from that list
 * through FailuresText. The exit confirmation gives its answer through QDialog's accept and
 * reject, and the splash window only shows the status and progress it is told.
 */
#include "app/windows.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

#include "app/pictures.h"
#include "run/image_type.h"
#include "util/codepage.h"

namespace morvane::app {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

namespace {

// The failure list's reason of a row: in a run that uploaded, what failed
// comes first.
QString ListedReason(const FailedRow& f, bool upload) {
  // The reason starts as the run's own text, and the removal remark is added before the switch, so
  // it lands inside the prefixed forms too. Without uploads no prefix is needed, since the heading
  // already speaks of downloads.
  QString reason = Q(FailedRowReasonChinese(f));
  if (f.blanked) reason += "（已从数据包中删除）";
  if (!upload) return reason;
  switch (f.trouble) {
    case RowTrouble::Download: return "下载失败：" + reason;
    case RowTrouble::Upload: return "上传失败：" + reason;
    case RowTrouble::Unchecked: return "未能检查：" + reason + "（已保留上传后的地址）";
  }
  return reason;
}

}  // namespace

// Pointers that start as null in the class stay null when the report lacks their part, and the
// code further down tests them for that. The window deletes itself when closed, so it must be
// created with new and not used through a plain pointer after closing.
ReportWindow::ReportWindow(const CompletionReport& r, QWidget* parent, std::function<void(const QUrl&)> openUrl)
    : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(Q(r.caption));
  setObjectName("report");
  // An empty function would throw when called, so the desktop's handler takes its place before the
  // buttons below copy it.
  if (!openUrl) openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  // From the top: the heading, the counts, the folder, one advice sentence
  // per outcome, what the run came to, and "确定" at the bottom.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 12);
  layout->setSpacing(6);
  heading = new QLabel(Q(r.heading), this);
  layout->addWidget(heading);
  auto* countRows = new QVBoxLayout;
  countRows->setContentsMargins(32, 0, 0, 0);
  countRows->setSpacing(4);
  // Adds one indented line under the heading and returns its label, which the caller keeps in the
  // matching member.
  auto countLabel = [&](const std::string& text) {
    auto* label = new QLabel(Q(text), this);
    countRows->addWidget(label);
    return label;
  };
  total = countLabel(r.total);
  success = countLabel(r.success);
  failure = countLabel(r.failure);
  if (!r.counts.empty()) {
    counts = new QWidget(this);
    auto* lines = new QVBoxLayout(counts);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    // Object names count from 1, so the first line is "count1" and the third "count3".
    for (size_t i = 0; i < r.counts.size(); ++i) {
      auto* label = new QLabel(Q(r.counts[i]), counts);
      label->setObjectName(QString("count%1").arg(i + 1));
      lines->addWidget(label);
    }
    countRows->addWidget(counts);
  }
  if (!r.folder.empty()) {
    folder = countLabel(r.folder);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  layout->addLayout(countRows);
  advice = new QLabel(Q(r.advice), this);
  advice->setWordWrap(true);
  advice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  advice->setStyleSheet("color: #1a5fa8;");
  layout->addWidget(advice);
  // The advice label exists in every report and is only hidden when empty, because the width is
  // set on it near the end without a null test.
  if (r.advice.empty()) advice->hide();

  auto* details = new QWidget(this);
  auto* rows = new QVBoxLayout(details);
  rows->setContentsMargins(0, 4, 0, 0);
  // The stretch factor 1 gives spare height to the details, so the failure list grows with the
  // window while the counts keep their size.
  layout->addWidget(details, 1);
  // Adds a row with selectable text and a button that opens `where`, and returns both widgets for
  // std::tie to store. The click handler copies `openUrl` and `where`, as the constructor's locals
  // are gone by the time of a click.
  auto line = [&](const QString& text, const char* button, const QString& where) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(text, details);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label, 1);
    auto* open = new QPushButton(button, details);
    connect(open, &QPushButton::clicked, this, [openUrl, where] { openUrl(QUrl::fromLocalFile(where)); });
    row->addWidget(open, 0, Qt::AlignTop);
    rows->addLayout(row);
    return std::pair{label, open};
  };

  // The stop note, the save note and the journal note keep this order. Empty ones are left out, so
  // they leave no blank line in the red label.
  QStringList notes;
  for (const std::string& n : {StopNote(r), SaveNote(r), r.journalNote})
    if (!n.empty()) notes << Q(n);
  if (const std::string rewrites = RewriteNote(r); !rewrites.empty()) {
    QLabel* rewritten = new QLabel(Q(rewrites), details);
    rewritten->setObjectName("rewrites");
    rewritten->setWordWrap(true);
    rows->addWidget(rewritten);
  }
  if (!notes.isEmpty()) {
    note = new QLabel(notes.join('\n'), details);
    note->setWordWrap(true);
    note->setStyleSheet("color: #c0392b;");
    rows->addWidget(note);
  }
  if (!r.imageFolder.empty()) {
    std::tie(folderLine, openFolderButton) = line("图片保存在：" + Q(r.imageFolder), "打开图片文件夹", Q(r.imageFolder));
  }
  if (!r.addressNote.empty()) {
    // The addresses are Linux paths: what that means for Taobao Assistant on Windows.
    auto* addressNote = new QLabel(Q(r.addressNote), details);
    addressNote->setObjectName("addressNote");
    addressNote->setWordWrap(true);
    addressNote->setStyleSheet("color: #8a6d00;");
    rows->addWidget(addressNote);
  }
  if (!r.backupPath.empty()) {
    // The button opens the folder that holds the backup, not the backup itself: for "/data/a.csv"
    // it opens "/data".
    std::tie(backupLine, openBackupButton) =
        line("原数据包已备份为：" + Q(r.backupPath), "打开备份所在文件夹", QFileInfo(Q(r.backupPath)).absolutePath());
  }
  if (!r.failures.empty()) {
    auto* row = new QHBoxLayout;
    // The heading speaks of downloads only when every row is a failed download. One failed upload
    // or unchecked picture among them selects the wider wording. With three failed downloads "%1"
    // becomes 3.
    const bool onlyDownloads = std::all_of(r.failures.begin(), r.failures.end(),
                                           [](const FailedRow& f) { return f.trouble == RowTrouble::Download; });
    const QString what = onlyDownloads ? "下载失败的图片（%1 张）：" : "失败或未能检查的图片（%1 张）：";
    failureHeading = new QLabel(what.arg(r.failures.size()), details);
    row->addWidget(failureHeading, 1);
    copyFailuresButton = new QPushButton("复制失败地址", details);
    row->addWidget(copyFailuresButton);
    rows->addLayout(row);
    failureList = new QTreeWidget(details);
    failureList->setColumnCount(2);
    failureList->setHeaderLabels({"图片地址", "失败原因"});
    failureList->setRootIsDecorated(false);
    failureList->setUniformRowHeights(true);
    failureList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QList<QTreeWidgetItem*> items;
    for (const FailedRow& f : r.failures) {
      // Addresses are kept in GBK and are converted for display. FailuresText copies these cell
      // texts, so what is shown is also what is copied.
      auto* item = new QTreeWidgetItem(QStringList{Q(GbkToUtf8(f.address)), ListedReason(f, r.upload)});
      // A column may cut off a long address or reason; the tooltip shows it whole.
      item->setToolTip(0, item->text(0));
      item->setToolTip(1, item->text(1));
      items << item;
    }
    failureList->addTopLevelItems(items);
    failureList->setColumnWidth(0, 390);
    failureList->setMinimumHeight(140);
    rows->addWidget(failureList, 1);
    connect(copyFailuresButton, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(FailuresText()); });
  }
  if (!note && !folderLine && !backupLine && !failureList) details->hide();

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  ok = new QPushButton("确定", this);
  ok->setFixedSize(80, 24);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::close);
  bottom->addWidget(ok);
  layout->addLayout(bottom);

  const int width = failureList ? 720 : (details->isVisible() || !r.advice.empty() || r.upload) ? 480 : 341;
  advice->setMinimumWidth(width - 32);
  // The chosen width and the height 207 are lower bounds; longer contents make the window larger.
  resize(std::max(width, sizeHint().width()), std::max(207, sizeHint().height()));
  // Names the controls in one place, passing over those that were not created. Lookups by object
  // name depend on these strings.
  for (auto [control, name] : {std::pair<QWidget*, const char*>{heading, "heading"}, {total, "total"}, {success, "success"},
                               {failure, "failure"}, {counts, "counts"}, {folder, "folder"}, {advice, "advice"},
                               {ok, "ok"}, {note, "note"}, {folderLine, "folderLine"},
                               {openFolderButton, "openFolderButton"}, {backupLine, "backupLine"},
                               {openBackupButton, "openBackupButton"}, {failureHeading, "failureHeading"},
                               {failureList, "failureList"}, {copyFailuresButton, "copyFailuresButton"}})
    if (control) control->setObjectName(name);
}

// Walks the rows in list order and puts a tab between address and reason. Without a failure list
// the result is an empty string.
QString ReportWindow::FailuresText() const {
  QStringList lines;
  if (failureList) {
    for (int i = 0; i < failureList->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = failureList->topLevelItem(i);
      lines << item->text(0) + '\t' + item->text(1);
    }
  }
  return lines.join('\n');
}

// The caller learns the choice from the dialog's result. Return presses the default button and so
// confirms, while Escape rejects, as in every QDialog.
ExitConfirmation::ExitConfirmation(QWidget* parent) : QDialog(parent) {
  setWindowTitle("退出程序？");
  setModal(true);
  setFixedSize(273, 163);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  icon->setGeometry(24, 34, 32, 32);
  text = new QLabel("你是否确定退出程序！", this);
  text->setGeometry(72, 34, 190, 32);
  confirm = new QPushButton("确 定", this);
  confirm->setGeometry(40, 104, 80, 28);
  cancel = new QPushButton("取 消", this);
  cancel->setGeometry(152, 104, 80, 28);
  confirm->setDefault(true);
  connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  text->setObjectName("text");
  confirm->setObjectName("confirm");
  cancel->setObjectName("cancel");
}

SplashWindow::SplashWindow() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setFixedSize(460, 334);
  setObjectName("splash");
  auto* picture = new QLabel(this);
  picture->setGeometry(0, 0, 460, 280);
  picture->setPixmap(SplashPicture());
  status = new QLabel(this);
  status->setGeometry(70, 284, 320, 18);
  status->setAlignment(Qt::AlignCenter);
  progress = new QProgressBar(this);
  progress->setGeometry(16, 304, 427, 24);
  progress->setRange(0, 100);
  progress->setValue(0);
  status->setObjectName("status");
  progress->setObjectName("progress");
  // Centres the window by subtracting its own middle from the screen's. On a free area of 1920 ×
  // 1080 at the origin the middles are (959, 539) and (229, 166), so the window goes to (730,
  // 373). Without a screen it stays where it is.
  if (QScreen* screen = QApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

void SplashWindow::SetStatus(const QString& text) { status->setText(text); }
// QProgressBar ignores a value outside 0 to 100, and Progress() then still returns the last
// accepted one.
void SplashWindow::SetProgress(int value) { progress->setValue(value); }
QString SplashWindow::Status() const { return status->text(); }
int SplashWindow::Progress() const { return progress->value(); }

}  // namespace morvane::app
