/*
 * Draws five buttons on one widget and does their mouse handling itself. ButtonRect is the one
 * source of the geometry: painting and hit testing both use it, so what is drawn and what reacts
 * stay together. The mouse handlers change hover_ and pressed_, where 0 means no button, and ask
 * for a repaint that shows the new state.
 */
#include "app/header_toolbar.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include "app/pictures.h"

namespace morvane::app {

namespace {
constexpr int kLeft = 12;
constexpr int kTop = 3;
constexpr int kGap = 6;
constexpr int kPicture = 34;
}  // namespace

HeaderToolbar::HeaderToolbar(QWidget* parent) : QWidget(parent) {
  // Without tracking, move events come only while a button is held, and hovering would light
  // nothing.
  setMouseTracking(true);
  // Qt no longer clears the background, so paintEvent must fill the whole widget, as its gradient
  // does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (int n = 1; n <= 5; ++n) pictures_.push_back(HeaderPicture(n, kPicture));
}

QStringList HeaderToolbar::Captions() { return {"开始页面", "处理向导", "搬家配置", "使用帮助", "退出系统"}; }

QRect HeaderToolbar::ButtonRect(int number) const {
  if (number < 1 || number > 5) return {};
  // Buttons start 71 pixels apart: number 3 begins at 12 + 2 * 71 = 154.
  return QRect(kLeft + (number - 1) * (kButtonWidth + kGap), kTop, kButtonWidth, kButtonHeight);
}

int HeaderToolbar::ButtonAt(const QPoint& pos) const {
  for (int n = 1; n <= 5; ++n) {
    if (ButtonRect(n).contains(pos)) return n;
  }
  return 0;
}

void HeaderToolbar::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool active = window()->isActiveWindow();
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, active ? QColor(255, 128, 48) : QColor(240, 150, 100));
  g.setColorAt(1, active ? QColor(226, 70, 30) : QColor(210, 120, 90));
  p.fillRect(rect(), g);

  QFont f = font();
  f.setPixelSize(12);
  p.setFont(f);
  const QStringList captions = Captions();
  for (int n = 1; n <= 5; ++n) {
    const QRect r = ButtonRect(n);
    if (n == pressed_ || n == hover_) {
      p.setPen(QColor(255, 255, 255, 150));
      p.setBrush(QColor(255, 255, 255, n == pressed_ ? 90 : 50));
      p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    const int dy = n == pressed_ ? 1 : 0;
    p.drawPixmap(r.x() + (r.width() - kPicture) / 2, r.y() + 3 + dy, pictures_[n - 1]);
    p.setPen(Qt::white);
    p.drawText(QRect(r.x() - 4, r.y() + kPicture + 5 + dy, r.width() + 8, 16), Qt::AlignCenter, captions[n - 1]);
  }
  p.setPen(QColor(255, 255, 255, 230));
  QFont title = font();
  title.setPixelSize(20);
  title.setBold(true);
  p.setFont(title);
  // The title starts at 12 + 5 * 71 + 20 = 387, right of the last button.
  p.drawText(QRect(kLeft + 5 * (kButtonWidth + kGap) + 20, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
             "淘宝图片搬家");
}

void HeaderToolbar::mouseMoveEvent(QMouseEvent* e) {
  const int n = ButtonAt(e->position().toPoint());
  if (n != hover_) {
    hover_ = n;
    update();
  }
}

void HeaderToolbar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = ButtonAt(e->position().toPoint());
  update();
}

void HeaderToolbar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const int was = pressed_;
  pressed_ = 0;
  update();
  // A click counts only if press and release hit the same button, so dragging away cancels it. The
  // signal goes out last, when pressed_ is already cleared, so a slot that opens a dialog leaves
  // no button drawn as pressed.
  if (was != 0 && ButtonAt(e->position().toPoint()) == was) emit buttonClicked(was);
}

void HeaderToolbar::leaveEvent(QEvent*) {
  hover_ = 0;
  update();
}

}  // namespace morvane::app
