// The page "开始": what the tool does, the news view and "使用说明".
#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QWidget>

#include "app/prompts.h"

namespace morvane::app {

class StartPage : public QWidget {
  Q_OBJECT
 public:
  static const char* const kAbout;

  StartPage(Prompts& prompts, QWidget* parent = nullptr);

  // The news page (a local file; otherwise the program's own news) and the
  // instructions page (any address; otherwise the offline help).
  void SetAddresses(const QString& news, const QString& instructions);

 signals:
  // "使用说明" found no instructions page and no help file: the help page.
  void helpWanted();

 private:
  void OpenInstructions();

  Prompts& prompts_;
  QString instructions_;
  // Controls, found by their object names.
  QPlainTextEdit* aboutText = nullptr;
  QTextBrowser* newsView = nullptr;
  QPushButton* instructionsButton = nullptr;
};

// Shows a local page in `view`; false when `address` names no local file.
bool ShowLocalPage(QTextBrowser* view, const QString& address);

}  // namespace morvane::app
