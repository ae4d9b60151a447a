/*
 * Shows the run state's GBK addresses as text, reading each row under the list's mutex at the
 * moment the view asks for it.
 */
#include "app/work_list_model.h"

#include <mutex>

#include "util/codepage.h"

namespace morvane::app {

WorkListModel::WorkListModel(RunState& state, QObject* parent) : QAbstractListModel(parent), state_(state) {}

int WorkListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant WorkListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  std::lock_guard<std::mutex> lock(state_.listMutex);
  const size_t row = static_cast<size_t>(index.row());
  if (row >= state_.workList.size()) return {};
  return QString::fromStdString(GbkToUtf8(state_.workList[row]));
}

void WorkListModel::Refresh() {
  beginResetModel();
  {
    // The lock ends before endResetModel, because views may then call data(), which takes the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(state_.listMutex);
    rows_ = static_cast<int>(state_.workList.size());
  }
  endResetModel();
}

void WorkListModel::Clear() {
  beginResetModel();
  rows_ = 0;
  endResetModel();
}

}  // namespace morvane::app
