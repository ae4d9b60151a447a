/*
 * Turns text in a box into the login cookies the program keeps. Text arrives by pasting, by
 * dropping a file or through the file button, and both file ways go through LoadFile; each signals
 * loginGiven. Nothing is parsed until TakeLogin, which replaces the kept cookies only when the
 * whole text is accepted. Open must have set the page before that, since its host goes into the
 * parsing.
 */
#include "app/cookie_login_pane.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/login_cookies.h"
#include "app/placing.h"
#include "imagespace/cookie_file.h"

namespace morvane::app {

namespace {

// A cookies.txt file is small; anything larger is not one.
constexpr qint64 kLargestCookieFile = 1 << 20;

// The box takes a dropped or pasted file as the file's content.
class CookieTextEdit : public QPlainTextEdit {
 public:
  explicit CookieTextEdit(CookieLoginPane* pane) : QPlainTextEdit(pane), pane_(pane) {}

 protected:
  // Files are accepted here as well, because the base class takes only text and would turn a
  // dropped file away.
  bool canInsertFromMimeData(const QMimeData* source) const override {
    return source->hasUrls() || QPlainTextEdit::canInsertFromMimeData(source);
  }
  void insertFromMimeData(const QMimeData* source) override {
    // Only the first file counts. LoadFile emits loginGiven itself, hence the return before the
    // emit below. Anything that is not a local file is inserted as the base class does it.
    if (source->hasUrls() && !source->urls().isEmpty() && source->urls().first().isLocalFile()) {
      QString problem;
      if (!pane_->LoadFile(source->urls().first().toLocalFile(), &problem)) setPlaceholderText(problem);
      return;
    }
    QPlainTextEdit::insertFromMimeData(source);
    emit pane_->loginGiven();
  }

 private:
  CookieLoginPane* pane_;
};

}  // namespace

CookieLoginPane::CookieLoginPane(QWidget* parent) : LoginPane(parent) {
  setObjectName("cookiePane");
  openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  steps_ = Place(new QLabel(kSteps, this), "cookieSteps", 8, 4, 470, 64);
  steps_->setWordWrap(true);
  openButton_ = Place(new QPushButton(kOpenBrowser, this), "openBrowserButton", 8, 72, 170, 26);
  fileButton_ = Place(new QPushButton(kChooseFile, this), "chooseCookieFileButton", 186, 72, 150, 26);
  state_ = Place(new QLabel(this), "cookieState", 344, 72, 134, 26);
  text_ = Place(new CookieTextEdit(this), "cookieText", 8, 104, 470, 160);
  text_->setPlaceholderText(kPlaceholder);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  for (QPushButton* b : {openButton_, fileButton_}) b->setAutoDefault(false);
  connect(openButton_, &QPushButton::clicked, this, [this] {
    // Until Open has been called page_ is an empty, invalid address and the button does nothing.
    if (page_.isValid() && openUrl) openUrl(page_);
  });
  connect(fileButton_, &QPushButton::clicked, this, &CookieLoginPane::ChooseFile);
  KeptLoginCookies();  // the kept login is in the process cookie store from here on
}

void CookieLoginPane::Open(const QUrl& page) {
  page_ = page;
  openButton_->setToolTip(page.toString());
}

void CookieLoginPane::ShowProblem(const QString& html) {
  steps_->setText(html);
  // Nothing in this class enables them again, so the pane stays out of use after a problem.
  for (QWidget* w : std::initializer_list<QWidget*>{openButton_, fileButton_, text_}) w->setEnabled(false);
}

bool CookieLoginPane::LoadFile(const QString& path, QString* problem) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *problem = "无法读取 " + path + "：" + file.errorString();
    return false;
  }
  // The limit is 1048576 bytes, and a file of exactly that size still passes. The check comes
  // before readAll, so a huge file is never read into memory.
  if (file.size() > kLargestCookieFile) {
    *problem = kTooLarge;
    return false;
  }
  // This replaces whatever was in the box. It does not pass through insertFromMimeData, so the
  // signal has to be emitted here.
  text_->setPlainText(QString::fromUtf8(file.readAll()));
  emit loginGiven();
  return true;
}

void CookieLoginPane::ChooseFile() {
  const QString path = QFileDialog::getOpenFileName(this, kChooseFile, QString(), "cookies.txt (*.txt);;所有文件 (*)");
  if (path.isEmpty()) return;
  QString problem;
  if (!LoadFile(path, &problem)) state_->setText(problem);
}

// True means that the caller can go on, also with an empty box. On false, problem is set and both
// the text and the kept cookies stay as they were, so the user can correct the paste.
bool CookieLoginPane::TakeLogin(QString* problem) {
  const QByteArray text = text_->toPlainText().trimmed().toUtf8();
  if (text.isEmpty()) return true;  // the kept login, if there is one
  std::vector<net::StoredCookie> cookies;
  int badLine = 0;
  // The pairs of a Cookie header name no domain, so the page's host is passed along with the text.
  if (!imagespace::CookiesOfPaste(std::string_view(text.constData(), static_cast<size_t>(text.size())),
                                  page_.host().toStdString(), &cookies, &badLine)) {
    *problem = QString("第 %1 行不是 Cookie：请粘贴请求头中 Cookie 的值，或 cookies.txt 文件的内容").arg(badLine);
    return false;
  }
  if (cookies.empty()) {
    *problem = kNoCookie;
    return false;
  }
  KeptLoginCookies().ReplaceAll(std::move(cookies));
  // The cookies are a secret: once kept, they leave the box.
  text_->clear();
  state_->setText("已使用粘贴的登录");
  return true;
}

}  // namespace morvane::app
