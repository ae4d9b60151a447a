// A layout for windows drawn at fixed places: each widget keeps the place
// the design gives it and, when its parent is larger than the design, its
// edges follow a share of the extra width and height. The design size is
// the parent's minimum and preferred size.
#pragma once

#include <QLayout>
#include <QRect>
#include <vector>

namespace morvane::app {

// The share (0 to 1) of the extra width or height that each edge of a
// widget follows: 0 stays where designed, 1 moves with the parent's right or
// bottom edge.
struct Anchors {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

inline constexpr Anchors kGrowWidth{0, 0, 1, 0};
inline constexpr Anchors kGrow{0, 0, 1, 1};
inline constexpr Anchors kFollowRight{1, 0, 1, 0};
inline constexpr Anchors kFollowCorner{1, 1, 1, 1};

class AnchorLayout : public QLayout {
 public:
  AnchorLayout(QWidget* parent, QSize design);
  ~AnchorLayout() override;

  // Manages `widget`, a child of the parent, from its present geometry (the
  // designed one). Children that are not anchored stay where they are.
  void Anchor(QWidget* widget, Anchors anchors);

  QSize design() const { return design_; }

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(entries_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override { return design_; }
  QSize minimumSize() const override { return design_; }
  void setGeometry(const QRect& rect) override;

 private:
  struct Entry {
    QLayoutItem* item;
    QRect design;
    Anchors anchors;
  };
  QSize design_;
  std::vector<Entry> entries_;
};

}  // namespace morvane::app
