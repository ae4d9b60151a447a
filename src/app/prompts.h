// How the window asks people things. The defaults show real dialogs, each
// centred on the window that raised it; tests replace them to answer
// without blocking.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "run/run_control.h"

class QWidget;

namespace morvane::app {

struct Prompts {
  std::function<void(const QString& text, const QString& caption)> message;
  std::function<void(const QString& text, const QString& caption)> warning;  // something went wrong
  std::function<Answer(const QString& text, const QString& caption)> question;
  std::function<bool(const QString& text, const QString& caption)> confirm;  // Yes/No: true for Yes
  std::function<bool()> confirmExit;           // true: "确 定"
  std::function<QString()> choosePackage;      // empty: cancelled
  std::function<void(const QUrl&)> openUrl;
  std::function<bool()> trayAvailable;        // true: the close box hides the window
};

// The real dialogs. A box belongs to the modal window that is open when it
// is raised (the image-space login window), otherwise to `owner`, and opens
// centred on it. `trayAvailable` is left empty.
Prompts DefaultPrompts(QWidget* owner);

// The window a dialog raised now belongs to: the open modal window, or
// `owner`.
QWidget* DialogOwner(QWidget* owner);

}  // namespace morvane::app
