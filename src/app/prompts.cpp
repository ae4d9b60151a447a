/*
 * Fills a Prompts with lambdas that run modal Qt dialogs and turn their results into plain
 * answers. The text boxes go through ShowBox, which looks up the parent window anew at each call.
 * Since exec() blocks in a nested event loop, the dialog prompts belong on the GUI thread, and the
 * captured `owner` must outlive their use.
 */
#include "app/prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/file_dialog.h"
#include "app/windows.h"

namespace morvane::app {

QWidget* DialogOwner(QWidget* owner) {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return owner;
}

namespace {

// `captions` may name only buttons that are also in `buttons`: box.button() returns null for
// others, and the result is dereferenced. `escape` is the button that Esc or closing the box
// counts as.
int ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons,
            std::initializer_list<std::pair<QMessageBox::StandardButton, const char*>> captions,
            QMessageBox::StandardButton escape = QMessageBox::NoButton) {
  QMessageBox box(icon, caption, text, buttons, DialogOwner(owner));
  for (auto [button, name] : captions) box.button(button)->setText(name);
  if (escape != QMessageBox::NoButton) box.setEscapeButton(escape);
  return box.exec();
}

}  // namespace

Prompts DefaultPrompts(QWidget* owner) {
  Prompts p;
  p.message = [owner](const QString& text, const QString& caption) {
    ShowBox(owner, QMessageBox::Information, caption, text, QMessageBox::Ok, {{QMessageBox::Ok, "确定"}});
  };
  p.warning = [owner](const QString& text, const QString& caption) {
    ShowBox(owner, QMessageBox::Warning, caption, text, QMessageBox::Ok, {{QMessageBox::Ok, "确定"}});
  };
  p.confirm = [owner](const QString& text, const QString& caption) {
    return ShowBox(owner, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                   {{QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}}, QMessageBox::No) == QMessageBox::Yes;
  };
  p.question = [owner](const QString& text, const QString& caption) {
    const int r = ShowBox(owner, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                          {{QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}, {QMessageBox::Cancel, "取消"}},
                          QMessageBox::Cancel);
    // Closing the box gives Cancel, so dismissing the question is never taken for Yes or No.
    return r == QMessageBox::Yes ? Answer::Yes : r == QMessageBox::No ? Answer::No : Answer::Cancel;
  };
  p.confirmExit = [owner] {
    ExitConfirmation dialog(DialogOwner(owner));
    return dialog.exec() == QDialog::Accepted;
  };
  p.choosePackage = [owner] {
    std::unique_ptr<QFileDialog> dialog = NewPackageDialog(DialogOwner(owner));
    // Cancelling and accepting without a file both come back as an empty string.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return QString();
    // The path as the system writes it (backslashes on Windows).
    return QDir::toNativeSeparators(dialog->selectedFiles().first());
  };
  p.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // Calling the empty `trayAvailable` would throw std::bad_function_call, so it has to be set or
  // tested first.
  return p;
}

}  // namespace morvane::app
