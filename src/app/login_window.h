// The image-space login window "登陆淘宝图片空间": a login pane (the embedded
// browser on the image space's manager page, or the cookie pane; see
// login_pane.h), where the shop owner logs in; "刷新" lists the
// image-space folders, "确认" takes the login, the chosen folder and the two
// upload options into the process's ImageSpaceSession, "取消" gives up.
// Only those two buttons close it.
//
// The folder list is fetched on a thread of its own, so that the window
// stays responsive; the login's cookies are the process cookie store's
// (see login_cookies.h). A window that opens on a kept login fetches the
// list by itself and chooses the folder of the last confirmed login (this
// process's, or the saved one of an earlier process); "刷新" keeps the
// chosen folder while it is listed. A list without folders is explained
// under the buttons.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/login_pane.h"
#include "imagespace/hosts.h"
#include "imagespace/login.h"
#include "imagespace/session.h"
#include "net/transfer_control.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace morvane::app {

struct LoginWindowSetup {
  imagespace::ImageSpaceHosts hosts;
  // Where "确认" saves the login for the command line; empty: not saved.
  std::string sessionFile = imagespace::SessionFilePath();
  // Shows a message box (text, caption).
  std::function<void(const QString&, const QString&)> message;
};

class ImageSpaceLoginWindow : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kCaption = "登陆淘宝图片空间";
  static constexpr const char* kStepOne =
      "1、在上述窗口中登陆淘宝图片空间（请勿担心安全问题，此为淘宝官网登陆页面，如担心安全问题，请用子账号并设置好权限后再登陆，官方不再作任何安全与否的解释）";
  static constexpr const char* kStepTwo = "2、点右边的刷新，选择图片要上传的文件夹";
  static constexpr const char* kStepThree = "3、选好配置后点确定";
  static constexpr const char* kPublic = "上传为非防盗链图片";
  static constexpr const char* kWatermark = "添加水印（水印在淘宝图片空间设置）";
  static constexpr const char* kNoFolders = LoginPane::kNoLogin;
  static constexpr const char* kUnreachable = "无法连接图片空间：";  // followed by the reason
  static constexpr const char* kFetching = "正在读取图片空间的文件夹……";

  ImageSpaceLoginWindow(imagespace::ImageSpaceSession& session, LoginWindowSetup setup, QWidget* parent = nullptr);
  ~ImageSpaceLoginWindow() override;

  LoginPane* pane() const { return pane_; }

  // Whether a folder list is being fetched.
  bool refreshing() const { return refreshing_; }

 signals:
  // The folder list arrived and the combo box shows it.
  void refreshed();

 public slots:
  // Closing only through "取消" and "确认" (Escape included).
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Refresh();
  void Refreshed(const imagespace::FolderList& list, const net::TransferReport& report);
  // The folder of the last confirmed login: this process's, or the saved one.
  std::string SavedFolderId() const;
  void Confirm();
  void Cancel();

  imagespace::ImageSpaceSession& session_;
  LoginWindowSetup setup_;
  bool refreshing_ = false;
  bool closing_ = false;
  std::shared_ptr<net::TransferControl> control_ = std::make_shared<net::TransferControl>();
  std::thread refresher_;
  std::vector<std::string> folderIds_;  // of the listed folders, in order

  LoginPane* pane_ = nullptr;
  QLabel* stepOne_ = nullptr;
  QLabel* stepTwo_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QComboBox* folderCombo_ = nullptr;
  QLabel* folderNote_ = nullptr;
  QLabel* stepThree_ = nullptr;
  QCheckBox* publicBox_ = nullptr;
  QCheckBox* watermarkBox_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* confirmButton_ = nullptr;
};

}  // namespace morvane::app
