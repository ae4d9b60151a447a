#include "app/windows.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <tuple>

#include "app/pictures.h"
#include "run/image_type.h"
#include "util/codepage.h"

namespace morvane::app {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* PlacedLabel(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(x, y, w, h);
  // Grow, never shrink, when a caption would be cut with the font in use.
  const int needed = label->sizeHint().width();
  if (needed > w) label->resize(needed, h);
  return label;
}
}  // namespace

ReportWindow::ReportWindow(const CompletionReport& r, QWidget* parent, std::function<void(const QUrl&)> openUrl)
    : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(Q(r.caption));
  setObjectName("report");
  if (!openUrl) openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  // The designed part, at its places.
  auto* summary = new QWidget(this);
  heading = PlacedLabel(summary, Q(r.heading), 8, 8, 98, 24);
  total = PlacedLabel(summary, Q(r.total), 40, 32, 150, 24);
  success = PlacedLabel(summary, Q(r.success), 40, 69, 256, 32);
  failure = PlacedLabel(summary, Q(r.failure), 40, 101, 500, 24);
  advice = new QLabel(Q(r.advice), summary);
  advice->setGeometry(16, 125, 210, 80);  // room for both advices
  advice->setWordWrap(true);
  advice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ok = new QPushButton("确定", summary);
  ok->setGeometry(234, 141, 80, 24);
  connect(ok, &QPushButton::clicked, this, &QDialog::close);
  int width = 341;
  for (QLabel* l : {heading, total, success, failure}) width = std::max(width, l->geometry().right() + 16);
  summary->setFixedSize(width, 207);

  // What the run came to, below it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(summary);
  auto* details = new QWidget(this);
  auto* rows = new QVBoxLayout(details);
  rows->setContentsMargins(16, 0, 16, 12);
  layout->addWidget(details, 1);
  auto line = [&](const QString& text, const char* button, const QString& folder) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(text, details);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label, 1);
    auto* open = new QPushButton(button, details);
    connect(open, &QPushButton::clicked, this, [openUrl, folder] { openUrl(QUrl::fromLocalFile(folder)); });
    row->addWidget(open, 0, Qt::AlignTop);
    rows->addLayout(row);
    return std::pair{label, open};
  };

  QStringList notes;
  for (const std::string& n : {StopNote(r), SaveNote(r)})
    if (!n.empty()) notes << Q(n);
  if (!notes.isEmpty()) {
    note = new QLabel(notes.join('\n'), details);
    note->setWordWrap(true);
    note->setStyleSheet("color: #c0392b;");
    rows->addWidget(note);
  }
  if (!r.imageFolder.empty()) {
    std::tie(folderLine, openFolderButton) = line("图片保存在：" + Q(r.imageFolder), "打开图片文件夹", Q(r.imageFolder));
  }
  if (!r.backupPath.empty()) {
    std::tie(backupLine, openBackupButton) =
        line("原数据包已备份为：" + Q(r.backupPath), "打开备份所在文件夹", QFileInfo(Q(r.backupPath)).absolutePath());
  }
  if (!r.failures.empty()) {
    auto* row = new QHBoxLayout;
    failureHeading = new QLabel(QString("下载失败的图片（%1 张）：").arg(r.failures.size()), details);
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
      QString reason = Q(ReasonTextChinese(f.reason));
      if (f.blanked) reason += "（已从数据包中删除）";
      auto* item = new QTreeWidgetItem(QStringList{Q(GbkToUtf8(f.address)), reason});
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
  rows->addStretch(0);
  const bool more = note || folderLine || backupLine || failureList;
  if (more) {
    details->setMinimumWidth(std::max(width, failureList ? 720 : 480));
    resize(std::max(width, details->minimumWidth()), 207 + details->sizeHint().height());
  } else {
    details->hide();
    setFixedSize(width, 207);
  }
  for (auto [control, name] : {std::pair<QWidget*, const char*>{heading, "heading"}, {total, "total"}, {success, "success"},
                               {failure, "failure"}, {advice, "advice"}, {ok, "ok"}, {note, "note"},
                               {folderLine, "folderLine"}, {openFolderButton, "openFolderButton"},
                               {backupLine, "backupLine"}, {openBackupButton, "openBackupButton"},
                               {failureHeading, "failureHeading"}, {failureList, "failureList"},
                               {copyFailuresButton, "copyFailuresButton"}})
    if (control) control->setObjectName(name);
}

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
  if (QScreen* screen = QApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

void SplashWindow::SetStatus(const QString& text) { status->setText(text); }
void SplashWindow::SetProgress(int value) { progress->setValue(value); }
QString SplashWindow::Status() const { return status->text(); }
int SplashWindow::Progress() const { return progress->value(); }

}  // namespace morvane::app
