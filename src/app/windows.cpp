#include "app/windows.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

#include "app/pictures.h"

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

ReportWindow::ReportWindow(const CompletionReport& r, QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(Q(r.caption));
  setObjectName("report");
  heading = PlacedLabel(this, Q(r.heading), 8, 8, 98, 24);
  total = PlacedLabel(this, Q(r.total), 40, 32, 150, 24);
  success = PlacedLabel(this, Q(r.success), 40, 69, 256, 32);
  failure = PlacedLabel(this, Q(r.failure), 40, 101, 500, 24);
  advice = new QLabel(Q(r.advice), this);
  advice->setGeometry(16, 125, 200, 60);
  advice->setWordWrap(true);
  advice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ok = new QPushButton("确定", this);
  ok->setGeometry(234, 141, 80, 24);
  connect(ok, &QPushButton::clicked, this, &QDialog::close);
  int width = 341;
  for (QLabel* l : {heading, total, success, failure}) width = std::max(width, l->geometry().right() + 16);
  setFixedSize(width, 207);
  for (auto [control, name] : {std::pair<QWidget*, const char*>{heading, "heading"}, {total, "total"}, {success, "success"},
                               {failure, "failure"}, {advice, "advice"}, {ok, "ok"}})
    control->setObjectName(name);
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
