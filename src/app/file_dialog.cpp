/*
 * Builds the package dialog and, where Qt's own dialog is used, puts a proxy over its file model
 * that rewrites the displayed text of the size, kind and date columns. Names and other roles pass
 * through unchanged.
 */
#include "app/file_dialog.h"

#include "app/desktop_platform.h"

#include <QDateTime>
#include <QFileSystemModel>
#include <QLocale>

namespace morvane::app {

// Below 1024 the exact bytes are shown. 1536 gives "1.5 KB" and 20480 gives "20 KB", as the
// decimal is dropped from 10 on; TB is the last unit, however large the value.
QString ChineseFileColumns::SizeText(qint64 bytes) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  if (bytes < 1024) return chinese.toString(bytes) + " 字节";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return chinese.toString(value, 'f', value < 10 ? 1 : 0) + " " + units[unit];
}

QVariant ChineseFileColumns::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  if (role != Qt::DisplayRole || !files || !index.isValid() || index.column() == 0)
    return QIdentityProxyModel::data(index, role);
  // fileInfo knows only the file system model's own indexes, so the proxy's index is mapped first.
  const QModelIndex source = mapToSource(index);
  const QFileInfo info = files->fileInfo(source);
  switch (index.column()) {
    case 1:
      return info.isDir() ? QString() : SizeText(info.size());
    case 2:
      if (info.isDir()) return info.isRoot() ? QStringLiteral("驱动器") : QStringLiteral("文件夹");
      break;
    case 3:
      return info.lastModified().toString(QStringLiteral("yyyy/M/d H:mm"));
    default:
      break;
  }
  return QIdentityProxyModel::data(index, role);
}

std::unique_ptr<QFileDialog> NewPackageDialog(QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent, "选择淘宝数据包CSV文件", QString(), "淘宝数据包CSV文件(*.csv)");
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setDefaultSuffix("csv");
  if (!desktop::UsesSystemFileDialog()) {
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Qt ignores a proxy while the dialog is native, so the option above must be set first. The
    // dialog owns the proxy.
    dialog->setProxyModel(new ChineseFileColumns(dialog.get()));
  }
  return dialog;
}

}  // namespace morvane::app
