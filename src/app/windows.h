// The small windows: the completion report, the exit confirmation and the
// splash window shown during start-up.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "run/report.h"

namespace morvane::app {

// "处理完成！": modeless; "确定", at the bottom, destroys it. From the top:
// the heading and the counts (in upload mode the uploads, the pictures
// removed as protected or not checked, and the folder), one advice sentence
// per outcome, then a stopped run's figures and the save line, where the
// pictures and the backup went (with buttons that open their folders), and
// the failed addresses with their reasons (with a button that copies them).
class ReportWindow : public QDialog {
  Q_OBJECT
 public:
  // `openUrl` opens a folder (null: the desktop's default).
  explicit ReportWindow(const CompletionReport& report, QWidget* parent = nullptr,
                        std::function<void(const QUrl&)> openUrl = {});

  // The failed rows as copied: "address<TAB>reason", one a line.
  QString FailuresText() const;

 private:
  // Controls, found by tests through their object names.
  QLabel* heading;
  QLabel* total;
  QLabel* success;
  QLabel* failure;
  QWidget* counts = nullptr;  // one label a count: count1, count2, ...
  QLabel* folder = nullptr;
  QLabel* advice;
  QPushButton* ok;
  QLabel* note = nullptr;
  QLabel* folderLine = nullptr;
  QPushButton* openFolderButton = nullptr;
  QLabel* backupLine = nullptr;
  QPushButton* openBackupButton = nullptr;
  QLabel* failureHeading = nullptr;
  QTreeWidget* failureList = nullptr;
  QPushButton* copyFailuresButton = nullptr;
};

// "退出程序？": "确 定" accepts, "取 消" rejects.
class ExitConfirmation : public QDialog {
  Q_OBJECT
 public:
  explicit ExitConfirmation(QWidget* parent = nullptr);

 private:
  QLabel* text;
  QPushButton* confirm;
  QPushButton* cancel;
};

class SplashWindow : public QWidget {
  Q_OBJECT
 public:
  SplashWindow();
  void SetStatus(const QString& text);
  void SetProgress(int value);
  QString Status() const;
  int Progress() const;

 private:
  QLabel* status;
  QProgressBar* progress;
};

}  // namespace morvane::app
