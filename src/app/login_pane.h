// The login part of the image-space login window: where the shop owner logs
// in to the image space. Two kinds: the embedded browser on the manager page
// (where Qt WebEngine is built and can start), and the cookie pane, into
// which the owner pastes the cookies of the manager page opened in the
// system's browser. Both leave the login's cookies in the process cookie
// store, kept across starts (login_cookies.h).
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

namespace morvane::app {

class LoginPane : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

  // Shows the way to log in to the image space whose manager page is `page`.
  virtual void Open(const QUrl& page) = 0;
  // Shows why there is no way to log in (HTML), instead of the page.
  virtual void ShowProblem(const QString& html) = 0;
  // Before the folders are listed: takes what the user gave as the login.
  // False, with a message for the window's red line, when it is not one.
  virtual bool TakeLogin(QString* problem) { return true; }
  // The first step under the pane; empty: the window's own text, which
  // speaks of the login page above.
  virtual QString StepOne() const { return {}; }
  // The red line's text when the image space does not know the login.
  static constexpr const char* kNoLogin = "未登录或登录已过期，请先在上方登录";
  virtual QString NoLoginText() const { return kNoLogin; }

 signals:
  // The user gave a login that is worth listing the folders with.
  void loginGiven();
};

// The login pane this program has: the embedded browser when it is built
// and can start (MORVANE_LOGIN=cookies chooses the cookie pane), otherwise
// the cookie pane.
LoginPane* MakeLoginPane(QWidget* parent);

// Before the application object exists: what the embedded browser needs.
void PrepareLoginPanes();
// After the last window has gone, before the application object goes.
void ReleaseLoginPanes();

}  // namespace morvane::app
