// The small windows: the completion report, the exit confirmation and the
// splash window shown during start-up.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "run/report.h"

namespace morvane::app {

// "处理完成！": modeless; "确定" destroys it.
class ReportWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ReportWindow(const CompletionReport& report, QWidget* parent = nullptr);

 private:
  // Controls, found by tests through their object names.
  QLabel* heading;
  QLabel* total;
  QLabel* success;
  QLabel* failure;
  QLabel* advice;
  QPushButton* ok;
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
