/*
 * Creates labels and lines at given places and fits controls to their captions within the parent's
 * width.
 */
#include "app/placing.h"

#include <algorithm>

namespace morvane::app {

void FitCaption(QWidget* w) {
  const int needed = w->sizeHint().width();
  if (needed > w->width()) w->resize(needed, w->height());
  QWidget* parent = w->parentWidget();
  if (!parent) return;
  const int room = parent->width() - 4;
  while (w->geometry().right() > room) {
    QFont font = w->font();
    // A font set in points reports -1 pixels, so its real size is asked of QFontInfo.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    if (pixels <= 10) break;
    font.setPixelSize(pixels - 1);
    w->setFont(font);
    w->resize(w->sizeHint().width(), w->height());
  }
  // The left edge stops at 0, so a caption wider than the parent is cut at its right end and not
  // its beginning.
  if (w->geometry().right() > room) w->move(std::max(0, room - w->width()), w->y());
}

QLabel* Label(QWidget* parent, const QString& text, int x, int y, int height) {
  auto* l = new QLabel(text, parent);
  l->move(x, y);
  l->resize(l->sizeHint().width(), height);
  FitCaption(l);
  return l;
}

QFrame* Line(QWidget* parent, int x, int y, int width) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  f->setGeometry(x, y, width, 2);
  return f;
}

}  // namespace morvane::app
