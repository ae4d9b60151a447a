/*
 * Runs the modal login dialog: a login pane on top, the folder list and upload options below.
 * Refresh takes the pane's login and fetches the folders on a thread; the result comes back to the
 * window's thread as a queued call to Refreshed, which fills the combo box or explains why it is
 * empty. Confirm and Cancel pass the outcome to the session and close the window. refreshing_
 * keeps a second fetch and a confirmation out while a fetch is under way.
 */
#include "app/login_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/placing.h"
#include "run/image_type.h"
#include "util/codepage.h"

namespace morvane::app {

ImageSpaceLoginWindow::ImageSpaceLoginWindow(imagespace::ImageSpaceSession& session, LoginWindowSetup setup,
                                             QWidget* parent)
    : QDialog(parent), session_(session), setup_(std::move(setup)) {
  setObjectName("imageSpaceLoginWindow");
  setWindowTitle(kCaption);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);
  setFixedSize(492, 431);
  move(50, 50);

  pane_ = MakeLoginPane(this);
  pane_->setGeometry(0, 0, 486, 272);

  stepOne_ = Place(new QLabel(pane_->StepOne().isEmpty() ? QString(kStepOne) : pane_->StepOne(), this), "stepOne", 8,
                   283, 464, 29);
  stepOne_->setWordWrap(true);
  QFont small = stepOne_->font();
  small.setPixelSize(11);
  stepOne_->setFont(small);
  stepTwo_ = Place(new QLabel(kStepTwo, this), "stepTwo", 8, 317, 240, 16);
  refreshButton_ = Place(new QPushButton("刷新", this), "refreshButton", 263, 313, 48, 24);
  folderCombo_ = Place(new QComboBox(this), "folderCombo", 328, 315, 136, 24);
  stepThree_ = Place(new QLabel(kStepThree, this), "stepThree", 8, 345, 120, 16);
  publicBox_ = Place(new QCheckBox(kPublic, this), "publicBox", 133, 345, 133, 16);
  watermarkBox_ = Place(new QCheckBox(kWatermark, this), "watermarkBox", 264, 345, 230, 16);
  folderNote_ = Place(new QLabel(this), "folderNote", 8, 404, 476, 20);
  folderNote_->setStyleSheet("color: #c0392b;");
  cancelButton_ = Place(new QPushButton("取消", this), "cancelButton", 248, 366, 88, 32);
  confirmButton_ = Place(new QPushButton("确认", this), "confirmButton", 369, 366, 88, 32);
  // Return in the page's login form must not confirm or cancel the window.
  for (QPushButton* b : {refreshButton_, cancelButton_, confirmButton_}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  connect(refreshButton_, &QPushButton::clicked, this, &ImageSpaceLoginWindow::Refresh);
  connect(confirmButton_, &QPushButton::clicked, this, &ImageSpaceLoginWindow::Confirm);
  connect(cancelButton_, &QPushButton::clicked, this, &ImageSpaceLoginWindow::Cancel);
  // A login given in the pane takes the same path as a press of the refresh button.
  connect(pane_, &LoginPane::loginGiven, this, &ImageSpaceLoginWindow::Refresh);

  // The page is opened only when this check finds no problem, so with a faulty host setting the
  // pane shows the reason and no folders are fetched on opening.
  const std::string problem = imagespace::CookieSafetyProblem(setup_.hosts.imageSpace, "the image-space host");
  if (problem.empty()) {
    pane_->Open(QUrl(Q(imagespace::ManagerPageUrl(setup_.hosts))));
    // The kept login's cookies are in the process cookie store now: with
    // a login, the folders are listed without asking.
    if (!imagespace::ReadBrowserCookies(imagespace::ManagerPageUrl(setup_.hosts)).empty()) Refresh();
  } else {
    pane_->ShowProblem("<p>图片空间的地址设置有误（options.ini 的 [IMAGESPACE]），登录信息只经 https 发送：</p><p>" +
                      Q(problem).toHtmlEscaped() + "</p>");
  }
}

ImageSpaceLoginWindow::~ImageSpaceLoginWindow() {
  control_->RequestStop();  // a folder list still on its way is not waited for
  // The thread must be joined: destroying a std::thread that is still joinable ends the program.
  // The join also keeps the session reference and the window's members alive for as long as the
  // thread runs.
  if (refresher_.joinable()) refresher_.join();
}

void ImageSpaceLoginWindow::reject() {
  // Escape: only "取消" closes the window.
}

void ImageSpaceLoginWindow::closeEvent(QCloseEvent* event) {
  if (closing_) event->accept();
  else event->ignore();  // the title bar's close box and the system menu do nothing
}

void ImageSpaceLoginWindow::Refresh() {
  if (refreshing_) return;
  QString problem;
  if (!pane_->TakeLogin(&problem)) {
    folderNote_->setText(problem);
    return;
  }
  // A finished thread stays joinable until it is joined, and assigning over a joinable one ends
  // the program. refreshing_ is false here, so the earlier thread has already posted its result
  // and the wait is short.
  if (refresher_.joinable()) refresher_.join();
  refreshing_ = true;
  refreshButton_->setEnabled(false);
  confirmButton_->setEnabled(false);  // the folder ids change under the combo box meanwhile
  folderNote_->setText(kFetching);
  QPointer<ImageSpaceLoginWindow> self(this);
  // The thread gets its own copy of the hosts and a share in the transfer control. The report is a
  // local of the thread and is copied into the queued call.
  refresher_ = std::thread([self, session = &session_, hosts = setup_.hosts, control = control_] {
    net::TransferReport report;
    net::NetOptions net;
    net.control = control.get();
    net.report = &report;
    imagespace::FolderList list = imagespace::RefreshFolders(*session, hosts, net);
    // The call is posted to the application object, not to the window, because the window may be
    // gone when it runs. self is tested there, on the window's thread.
    QMetaObject::invokeMethod(
        qApp, [self, list = std::move(list), report] {
          if (self) self->Refreshed(list, report);
        },
        Qt::QueuedConnection);
  });
}

// The session of this process comes first; the saved file is read only when the session has no
// folder. An unreadable file gives an empty id, which positionOf does not match to a folder.
std::string ImageSpaceLoginWindow::SavedFolderId() const {
  std::string id = session_.Snapshot().folderId;
  if (id.empty() && !setup_.sessionFile.empty()) {
    imagespace::ImageSpaceLogin saved;
    std::string error;
    if (imagespace::LoadSessionFile(setup_.sessionFile, &saved, &error)) id = saved.folderId;
  }
  return id;
}

void ImageSpaceLoginWindow::Refreshed(const imagespace::FolderList& list, const net::TransferReport& report) {
  refreshing_ = false;
  refreshButton_->setEnabled(true);
  confirmButton_->setEnabled(true);
  // The chosen folder stays chosen while it is listed; otherwise the one
  // of the last confirmed login; otherwise the first.
  const int chosen = folderCombo_->currentIndex();
  // The id is read before folderIds_ and the combo box are replaced; afterwards the old index
  // would point into the new list. An empty box has index -1 and gives an empty id.
  const std::string kept = chosen >= 0 && static_cast<size_t>(chosen) < folderIds_.size() ? folderIds_[chosen] : std::string();
  folderIds_ = list.ids;
  folderCombo_->clear();
  for (const std::string& name : list.names) folderCombo_->addItem(Q(GbkToUtf8(name)));
  // Ids and names are separate lists, so the search stops at the shorter one: three ids and two
  // names make two positions.
  const int listed = static_cast<int>(std::min<size_t>(folderIds_.size(), static_cast<size_t>(folderCombo_->count())));
  auto positionOf = [&](const std::string& id) {
    for (int i = 0; !id.empty() && i < listed; ++i)
      if (folderIds_[i] == id) return i;
    return -1;
  };
  int select = positionOf(kept);
  if (select < 0) select = positionOf(SavedFolderId());
  if (select < 0 && folderCombo_->count() > 0) select = 0;
  folderCombo_->setCurrentIndex(select);

  // The cases run from the most to the least specific. Reaching the last one means no folders, no
  // error, no failed transfer and a status below 400, which is taken as a missing login.
  if (folderCombo_->count() > 0 && !list.skipped.empty()) {
    folderNote_->setText(QString("有 %1 个文件夹记录没有可用的名称或编号，未列出").arg(list.skipped.size()));
  } else if (folderCombo_->count() > 0) {
    folderNote_->clear();
  } else if (!list.error.empty()) {
    folderNote_->setText(QString(kUnreachable) + "图片空间的地址设置有误（options.ini 的 [IMAGESPACE]）");
  } else if (report.failure != net::TransferFailure::None) {
    FailureReason reason;
    reason.kind = FailureKind::Connection;
    reason.transfer = report.failure;
    folderNote_->setText(kUnreachable + Q(ReasonTextChinese(reason)));
  } else if (report.status >= 400) {
    folderNote_->setText(QString(kUnreachable) + "服务器返回 HTTP " + QString::number(report.status));
  } else {
    folderNote_->setText(pane_->NoLoginText());
  }
  emit refreshed();
}

void ImageSpaceLoginWindow::Confirm() {
  if (refreshing_) return;
  imagespace::ConfirmInput input;
  input.selected = folderCombo_->currentIndex();
  input.isPublic = publicBox_->isChecked();
  input.watermark = watermarkBox_->isChecked();
  const imagespace::ConfirmResult result = imagespace::ConfirmImageSpace(session_, input, setup_.hosts);
  if (!result.accepted()) {
    if (setup_.message) setup_.message(Q(result.refusal), "信息：");
    return;
  }
  // The login is already confirmed at this point. A failure to save brings a message, but the
  // window still closes as accepted.
  if (!setup_.sessionFile.empty()) {
    std::string error;
    if (!imagespace::SaveSessionFile(setup_.sessionFile, result.login, &error) && setup_.message)
      setup_.message("图片空间登录已确认，但未能保存供命令行（morvane-cli --upload）使用的登录：" + Q(error), "信息：");
  }
  // Set before done(), so that a close event raised on the way is accepted by closeEvent.
  closing_ = true;
  done(QDialog::Accepted);
}

void ImageSpaceLoginWindow::Cancel() {
  imagespace::CancelImageSpace(session_);
  closing_ = true;
  done(QDialog::Rejected);
}

}  // namespace morvane::app
