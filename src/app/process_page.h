// The page "采集": the package path, the address list with its menu
// "列表菜单", the run's buttons and the operation log. Loading a package and
// editing the list happen here; the buttons "开始处理", "暂停" and "停止"
// are the frame's to act on.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QWidget>
#include <atomic>

#include "app/log_view.h"
#include "app/prompts.h"
#include "app/work_list_model.h"
#include "package/load.h"
#include "package/patterns.h"
#include "run/run_control.h"
#include "run/run_state.h"
#include "util/operation_log.h"

namespace morvane::app {

class ProcessPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kOpenAddressCaption = "用浏览器打开图片地址";

  ProcessPage(RunState& state, OperationLog& log, const ExtractionPatterns& patterns, Prompts& prompts,
              QWidget* parent = nullptr);

  // User actions, as the controls trigger them.
  void ChoosePackage();
  void LoadPackage();
  void ExcludeSelected();
  void ExcludeAll();
  void OpenCurrentAddress();
  void CopyCurrentAddress();

  // Takes the rows the user selected into the run state (before a start).
  void SelectionEdited();
  // The enabled states of the processing controls.
  void ApplyControls(const ControlState& state);
  // Puts waiting log lines and row marks on screen now.
  void Flush();
  // A worker marked a row (any thread): the list shows it at the next Flush.
  void MarkRowsLater() { marksPending_.store(true); }
  // The work list lost rows.
  void ListChanged();

  // Stops showing the log's new lines (before the log goes).
  void DetachLog() { logView->Detach(); }

  bool loading() const { return loading_; }
  bool running() const { return running_; }

 signals:
  void startClicked();
  void pauseClicked();
  void stopClicked();
  // A load begins: the status bar forgets the last run.
  void loadStarted();
  // The load found Assistant 5.36 cells and the user wants the 5.36 option
  // ticked; the page loads again once the slot has returned.
  void assistant536Wanted();

 private:
  void ExplainNoPictures(NoPicturesHint hint);
  void UpdateLoadButton();
  void SelectionFromState();
  void UpdateCount();
  // The address of `row` (without its delimiter), or of the current row when
  // `row` is -1.
  QString AddressOf(int row);

  RunState& state_;
  OperationLog& log_;
  const ExtractionPatterns& patterns_;
  Prompts& prompts_;
  bool loadAllowed_ = true;  // "添加到列表" as the run allows it
  bool loading_ = false;
  bool running_ = false;
  bool syncingSelection_ = false;
  int menuRow_ = -1;  // the row under the mouse when the list menu opened
  std::atomic<bool> marksPending_{false};
  QAction* excludeAction_ = nullptr;
  QAction* excludeAllAction_ = nullptr;

  // Controls, found by their object names.
  QLineEdit* pathBox = nullptr;
  QPushButton* chooseButton = nullptr;
  QPushButton* loadButton = nullptr;
  QListView* addressList = nullptr;
  WorkListModel* listModel = nullptr;
  QLabel* imageCount = nullptr;
  QPushButton* excludeButton = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* stopButton = nullptr;
  LogView* logView = nullptr;
  QMenu* listMenu = nullptr;
};

}  // namespace morvane::app
