/*
 * Keeps a designed rectangle and a set of edge shares for each managed item, and places the items
 * again whenever the parent's size changes. Anchor takes the rectangle from the widget as it
 * stands, so widgets are placed before they are anchored. setGeometry works from the designed
 * rectangles, not the current ones, so repeated resizing adds up no rounding errors.
 */
#include "app/anchor_layout.h"

#include <QWidget>
#include <cmath>

namespace morvane::app {

AnchorLayout::AnchorLayout(QWidget* parent, QSize design) : QLayout(parent), design_(design) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

// QLayout leaves its items to the subclass. Only the items are deleted here; the widgets belong to
// their parent.
AnchorLayout::~AnchorLayout() {
  for (Entry& e : entries_) delete e.item;
}

void AnchorLayout::Anchor(QWidget* widget, Anchors anchors) {
  const QRect designed = widget->geometry();
  addChildWidget(widget);
  entries_.push_back({new QWidgetItem(widget), designed, anchors});
  invalidate();
}

void AnchorLayout::addItem(QLayoutItem* item) {
  entries_.push_back({item, item->geometry(), Anchors{}});
}

QLayoutItem* AnchorLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? entries_[static_cast<size_t>(index)].item : nullptr;
}

QLayoutItem* AnchorLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = entries_[static_cast<size_t>(index)].item;
  entries_.erase(entries_.begin() + index);
  return item;
}

void AnchorLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const int dx = std::max(0, rect.width() - design_.width());
  const int dy = std::max(0, rect.height() - design_.height());
  auto share = [](double part, int extra) { return static_cast<int>(std::lround(part * extra)); };
  for (const Entry& e : entries_) {
    const QRect& d = e.design;
    const int left = d.left() + share(e.anchors.left, dx);
    const int top = d.top() + share(e.anchors.top, dy);
    // left + width is used because QRect::right() is one less. With left 1, width 700, share 1 and
    // 100 extra pixels, right is 801 and the new width 800.
    const int right = d.left() + d.width() + share(e.anchors.right, dx);
    const int bottom = d.top() + d.height() + share(e.anchors.bottom, dy);
    const QRect placed(rect.x() + left, rect.y() + top, right - left, bottom - top);
    // The widget itself, not the item: an item would bound the height of
    // buttons and edit boxes by their size hints, and the design is exact.
    if (QWidget* w = e.item->widget()) w->setGeometry(placed);
    else e.item->setGeometry(placed);
  }
}

}  // namespace morvane::app
