// The page "帮助": the help page under a toolbar strip.
#pragma once

#include <QTextBrowser>
#include <QWidget>

namespace morvane::app {

class HelpPage : public QWidget {
  Q_OBJECT
 public:
  explicit HelpPage(QWidget* parent = nullptr);

  // A local help page; otherwise the help the program carries.
  void SetAddress(const QString& address);

 private:
  QTextBrowser* helpView = nullptr;
};

}  // namespace morvane::app
