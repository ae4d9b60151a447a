/*
 * Parses a text skin of named colours and style sheets and applies it to the program's top-level
 * windows. AttachRes stores the skin, Recompute derives the shared palette and style from it and
 * the three adjustments, and SkinWindow puts both on a window; an event filter on the application
 * catches windows shown later. Callers reach the engine through a SkinModule, whose functions take
 * integers and are bound to the engine by RegisterIn. Recompute has to run before a window is
 * skinned, since SkinWindow uses its results.
 */
#include "app/skin_engine.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMenuBar>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <memory>

// Resources of a static library are registered by hand.
static void InitSkinResources() { Q_INIT_RESOURCE(skin); }

namespace morvane::app {

namespace {

constexpr qsizetype kMaxSkinFile = 1 << 20;
const char kMagic[] = "MORVANE SKIN 1";

struct RoleName {
  const char* name;
  QPalette::ColorRole role;
};

// Colours a skin defines outside this table still work as @name in its style sheets. Roles the
// skin leaves out keep the application's colour.
constexpr RoleName kRoles[] = {
    {"window", QPalette::Window},
    {"window-text", QPalette::WindowText},
    {"base", QPalette::Base},
    {"alternate-base", QPalette::AlternateBase},
    {"text", QPalette::Text},
    {"button", QPalette::Button},
    {"button-text", QPalette::ButtonText},
    {"bright-text", QPalette::BrightText},
    {"light", QPalette::Light},
    {"midlight", QPalette::Midlight},
    {"mid", QPalette::Mid},
    {"dark", QPalette::Dark},
    {"shadow", QPalette::Shadow},
    {"highlight", QPalette::Highlight},
    {"highlighted-text", QPalette::HighlightedText},
    {"link", QPalette::Link},
    {"tool-tip-base", QPalette::ToolTipBase},
    {"tool-tip-text", QPalette::ToolTipText},
    {"placeholder-text", QPalette::PlaceholderText},
};

// The match is greedy, so "@button-text" yields "button-text" and not "button".
const QRegularExpression& Placeholder() {
  static const QRegularExpression re("@([a-z][a-z0-9-]*)");
  return re;
}

// Every role of every group set explicitly, so that nothing of a parent's
// palette reaches the widget that has it.
QPalette Explicit(const QPalette& p) {
  QPalette full = p;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      // NoRole lies inside the counted range but is not a role that can be painted with.
      if (role == QPalette::NoRole) continue;
      const auto r = static_cast<QPalette::ColorRole>(role);
      full.setBrush(group, r, p.brush(group, r));
    }
  }
  return full;
}

// Moves `value` towards 0 for a negative amount and towards 1 for a positive one, by that
// percentage of the remaining distance. For 0.4, an amount of 50 gives 0.4 + 0.6 * 0.5 = 0.7, and
// -50 gives 0.2.
double Toward(double value, int amount) {
  const double t = std::clamp(amount, -100, 100) / 100.0;
  return std::clamp(t < 0 ? value * (1 + t) : value + (1 - value) * t, 0.0, 1.0);
}

// The handle is only compared with the addresses of existing widgets and never dereferenced, so
// the handle of a widget that is gone can yield nullptr.
QWidget* LiveWidget(std::intptr_t handle) {
  if (handle == 0) return nullptr;
  const QWidgetList all = QApplication::allWidgets();
  for (QWidget* w : all) {
    if (reinterpret_cast<std::intptr_t>(w) == handle) return w;
  }
  return nullptr;
}

// Missing arguments read as 0: SkinH_AdjustHSV called with a hue alone sets saturation and
// brightness to 0.
std::intptr_t Arg(std::span<const std::intptr_t> a, std::size_t i) { return i < a.size() ? a[i] : 0; }
int IntArg(std::span<const std::intptr_t> a, std::size_t i) { return static_cast<int>(Arg(a, i)); }

QPointer<SkinEngine> programEngine;  // a child of the application object
std::unique_ptr<skin::SkinModule> programModule;

}  // namespace

// Returns the whole skin or nothing; `error` may be null and is written only on refusal. Entries
// before the first section header are refused, apart from blank lines and # comments.
std::optional<Skin> Skin::Parse(const QByteArray& bytes, QString* error) {
  auto refuse = [&](const QString& why) -> std::optional<Skin> {
    if (error) *error = why;
    return std::nullopt;
  };
  const QString text = QString::fromUtf8(bytes);
  QStringList lines = text.split('\n');
  for (QString& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  if (lines.isEmpty() || lines.first().trimmed() != kMagic) return refuse("not a skin file");
  Skin skin;
  QString section;
  static const QRegularExpression colourLine("^([a-z][a-z0-9-]*)\\s*=\\s*(#[0-9a-fA-F]{6})\\s*$");
  for (int i = 1; i < lines.size(); ++i) {
    const QString& line = lines[i];
    const QString trimmed = line.trimmed();
    // Checked before the section's own content, so a style sheet line that consists of a bracketed
    // word is also taken for a header.
    if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
      section = trimmed.mid(1, trimmed.size() - 2);
      if (section != "colours" && section != "style" && section != "menubar") return refuse("unknown section " + trimmed);
      continue;
    }
    // Style lines are kept as they are, including those that start with '#', which is a comment
    // mark only among the colours.
    if (section == "style") {
      skin.style += line + '\n';
    } else if (section == "menubar") {
      skin.menuBarStyle += line + '\n';
    } else if (!trimmed.isEmpty() && !trimmed.startsWith('#')) {
      const auto m = colourLine.match(trimmed);
      if (section != "colours" || !m.hasMatch()) return refuse(QString("line %1 is not a colour").arg(i + 1));
      // A repeated name is stored twice, and the later colour wins when Recompute fills its map.
      skin.colours.emplace_back(m.captured(1), QColor(m.captured(2)));
    }
  }
  if (skin.colours.empty()) return refuse("no colours");
  // Unknown names are refused here because Substitute looks colours up without a check and would
  // write a default colour for them.
  for (const QString* style : {&skin.style, &skin.menuBarStyle}) {
    for (auto it = Placeholder().globalMatch(*style); it.hasNext();) {
      const QString name = it.next().captured(1);
      const bool known = std::any_of(skin.colours.begin(), skin.colours.end(), [&](const auto& c) { return c.first == name; });
      if (!known) return refuse("unknown colour @" + name);
    }
  }
  return skin;
}

// Each adjustment runs from -100 to 100, with 100 hue steps making half a turn. Hue 50 adds 0.25,
// so 0.9 becomes (0.9 + 0.25 + 1) mod 1 = 0.15; the added 1 keeps negative shifts from giving a
// negative remainder.
QColor AdjustColour(const QColor& colour, int hue, int saturation, int brightness) {
  float h = 0, s = 0, l = 0, a = 0;
  colour.toHsl().getHslF(&h, &s, &l, &a);
  // Greys report a hue of -1; they have nothing to turn or saturate, so only their brightness
  // changes.
  if (h >= 0) {
    h = static_cast<float>(std::fmod(h + std::clamp(hue, -100, 100) * 1.8 / 360.0 + 1.0, 1.0));
    s = static_cast<float>(Toward(s, saturation));
  }
  l = static_cast<float>(Toward(l, brightness));
  // Kept to 8 bits a channel, as the style sheets write colours.
  return QColor::fromRgba(QColor::fromHslF(h, s, l, a).rgba());
}

// Read once and kept. If the resource can't be opened the array is empty, which AttachRes refuses.
const QByteArray& SkinResource() {
  static const QByteArray bytes = [] {
    InitSkinResources();
    QFile f(":/skin/morvane.skin");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  return bytes;
}

SkinEngine::SkinEngine() = default;

SkinEngine::~SkinEngine() {
  // As a child of the application the engine can be destroyed when qApp is already null.
  if (filtering_ && qApp) qApp->removeEventFilter(this);
  // The module's functions hold `this`, so it is withdrawn along with the program's engine.
  // Destroying another engine leaves it in place.
  if (skin::CurrentSkinModule() == programModule.get() && this == programEngine) skin::SetSkinModule(nullptr);
}

void SkinEngine::RegisterIn(skin::SkinModule& module) {
  module.Register("SkinH_AttachRes", [this](std::span<const std::intptr_t> a) -> std::intptr_t {
    // (skin bytes, size, password, 0, 0, 0): skin files of ours have no password.
    return AttachRes(reinterpret_cast<const char*>(Arg(a, 0)), static_cast<qsizetype>(Arg(a, 1)));
  });
  module.Register("SkinH_SetTitleMenuBar", [this](std::span<const std::intptr_t> a) -> std::intptr_t {
    return SetTitleMenuBar(LiveWidget(Arg(a, 0)), IntArg(a, 1), IntArg(a, 2), IntArg(a, 3), IntArg(a, 4));
  });
  module.Register("SkinH_AdjustHSV", [this](std::span<const std::intptr_t> a) -> std::intptr_t {
    return AdjustHSV(IntArg(a, 0), IntArg(a, 1), IntArg(a, 2));
  });
  module.Register("SkinH_DetachEx", [this](std::span<const std::intptr_t> a) -> std::intptr_t {
    return DetachEx(LiveWidget(Arg(a, 0)));
  });
}

QPalette SkinEngine::PlainPalette() { return Explicit(QApplication::palette()); }

bool SkinEngine::AttachRes(const char* data, qsizetype size) {
  // A refused skin returns before anything is changed, so the former skin and its adjustments stay
  // in force.
  if (!data || size <= 0 || size > kMaxSkinFile) return false;
  std::optional<Skin> skin = Skin::Parse(QByteArray(data, size));
  if (!skin) return false;
  skin_ = std::move(skin);
  hue_ = saturation_ = brightness_ = 0;
  // Style sheets would otherwise keep a window's palette from its children.
  QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
  Recompute();
  // Windows that are already skinned need their own pass, because Skinnable turns them down in the
  // loop below.
  for (auto& w : skinned_) {
    if (w) SkinWindow(w);
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (Skinnable(w)) SkinWindow(w);
  }
  if (!filtering_) {
    qApp->installEventFilter(this);
    filtering_ = true;
  }
  return true;
}

// May be called before a skin is attached: the values are kept and StyleFor adds them once the
// window is skinned.
bool SkinEngine::SetTitleMenuBar(QWidget* window, int skinned, int height, int leftMargin, int itemSpacing) {
  if (!window || !window->isWindow()) return false;
  // Connected only on the first call for a window. The entry goes with the window, so a later one
  // at the same address doesn't inherit its values.
  if (!menuBars_.contains(window)) connect(window, &QObject::destroyed, this, [this, window] { menuBars_.remove(window); });
  menuBars_[window] = {skinned, std::max(0, height), std::max(0, leftMargin), std::max(0, itemSpacing)};
  if (IsSkinned(window)) window->setStyleSheet(StyleFor(window));
  return true;
}

// The values replace the earlier ones and don't add up, since Recompute starts from the skin's own
// colours: 20 followed by 0 restores the original.
bool SkinEngine::AdjustHSV(int hue, int saturation, int brightness) {
  if (!skin_) return false;
  hue_ = hue;
  saturation_ = saturation;
  brightness_ = brightness;
  Recompute();
  // The loop below dereferences each entry, so the destroyed windows must be dropped first.
  std::erase_if(skinned_, [](const QPointer<QWidget>& w) { return w.isNull(); });
  for (auto& w : skinned_) {
    w->setPalette(palette_);
    w->setStyleSheet(StyleFor(w));
  }
  return true;
}

// Takes a window or a child widget. Its entry in `detached_` makes Skinnable refuse it from then
// on, and the palette with all roles set keeps a skinned parent's colours out. A child's own style
// sheet is left alone.
bool SkinEngine::DetachEx(QWidget* widget) {
  if (!widget) return false;
  if (!IsDetached(widget)) detached_.emplace_back(widget);
  std::erase_if(skinned_, [widget](const QPointer<QWidget>& w) { return w.isNull() || w == widget; });
  if (widget->isWindow()) widget->setStyleSheet(QString());
  widget->setPalette(PlainPalette());
  return true;
}

QColor SkinEngine::Colour(const QString& name) const { return adjusted_.value(name); }

bool SkinEngine::IsSkinned(const QWidget* window) const {
  return std::any_of(skinned_.begin(), skinned_.end(), [window](const QPointer<QWidget>& w) { return w == window; });
}

bool SkinEngine::IsDetached(const QWidget* widget) const {
  return std::any_of(detached_.begin(), detached_.end(), [widget](const QPointer<QWidget>& w) { return w == widget; });
}

bool SkinEngine::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && skin_ && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (w->isWindow() && Skinnable(w)) SkinWindow(w);
  }
  // The event is only observed; returning true would keep the window from receiving it.
  return false;
}

void SkinEngine::Recompute() {
  adjusted_.clear();
  for (const auto& [name, colour] : skin_->colours) adjusted_[name] = AdjustColour(colour, hue_, saturation_, brightness_);
  QPalette p = QApplication::palette();
  for (const RoleName& r : kRoles) {
    if (!adjusted_.contains(r.name)) continue;
    const QColor c = adjusted_.value(r.name);
    p.setColor(QPalette::Active, r.role, c);
    p.setColor(QPalette::Inactive, r.role, c);
    p.setColor(QPalette::Disabled, r.role, c);
  }
  // Has to follow the loop above, which writes the normal text colours into the disabled group
  // too.
  if (adjusted_.contains("disabled-text")) {
    const QColor c = adjusted_.value("disabled-text");
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(QPalette::Disabled, role, c);
  }
  palette_ = p;
  style_ = Substitute(skin_->style);
}

// Copies the text between placeholders and writes each colour as #rrggbb: with text = #102030,
// "color: @text;" becomes "color: #102030;".
QString SkinEngine::Substitute(const QString& style) const {
  QString out;
  qsizetype at = 0;
  for (auto it = Placeholder().globalMatch(style); it.hasNext();) {
    const auto m = it.next();
    out += style.mid(at, m.capturedStart() - at);
    out += adjusted_.value(m.captured(1)).name();
    at = m.capturedEnd();
  }
  return out + style.mid(at);
}

QString SkinEngine::StyleFor(QWidget* window) const {
  QString style = style_;
  if (auto it = menuBars_.find(window); it != menuBars_.end()) {
    if (it->skinned) style += Substitute(skin_->menuBarStyle);
    // Appended last, so that these sizes win over equally specific QMenuBar rules in the skin.
    style += QString("QMenuBar { min-height: %1px; padding-left: %2px; spacing: %3px; }\n")
                 .arg(it->height)
                 .arg(it->leftMargin)
                 .arg(it->itemSpacing);
  }
  return style;
}

// Refusing skinned windows keeps a repeated show from setting the same style sheet again.
bool SkinEngine::Skinnable(QWidget* window) const {
  if (!window || !window->isWindow() || IsSkinned(window) || IsDetached(window)) return false;
  const Qt::WindowType type = window->windowType();
  return type != Qt::ToolTip && type != Qt::Desktop;
}

void SkinEngine::SkinWindow(QWidget* window) {
  if (!IsSkinned(window)) skinned_.emplace_back(window);
  window->setPalette(palette_);
  window->setStyleSheet(StyleFor(window));
}

// Needs the application object, which becomes the engine's parent. A module already in place is
// kept, whoever set it; otherwise the engine is built once and bound before its module is
// published.
void LoadSkinEngine() {
  if (skin::CurrentSkinModule()) return;
  if (!programEngine) {
    programEngine = new SkinEngine;
    programEngine->setParent(qApp);
    programModule = std::make_unique<skin::SkinModule>();
    programEngine->RegisterIn(*programModule);
  }
  skin::SetSkinModule(programModule.get());
}

// Null until LoadSkinEngine has built the engine, and again after the application has deleted it.
SkinEngine* ProgramSkinEngine() { return programEngine; }

}  // namespace morvane::app
