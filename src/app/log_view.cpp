#include "app/log_view.h"

#include <QScrollBar>

namespace morvane::app {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Every scrolling by the reader goes through the scroll bar's actions.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
    following_ = verticalScrollBar()->sliderPosition() >= verticalScrollBar()->maximum();
  });
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
    if (following_) ScrollToEnd();
  });
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &LogView::Flush);
  timer_.start();
}

LogView::~LogView() { Detach(); }

void LogView::Attach(OperationLog& log) {
  Detach();
  log_ = &log;
  handle_ = log.Subscribe([this](const std::string& line) { Queue(line); });
}

void LogView::Detach() {
  if (log_) log_->Unsubscribe(handle_);
  log_ = nullptr;
}

void LogView::Queue(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(line);
}

void LogView::Flush() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return;
    lines.swap(pending_);
  }
  std::string text;
  for (std::string& line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!text.empty()) text += '\n';
    text += line;
  }
  // New lines are followed only while the view is scrolled to its end, so
  // that earlier lines can be read during a run.
  const int kept = verticalScrollBar()->value();
  appendPlainText(QString::fromStdString(text));
  if (following_) ScrollToEnd();
  else verticalScrollBar()->setValue(kept);
}

void LogView::ScrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

}  // namespace morvane::app
