// The open-file dialog for packages: the system's own dialog on Windows;
// elsewhere Qt's own dialog, Chinese whatever the system's locale. Qt's catalogues
// translate its captions; the file list's sizes, dates and kinds come from
// the system locale and a catalogue that lacks "Folder", so a proxy writes
// them in Chinese.
#pragma once

#include <QFileDialog>
#include <QIdentityProxyModel>
#include <memory>

namespace morvane::app {

// The columns of the dialog's file list (name, size, kind, date) with the
// size, the kind and the date written in Chinese: "12.5 KB", "文件夹",
// "2017/5/3 14:05".
class ChineseFileColumns : public QIdentityProxyModel {
  Q_OBJECT
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override;

  static QString SizeText(qint64 bytes);
};

// "选择淘宝数据包CSV文件", for one existing CSV file.
std::unique_ptr<QFileDialog> NewPackageDialog(QWidget* parent);

}  // namespace morvane::app
