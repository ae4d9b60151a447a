/*
 * Paints the header button pictures, the program icon and the splash picture with QPainter.
 * HeaderPicture() prepares a transparent square and hands the painter to one of the drawing
 * helpers, which place their shapes as fractions of the edge length s, so one drawing serves every
 * size. SplashPicture() puts the program icon on a gradient and writes the name beside it.
 */
#include "app/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace morvane::app {

namespace {

// The roof is an open line drawn while the painter still has its default empty brush, so it is
// stroked and not filled. The wall comes later and covers what it overlaps.
void DrawHouse(QPainter& p, double s) {
  QPainterPath roof;
  roof.moveTo(s * 0.10, s * 0.50);
  roof.lineTo(s * 0.50, s * 0.12);
  roof.lineTo(s * 0.90, s * 0.50);
  p.setPen(QPen(QColor(255, 255, 255), s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(roof);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 210, 90));
  p.drawRect(QRectF(s * 0.22, s * 0.48, s * 0.56, s * 0.40));
  p.setBrush(QColor(200, 90, 40));
  p.drawRect(QRectF(s * 0.43, s * 0.62, s * 0.16, s * 0.26));
}

void DrawWand(QPainter& p, double s) {
  p.setPen(QPen(QColor(255, 255, 255), s * 0.10, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(s * 0.18, s * 0.85), QPointF(s * 0.62, s * 0.40));
  QPainterPath star;
  const QPointF c(s * 0.72, s * 0.28);
  // Ten points, 36 degrees apart, alternate between the outer radius 0.22 s and the inner 0.09 s,
  // which gives five tips. As y grows downwards, -90 degrees is straight up: the first point is
  // (0.72 s, 0.06 s).
  for (int i = 0; i < 10; ++i) {
    const double r = (i % 2 ? 0.09 : 0.22) * s;
    const double a = -M_PI / 2 + i * M_PI / 5;
    const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    i == 0 ? star.moveTo(pt) : star.lineTo(pt);
  }
  star.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 220, 80));
  p.drawPath(star);
}

void DrawGear(QPainter& p, double s) {
  const QPointF c(s / 2, s / 2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(235, 240, 250));
  for (int i = 0; i < 8; ++i) {
    // Saving and restoring keeps the turns from adding up. Each tooth reaches from 0.44 s to 0.24
    // s off the centre, so the disc of radius 0.30 s drawn afterwards covers its foot.
    p.save();
    p.translate(c);
    p.rotate(i * 45.0);
    p.drawRoundedRect(QRectF(-s * 0.08, -s * 0.44, s * 0.16, s * 0.2), 2, 2);
    p.restore();
  }
  p.drawEllipse(c, s * 0.30, s * 0.30);
  p.setBrush(QColor(60, 120, 200));
  p.drawEllipse(c, s * 0.12, s * 0.12);
}

void DrawQuestion(QPainter& p, double s) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(90, 200, 120));
  p.drawEllipse(QPointF(s / 2, s / 2), s * 0.42, s * 0.42);
  QFont f;
  // A size in pixels follows the picture and not the screen's resolution; s = 64 gives 39.
  f.setPixelSize(static_cast<int>(s * 0.62));
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(255, 255, 255));
  p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, "?");
}

void DrawPower(QPainter& p, double s) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 70, 60));
  p.drawEllipse(QPointF(s / 2, s / 2), s * 0.42, s * 0.42);
  p.setPen(QPen(QColor(255, 255, 255), s * 0.09, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. Starting at 120
  // and running 300 degrees, the arc ends at 60, leaving a gap at the top for the upright line.
  p.drawArc(QRectF(s * 0.28, s * 0.30, s * 0.44, s * 0.44), 120 * 16, 300 * 16);
  p.drawLine(QPointF(s / 2, s * 0.22), QPointF(s / 2, s * 0.50));
}

}  // namespace

QPixmap HeaderPicture(int number, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap has undefined contents, so it is cleared first; an unknown number then gives an
  // empty picture.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size;
  switch (number) {
    case 1: DrawHouse(p, s); break;
    case 2: DrawWand(p, s); break;
    case 3: DrawGear(p, s); break;
    case 4: DrawQuestion(p, s); break;
    case 5: DrawPower(p, s); break;
    default: break;
  }
  return pixmap;
}

QIcon ProgramIcon() {
  QIcon icon(":/morvane.png");
  if (icon.isNull()) icon = QIcon(HeaderPicture(2, 64));
  return icon;
}

QPixmap SplashPicture() {
  QPixmap pixmap(460, 280);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 280);
  g.setColorAt(0, QColor(255, 120, 40));
  g.setColorAt(1, QColor(230, 60, 30));
  p.fillRect(pixmap.rect(), g);
  p.drawPixmap(40, 60, ProgramIcon().pixmap(128, 128));
  QFont f;
  f.setPixelSize(34);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(190, 80, 260, 50), Qt::AlignLeft | Qt::AlignVCenter, "Morvane");
  f.setPixelSize(22);
  f.setBold(false);
  // The painter holds its own copy of the font, so the changed one must be set again.
  p.setFont(f);
  p.drawText(QRect(190, 130, 260, 40), Qt::AlignLeft | Qt::AlignVCenter, "淘宝图片搬家工具");
  return pixmap;
}

}  // namespace morvane::app
