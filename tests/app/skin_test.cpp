// The skin of the desktop application, offscreen: the skin calls of
// start-up in their order, the engine's colour adjustment on skinned windows
// and not on the detached header strip, skin files it refuses, and the
// three colour sliders.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSlider>
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>

#include "support/controls.h"
#include "app/main_window.h"
#include "app/skin_engine.h"
#include "app/startup.h"
#include "skin/skin_call.h"

using morvane::app::AdjustColour;
using morvane::app::MainWindow;
using morvane::app::Skin;
using morvane::app::SkinEngine;
using morvane::app::SkinHandle;
using morvane::app::SkinResource;
using morvane::skin::CallSkinFunction;

namespace {

using Args = std::vector<std::intptr_t>;

// A skin module that records the calls it gets, in order.
struct RecordingModule {
  struct Call {
    QString name;
    Args args;
  };
  // The registered functions capture the address of this object, so it must stay where it was
  // built, not be copied or moved, and must not be called through once it is gone.
  morvane::skin::SkinModule module;
  std::vector<Call> calls;
  // When set, call names go into this list as well, so that skin calls and splash steps reported
  // by other code can be checked as one sequence.
  std::vector<QString>* events = nullptr;
  // Runs inside the skin call, after it has been recorded, so a test can look at the program's
  // state at that very moment.
  std::function<void(const Call&)> onCall;

  RecordingModule() {
    for (const char* name : {"SkinH_AttachRes", "SkinH_SetTitleMenuBar", "SkinH_AdjustHSV", "SkinH_DetachEx"}) {
      // The captured name is a pointer to a string literal, which lives as long as the program.
      // The result 1 tells the caller that the call succeeded, as the real engine does.
      module.Register(name, [this, name](std::span<const std::intptr_t> a) -> std::intptr_t {
        // The arguments are copied out of the span, so they can be compared after the call has
        // returned. The reference handed to onCall holds until the next call is recorded, because
        // the vector may then grow.
        calls.push_back({name, Args(a.begin(), a.end())});
        if (events) events->push_back(name);
        if (onCall) onCall(calls.back());
        return 1;
      });
    }
  }
};

// Parses the program's skin file anew on each call and so gives the colour as written there,
// untouched by an engine's adjustment. A name the file does not have gives an invalid QColor.
QColor SkinColour(const QString& name) {
  const std::optional<Skin> skin = Skin::Parse(SkinResource());
  for (const auto& [n, c] : skin->colours) {
    if (n == name) return c;
  }
  return {};
}

// Skin functions take integers, so a buffer travels as its address. Nothing is copied here: the
// byte array must stay alive and unchanged while the address is in use.
std::intptr_t Address(const QByteArray& bytes) { return reinterpret_cast<std::intptr_t>(bytes.constData()); }

// Presses and releases the left mouse button on the slider's handle.
void ReleaseWithMouse(QSlider* slider) {
  // QSlider::initStyleOption is protected, so the option is filled by hand. The position and the
  // range decide where the style places the handle.
  QStyleOptionSlider o;
  o.initFrom(slider);
  o.subControls = QStyle::SC_All;
  o.orientation = slider->orientation();
  o.minimum = slider->minimum();
  o.maximum = slider->maximum();
  o.sliderPosition = slider->sliderPosition();
  o.sliderValue = slider->value();
  o.singleStep = slider->singleStep();
  o.pageStep = slider->pageStep();
  // The centre of the handle at its present position. A press and release there, with no move
  // between them, leaves the slider's value as it was; a press on the groove could change it.
  const QPointF at = slider->style()->subControlRect(QStyle::CC_Slider, &o, QStyle::SC_SliderHandle, slider).center();
  const QPointF global = slider->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers straight to the slider and returns after its handlers have run. It
  // therefore works for sliders that lie outside the window's visible width and for windows never
  // shown.
  QApplication::sendEvent(slider, &press);
  // A press that missed the handle is caught here. QVERIFY returns from this helper, so no release
  // is sent in that case.
  QVERIFY(slider->isSliderDown());
  // The buttons argument holds what is still pressed after the event, hence NoButton.
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(slider, &release);
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows of the test it is named after. The current skin module is one setting for the
// whole process, so tests are tied together through it: cleanup() clears it, and the test that
// lets start-up install the program's own engine must stay last.
class SkinTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;

  // Start-up options for a test without waiting or dialogs. The events list, where given, is held
  // by pointer and must outlive the start-up.
  morvane::app::StartupOptions Options(std::vector<QString>* events) {
    const std::string settings = dir_->filePath("options.ini").toStdString();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before start-up reads it. The value fall=1 is what later shows in failureCombo.
    std::ofstream(settings) << "[DL_PIC]\r\nfall=1\r\n";
    morvane::app::StartupOptions o;
    o.patternsPath = MORVANE_PATTERNS_FILE;
    o.settingsPath = settings;
    o.splashWaitMs = 0;
    // QFAIL returns from the lambda, not from the test: a message marks the test as failed while
    // start-up carries on.
    o.message = [](const QString& t, const QString&) { QFAIL(qPrintable("unexpected message " + t)); };
    if (events) o.onSplash = [events](const QString&, int p) { events->push_back(QString("splash %1").arg(p)); };
    return o;
  }

 private slots:
  // Runs before each test and each data row; replacing the pointer deletes the previous directory
  // with its files.
  void init() { dir_ = std::make_unique<QTemporaryDir>(); }
  // Runs after a failed test too. The modules are locals of the tests, so the process must not
  // keep pointing at one.
  void cleanup() { morvane::skin::SetSkinModule(nullptr); }

  void adjustColour_data() {
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("hue");
    QTest::addColumn<int>("saturation");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unchanged") << "#ff0000" << 0 << 0 << 0 << "#ff0000";
    // Hue 100 stands for 180 degrees, so 50 turns red by 90 degrees to #80ff00.
    QTest::newRow("hue +90 degrees") << "#ff0000" << 50 << 0 << 0 << "#80ff00";
    QTest::newRow("hue -90 degrees") << "#ff0000" << -50 << 0 << 0 << "#8000ff";
    // The sliders reach 101 at their end, so a value just past the limit does occur; it gives the
    // half turn that 100 gives.
    QTest::newRow("hue past 100 is 100") << "#ff0000" << 101 << 0 << 0 << "#00ffff";
    QTest::newRow("no saturation") << "#ff0000" << 0 << -100 << 0 << "#808080";
    // The arithmetic is HSL: red has saturation 1 and lightness 0.5. At saturation 0.5 its
    // channels become 0.75 and 0.25 of 255, which is bf and 40.
    QTest::newRow("half the saturation") << "#ff0000" << 0 << -50 << 0 << "#bf4040";
    QTest::newRow("full brightness") << "#ff0000" << 0 << 0 << 100 << "#ffffff";
    // Lightness goes half of the way from 0.5 to 1, to 0.75, so green and blue rise to 80 while
    // red stays ff.
    QTest::newRow("half way to white") << "#ff0000" << 0 << 0 << 50 << "#ff8080";
    QTest::newRow("no brightness") << "#ff0000" << 0 << 0 << -100 << "#000000";
    // Saturation is 0 in a grey, and raising it must not bring in a tint.
    QTest::newRow("a grey keeps hue and saturation") << "#808080" << 50 << 50 << 0 << "#808080";
  }

  void adjustColour() {
    QFETCH(QString, colour);
    QFETCH(int, hue);
    QFETCH(int, saturation);
    QFETCH(int, brightness);
    QFETCH(QString, expected);
    QCOMPARE(AdjustColour(QColor(colour), hue, saturation, brightness).name(), expected);
  }

  void skinFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("attached");
    QTest::newRow("the program's own") << SkinResource() << true;
    QTest::newRow("a small one") << QByteArray("MORVANE SKIN 1\n[colours]\nwindow = #102030\n[style]\nQMainWindow { background: @window; }\n") << true;
    QTest::newRow("empty") << QByteArray() << false;
    // This row and the ones below each spoil one thing in a file that is otherwise well formed, so
    // a refusal points to that rule.
    QTest::newRow("another first line") << QByteArray("MORVANE SKIN 2\n[colours]\nwindow = #102030\n") << false;
    QTest::newRow("a colour of five digits") << QByteArray("MORVANE SKIN 1\n[colours]\nwindow = #10203\n") << false;
    QTest::newRow("no colours") << QByteArray("MORVANE SKIN 1\n[style]\nQMainWindow { }\n") << false;
    // The style section uses @ink, but the colours section defines window alone.
    QTest::newRow("an unknown colour") << QByteArray("MORVANE SKIN 1\n[colours]\nwindow = #102030\n[style]\nQLabel { color: @ink; }\n") << false;
    QTest::newRow("an unknown section") << QByteArray("MORVANE SKIN 1\n[colours]\nwindow = #102030\n[fonts]\n") << false;
  }

  // A skin file is attached whole or not at all: a refused one leaves the
  // windows as they were and the adjustment does nothing.
  void skinFiles() {
    QFETCH(QByteArray, file);
    QFETCH(bool, attached);
    MainWindow w;
    // Taken before the attach, for comparison after a refused file.
    const QColor plain = w.palette().color(QPalette::Window);
    SkinEngine engine;
    morvane::skin::SkinModule module;
    // Puts the engine's functions into the module under their names; CallSkinFunction reaches them
    // once the module is made current.
    engine.RegisterIn(module);
    morvane::skin::SetSkinModule(&module);
    QCOMPARE(CallSkinFunction("SkinH_AttachRes", Address(file), file.size(), 0, 0, 0, 0), attached ? 1 : 0);
    QCOMPARE(engine.attached(), attached);
    QCOMPARE(engine.IsSkinned(&w), attached);
    QCOMPARE(CallSkinFunction("SkinH_AdjustHSV", 0, -14, 10), attached ? 1 : 0);
    if (attached) {
      // The adjustment has already run, so this compares against the engine's current colour, not
      // the one in the file.
      QCOMPARE(w.palette().color(QPalette::Window), engine.Colour("window"));
    } else {
      QCOMPARE(w.palette().color(QPalette::Window), plain);
      QVERIFY(w.styleSheet().isEmpty());
    }
  }

  // The adjustment recomputes the colours of every skinned window, the
  // palette and the style sheet, and leaves the detached header strip alone.
  void adjustmentRecoloursSkinnedWindowsOnly() {
    MainWindow w;
    SkinEngine engine;
    morvane::skin::SkinModule module;
    engine.RegisterIn(module);
    morvane::skin::SetSkinModule(&module);
    QWidget* header = Child(&w, "header");
    // Taken before the attach, which colours the strip too until it is detached.
    const QPalette plain = header->palette();
    const QByteArray& file = SkinResource();
    QCOMPARE(CallSkinFunction("SkinH_AttachRes", Address(file), file.size(), 0, 0, 0, 0), 1);
    QCOMPARE(CallSkinFunction("SkinH_DetachEx", SkinHandle(header)), 1);
    w.show();
    QDialog later;  // a window shown after the attach
    later.show();

    struct Seen {
      QWidget* widget;
      QPalette::ColorRole role;
      const char* colour;
    };
    const Seen seen[] = {
        {&w, QPalette::Window, "window"},
        {Child<QLineEdit>(&w, "pathBox"), QPalette::Base, "base"},
        {Child<QListView>(&w, "addressList"), QPalette::Highlight, "highlight"},
        {Child<QPushButton>(&w, "chooseButton"), QPalette::ButtonText, "push-text"},
        {w.centralWidget(), QPalette::Window, "window"},  // widgets without style rules too
        {Child<QLabel>(&w, "imageCount"), QPalette::WindowText, "window-text"},
        {&later, QPalette::Window, "window"},
    };
    // Attaching alone applies the file's colours without any adjustment.
    for (const Seen& s : seen) QCOMPARE(s.widget->palette().color(s.role), SkinColour(s.colour));

    QCOMPARE(CallSkinFunction("SkinH_AdjustHSV", 50, -14, 10), 1);
    for (const Seen& s : seen) {
      const QColor adjusted = AdjustColour(SkinColour(s.colour), 50, -14, 10);
      // Makes sure the adjustment really changes the colour, or the next comparison would prove
      // nothing. The push-text colour is exempt. Comparing with a QString compares the text, not
      // the pointers.
      if (s.colour != QString("push-text")) QVERIFY(adjusted != SkinColour(s.colour));
      QCOMPARE(s.widget->palette().color(s.role), adjusted);
    }
    const QString pushTop = AdjustColour(SkinColour("push-top"), 50, -14, 10).name();
    QVERIFY(w.styleSheet().contains(pushTop));
    // The old colour must be gone: the sheet is rebuilt with the new colours, not extended by
    // them.
    QVERIFY(!w.styleSheet().contains(SkinColour("push-top").name()));
    QVERIFY(later.styleSheet().contains(pushTop));

    QVERIFY(engine.IsDetached(header));
    for (auto role : {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::Base, QPalette::Highlight})
      QCOMPARE(header->palette().color(role), plain.color(role));

    // Handles that are not live widgets are ignored.
    QCOMPARE(CallSkinFunction("SkinH_DetachEx", SkinHandle(header) + 1), 0);
    QCOMPARE(CallSkinFunction("SkinH_SetTitleMenuBar", 0, 1, 22, 0, 15), 0);
    QCOMPARE(CallSkinFunction("SkinH_SetTitleMenuBar", SkinHandle(Child<QLineEdit>(&w, "pathBox")), 1, 22, 0, 15), 0);  // not a window
  }

  void slidersBeyondTheVisibleWidth() {
    MainWindow w;
    const std::pair<const char*, int> sliders[] = {{"hueSlider", 88}, {"saturationSlider", 113}, {"brightnessSlider", 137}};
    for (const auto& [name, y] : sliders) {
      auto* s = w.findChild<QSlider*>(name);
      QVERIFY2(s, name);
      QCOMPARE(s->geometry(), QRect(760, y, 125, 20));
      // The sliders start at or past the parent's right edge: they exist and work but are not
      // seen.
      QVERIFY(s->x() >= s->parentWidget()->width());
      QCOMPARE(s->minimum(), 0);
      QCOMPARE(s->maximum(), 202);
      QCOMPARE(s->value(), 101);
    }
  }

  // Releasing a slider stores its position − 101 and adjusts with the
  // values of all three; a value not set yet is 0.
  void sliderReleasesAdjustTheSkin() {
    MainWindow w;
    RecordingModule r;
    morvane::skin::SetSkinModule(&r.module);
    auto* hue = Child<QSlider>(&w, "hueSlider");
    auto* saturation = Child<QSlider>(&w, "saturationSlider");
    auto* brightness = Child<QSlider>(&w, "brightnessSlider");
    hue->setValue(101);
    saturation->setValue(87);
    brightness->setValue(111);
    // Moving a slider by code does not adjust anything; that waits for the release.
    QVERIFY(r.calls.empty());
    // Stores 87 − 101 = −14. Brightness already stands at 111 but has not been released, so it
    // still counts as 0 in this call.
    ReleaseWithMouse(saturation);
    ReleaseWithMouse(brightness);
    // Hue is still in the middle, 101 − 101 = 0, yet the release makes a call, which repeats the
    // arguments of the one before.
    ReleaseWithMouse(hue);
    hue->setValue(131);
    ReleaseWithMouse(hue);
    // The far left gives 0 − 101 = −101, and the slider passes it on without limiting it to −100.
    brightness->setValue(0);
    ReleaseWithMouse(brightness);
    const std::vector<Args> expected = {{0, -14, 0}, {0, -14, 10}, {0, -14, 10}, {30, -14, 10}, {30, -14, -101}};
    QCOMPARE(r.calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      QCOMPARE(r.calls[i].name, QString("SkinH_AdjustHSV"));
      QCOMPARE(r.calls[i].args, expected[i]);
    }
  }

  // Attach, title and menu bar, the start-up adjustment, then the splash
  // window; the header strip is detached before the settings are loaded.
  void startUpCallsInOrder() {
    std::vector<QString> events;
    RecordingModule r;
    r.events = &events;
    // A value no combo box returns as its index, where −1 means no selection.
    int failureItemAtDetach = -2;
    r.onCall = [&](const RecordingModule::Call& c) {
      if (c.name != "SkinH_DetachEx") return;
      // The handle is the address of the header widget, from which window() leads to the main
      // window while StartUp is still running.
      auto* window = qobject_cast<MainWindow*>(reinterpret_cast<QWidget*>(c.args.at(0))->window());
      failureItemAtDetach = Child<QComboBox>(window, "failureCombo")->currentIndex();
    };
    morvane::skin::SetSkinModule(&r.module);
    auto w = morvane::app::StartUp(Options(&events));
    QVERIFY(w);
    QCOMPARE(morvane::skin::CurrentSkinModule(), &r.module);  // a loaded skin module stays
    const std::vector<QString> order = {"SkinH_AttachRes", "SkinH_SetTitleMenuBar", "SkinH_AdjustHSV", "splash 0",
                                        "splash 65",       "SkinH_DetachEx",        "splash 85",       "splash 100"};
    QCOMPARE(events, order);
    const QByteArray& file = SkinResource();
    QVERIFY(file.startsWith("MORVANE SKIN 1\n"));
    // Compares addresses, not contents: start-up must pass the resource's own buffer, not a copy
    // of it.
    QCOMPARE(r.calls[0].args, (Args{Address(file), file.size(), 0, 0, 0, 0}));
    QCOMPARE(r.calls[1].args, (Args{SkinHandle(w.get()), 1, 22, 0, 15}));
    QCOMPARE(r.calls[2].args, (Args{0, -14, 10}));
    QCOMPARE(r.calls[3].args, (Args{SkinHandle(Child(w.get(), "header"))}));
    auto* failureCombo = Child<QComboBox>(w.get(), "failureCombo");
    QCOMPARE(failureCombo->currentText(), QString("保持不变"));  // from the settings file
    // A different item at the detach shows that fall=1 had not been applied by then.
    QVERIFY(failureItemAtDetach != failureCombo->currentIndex());
  }

  // The program's own engine at start-up (last: it stays for the process).
  void startUpSkinsTheProgramButNotItsHeaderStrip() {
    // With no module loaded, start-up falls back on the program's own engine.
    QVERIFY(!morvane::skin::CurrentSkinModule());
    const QColor plainWindow = QApplication::palette().color(QPalette::Window);
    auto w = morvane::app::StartUp(Options(nullptr));
    QVERIFY(w);
    SkinEngine* engine = morvane::app::ProgramSkinEngine();
    QVERIFY(engine);
    QVERIFY(engine->attached());
    QVERIFY(engine->IsSkinned(w.get()));
    QWidget* header = Child(w.get(), "header");
    QVERIFY(engine->IsDetached(header));
    QCOMPARE(w->palette().color(QPalette::Window), AdjustColour(SkinColour("window"), 0, -14, 10));
    QCOMPARE(header->palette().color(QPalette::Window), plainWindow);
    // The numbers are the last three arguments of the start-up's SkinH_SetTitleMenuBar call: 22, 0
    // and 15.
    QVERIFY(w->styleSheet().contains("QMenuBar { min-height: 22px; padding-left: 0px; spacing: 15px; }"));
    QVERIFY(w->styleSheet().contains(AdjustColour(SkinColour("menu-bar"), 0, -14, 10).name()));

    // A slider released goes through the same engine.
    auto* hue = Child<QSlider>(w.get(), "hueSlider");
    hue->setValue(151);
    ReleaseWithMouse(hue);
    // Hue is 151 − 101 = 50, while the other two sliders have not been released and count as 0.
    // The start-up's −14 and 10 are thus replaced, not added to, and the new colour is worked out
    // from the file's colour.
    QCOMPARE(w->palette().color(QPalette::Window), AdjustColour(SkinColour("window"), 50, 0, 0));
    QCOMPARE(header->palette().color(QPalette::Window), plainWindow);
  }
};

QTEST_MAIN(SkinTest)
#include "skin_test.moc"
