// The program's own skin engine: it gives the program's windows their look
// from a skin file of ours (colours and a style sheet) and answers the
// skin-function calls of start-up and of the main window's colour sliders
// under their names, SkinH_AttachRes, SkinH_SetTitleMenuBar, SkinH_AdjustHSV
// and SkinH_DetachEx, through CallSkinFunction. Pointers and widget handles
// arrive as integers; a handle that is not a live widget is ignored.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "skin/skin_call.h"

namespace morvane::app {

// A skin file: the first line "MORVANE SKIN 1", then the sections
// [colours] (lines "name = #rrggbb"), [style] (a Qt style sheet for every
// skinned window) and [menubar] (the style of a menu bar set by
// SkinH_SetTitleMenuBar). In the style sheets "@name" stands for a colour.
// Colours named after palette roles (window, window-text, base,
// alternate-base, text, button, button-text, bright-text, light, midlight,
// mid, dark, shadow, highlight, highlighted-text, link, tool-tip-base,
// tool-tip-text, placeholder-text) make the skinned windows' palette;
// disabled-text colours their disabled texts. Lines beginning with "#"
// outside [style] and [menubar] are comments.
struct Skin {
  std::vector<std::pair<QString, QColor>> colours;  // in file order
  QString style;
  QString menuBarStyle;

  // None when `bytes` are not a skin file; `error` then says why.
  static std::optional<Skin> Parse(const QByteArray& bytes, QString* error = nullptr);
};

// A colour with the skin's adjustment applied: the hue turns by hue × 1.8
// degrees; saturation and brightness (HSL lightness) move toward 0 by a
// negative value's percentage and toward full by a positive one's. Values
// are taken within −100..100. Greys keep their hue and saturation.
QColor AdjustColour(const QColor& colour, int hue, int saturation, int brightness);

// The skin file carried in the program's resources.
const QByteArray& SkinResource();

class SkinEngine : public QObject {
  Q_OBJECT
 public:
  SkinEngine();
  ~SkinEngine() override;

  // Registers the engine's functions under their names in `module`.
  void RegisterIn(skin::SkinModule& module);

  // SkinH_AttachRes: reads the skin file of `size` bytes at `data` and skins
  // every window of the program, the present ones and those shown later.
  bool AttachRes(const char* data, qsizetype size);
  // SkinH_SetTitleMenuBar: the title bar belongs to the window manager
  // here, so only the menu bar of `window` is set: drawn in the skin's
  // menu-bar style when `skinned` is not 0, `height` pixels high, its items
  // from `leftMargin` pixels on and `itemSpacing` pixels apart.
  bool SetTitleMenuBar(QWidget* window, int skinned, int height, int leftMargin, int itemSpacing);
  // SkinH_AdjustHSV: recomputes the skin's colours (from the skin file's
  // own) and gives every skinned window its new palette and style sheet.
  bool AdjustHSV(int hue, int saturation, int brightness);
  // SkinH_DetachEx: leaves `widget` and its children out of the skin: they
  // keep the platform's plain palette and draw themselves.
  bool DetachEx(QWidget* widget);

  bool attached() const { return skin_.has_value(); }
  // The skin's colour `name` after the current adjustment (invalid when none).
  QColor Colour(const QString& name) const;
  // The palette of the skinned windows now.
  const QPalette& palette() const { return palette_; }
  // The platform's plain palette, which detached widgets keep.
  static QPalette PlainPalette();
  bool IsSkinned(const QWidget* window) const;
  bool IsDetached(const QWidget* widget) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct MenuBar {
    int skinned = 0;
    int height = 0;
    int leftMargin = 0;
    int itemSpacing = 0;
  };

  void Recompute();
  void SkinWindow(QWidget* window);
  QString StyleFor(QWidget* window) const;
  QString Substitute(const QString& style) const;
  bool Skinnable(QWidget* window) const;

  std::optional<Skin> skin_;
  int hue_ = 0, saturation_ = 0, brightness_ = 0;
  QHash<QString, QColor> adjusted_;
  QPalette palette_;
  QString style_;
  std::vector<QPointer<QWidget>> skinned_;
  std::vector<QPointer<QWidget>> detached_;
  QHash<const QWidget*, MenuBar> menuBars_;
  bool filtering_ = false;
};

// Start-up: makes the program's own engine the process-wide skin module,
// unless a skin module is loaded already. The engine lives as long as the
// program.
void LoadSkinEngine();
// The engine LoadSkinEngine made; null before.
SkinEngine* ProgramSkinEngine();

// A widget as a skin-function argument.
inline std::intptr_t SkinHandle(const QWidget* widget) { return reinterpret_cast<std::intptr_t>(widget); }

}  // namespace morvane::app
