// The address list: a model over the run state's work list. The row count is
// a snapshot taken at Refresh(), so a load or a run that changes the list
// behind the view never makes it read past the end.
#pragma once

#include <QAbstractListModel>

#include "run/run_state.h"

namespace morvane::app {

class WorkListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit WorkListModel(RunState& state, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Takes the list's current length.
  void Refresh();
  // Shows no rows until the next Refresh() (while a load rebuilds the list).
  void Clear();

 private:
  RunState& state_;
  int rows_ = 0;
};

}  // namespace morvane::app
