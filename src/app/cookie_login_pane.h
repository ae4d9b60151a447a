// The cookie pane of the login window: where the embedded browser cannot
// run, the shop owner logs in to the image space in the system's browser and
// gives the program that page's cookies: pasted (the `Cookie:` request
// header as the browser's developer tools show it, or the content of a
// Netscape cookies.txt file), chosen as a cookies.txt file, or dropped.
// "刷新" takes them (LoginPane::TakeLogin) in place of the kept login.
#pragma once

#include <QUrl>
#include <functional>

#include "app/login_pane.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace morvane::app {

class CookieLoginPane : public LoginPane {
  Q_OBJECT
 public:
  static constexpr const char* kSteps =
      "本机不能内嵌登录页面，请这样登录（详见帮助）：1、点下面的按钮，在浏览器中登录淘宝图片空间；"
      "2、在该页面按 F12，在“网络”里点一个请求，复制请求头中 Cookie 的值（或导出 cookies.txt 文件）；"
      "3、粘贴到下面的框中（或选择、拖入 cookies.txt），再点右边的刷新。";
  static constexpr const char* kOpenBrowser = "在浏览器中打开图片空间";
  static constexpr const char* kChooseFile = "选择 cookies.txt 文件…";
  static constexpr const char* kPlaceholder = "在此粘贴 Cookie，例如：cookie2=…; _tb_token_=…";
  static constexpr const char* kNoCookieLogin = "未登录或登录已过期：请在浏览器中重新登录，再复制粘贴 Cookie";
  static constexpr const char* kNoCookie = "粘贴的内容里没有可用的 Cookie（可能都已过期），请重新复制";
  static constexpr const char* kStepOne =
      "1、在浏览器中登录淘宝图片空间，把该页面的 Cookie 粘贴到上面的框中（Cookie 只保存在本机，只有您能读取，请勿发给他人）";
  static constexpr const char* kTooLarge = "这个文件太大，不是 cookies.txt 文件";

  explicit CookieLoginPane(QWidget* parent = nullptr);

  void Open(const QUrl& page) override;
  void ShowProblem(const QString& html) override;
  bool TakeLogin(QString* problem) override;
  QString NoLoginText() const override { return kNoCookieLogin; }
  QString StepOne() const override { return kStepOne; }

  // Opens an address in the system's browser (replaceable for tests).
  std::function<void(const QUrl&)> openUrl;

  // Puts the content of a cookies.txt file into the box; false, with the
  // reason, when it cannot be read.
  bool LoadFile(const QString& path, QString* problem);

 private:
  void ChooseFile();

  QUrl page_;
  QLabel* steps_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QPushButton* fileButton_ = nullptr;
  QLabel* state_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
};

}  // namespace morvane::app
