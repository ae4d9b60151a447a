// The operation log view: a read-only text view fed from the log's observer
// on any thread. Lines wait in a queue and are appended in batches on the
// user-interface thread, so a run of many thousand rows stays fast.
#pragma once

#include <QPlainTextEdit>
#include <QTimer>
#include <mutex>
#include <string>
#include <vector>

#include "util/operation_log.h"

namespace morvane::app {

class LogView : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit LogView(QWidget* parent = nullptr);
  ~LogView() override;

  // Shows the lines of `log` from now on.
  void Attach(OperationLog& log);
  void Detach();
  // Appends the waiting lines now; the view follows them only while it is
  // scrolled to its end.
  void Flush();

 private:
  void Queue(const std::string& line);

  // Whether the view follows new lines: true while the reader keeps it at
  // its end. Only the reader's own scrolling (wheel, keys, the scroll bar)
  // changes it, so a range that grows after a batch (the layout is lazy, and
  // a view made smaller has more to scroll) keeps it following.
  bool following_ = true;
  void ScrollToEnd();

  std::mutex mutex_;
  std::vector<std::string> pending_;
  QTimer timer_;
  OperationLog* log_ = nullptr;
  int handle_ = 0;
};

}  // namespace morvane::app
