// The picture-button bar in the main window's header: five buttons, each a
// picture with a caption, drawn by the bar itself. A click reports the
// button's number (1 to 5).
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <vector>

namespace morvane::app {

class HeaderToolbar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kButtonWidth = 65;
  static constexpr int kButtonHeight = 58;

  explicit HeaderToolbar(QWidget* parent = nullptr);

  // The captions in button order.
  static QStringList Captions();
  // The rectangle of button `number` (1 to 5); empty for other numbers.
  QRect ButtonRect(int number) const;
  // How often the bar has been painted (for tests of the redraw).
  int paintCount() const { return paintCount_; }

 signals:
  void buttonClicked(int number);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  int ButtonAt(const QPoint& pos) const;

  std::vector<QPixmap> pictures_;
  int hover_ = 0;
  int pressed_ = 0;
  int paintCount_ = 0;
};

}  // namespace morvane::app
