// Helpers of the pages for controls drawn at their designed places.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QSize>
#include <QString>
#include <QWidget>
#include <string>

namespace morvane::app {

// A page's designed size: the page area (702 × 466) inside its frame. The
// pages are built at this size, their smallest; the log at the bottom of
// "采集" ends at its last line.
inline constexpr QSize kPageDesign{698, 462};

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// Puts `w` at its designed place and size.
template <typename W>
W* Place(W* w, int x, int y, int width, int height) {
  w->setGeometry(x, y, width, height);
  return w;
}

// The same for a control found by its object name.
template <typename W>
W* Place(W* w, const char* name, int x, int y, int width, int height) {
  w->setObjectName(name);
  return Place(w, x, y, width, height);
}

// Keeps a control inside its parent when its caption needs more room than
// the design gives it: first it grows to its caption; then, when it would
// pass the parent's right edge, its font is made a little smaller (down to
// 10 pixels) so that it keeps its designed left edge; only then does it move
// left.
void FitCaption(QWidget* w);

// A label with `text` at (x, y), as wide as its caption.
QLabel* Label(QWidget* parent, const QString& text, int x, int y, int height = 22);

// A sunken horizontal line.
QFrame* Line(QWidget* parent, int x, int y, int width);

}  // namespace morvane::app
