// The main window's look: icons and their registry, the named styles, the hover tint, fixed cells
// and the theme manager's recolouring, checked on rendered pixels where the look is the point.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_text.hpp"
#include "movra/gui/look/icons.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/widgets/hover.hpp"
#include "movra/utils/colour_utils.hpp"

namespace movra {
namespace {

using testing::log_text;

// A string_view need not end in a zero byte, so the length is passed along with the pointer
// instead of letting QColor search for the end.
QColor colour(std::string_view text) {
  return QColor(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Reads the palette, not pixels: it tells which colour the widget is set to use and says nothing
// of what a style sheet draws on top. Use pixel() for that.
QColor background(const QWidget& w) {
  return w.palette().color(w.backgroundRole());
}

// The colour actually drawn at (x, y) of a widget.
QColor pixel(QWidget& w, int x = 1, int y = 1) {
  // grab() renders the widget with its children, so palette and style sheet both count. The
  // coordinates are image pixels, which match widget pixels at a device pixel ratio of 1.
  return w.grab().toImage().pixelColor(x, y);
}

// Points MOVRA_ICON_DIR at a fresh folder for the life of the object; without it the shipped
// icons are used.
class IconFolder {
 public:
  // The variable holds for the whole process, so a test must create this object before it loads
  // the icons that should come from the folder.
  IconFolder() { qputenv("MOVRA_ICON_DIR", dir_.path().toUtf8()); }
  // Runs before dir_ is destroyed, so the variable does not outlive the folder it names. It is
  // removed, not put back to an earlier value.
  ~IconFolder() { qunsetenv("MOVRA_ICON_DIR"); }

  QString path() const { return dir_.path(); }
  void write(const QString& name, int size) const {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    // ASSERT_TRUE leaves only write() when it fails; the calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(image.save(QDir(dir_.path()).filePath(name), "PNG"));
  }
  // Every required large file (30 px), less the ones named in `except`.
  void write_required(const std::vector<std::string_view>& except = {}) const {
    // The required names carry neither size suffix nor extension: "play" becomes "play.png", 30 by
    // 30 pixels.
    for (std::string_view base : IconRegistry::kRequired) {
      if (std::find(except.begin(), except.end(), base) != except.end()) continue;
      write(QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size())) + ".png", 30);
    }
  }

 private:
  QTemporaryDir dir_;
};

TEST(LoadIcon, ReadsThePngAtItsOwnSizeOrNamesFileAndFolder) {
  IconFolder folder;
  // Seven pixels is unlike the other sizes used here, so scaling to some standard size would show
  // up in the size check.
  folder.write("odd.png", 7);
  EXPECT_EQ(load_icon("odd.png").size(), QSize(7, 7));
  try {
    load_icon("play.png");
    FAIL() << "a missing icon must throw";
  } catch (const IconError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Fann ikkje ikon 'play.png'. Forventa i " + folder.path().toStdString() + ".");
  }
}

TEST(IconRegistry, ShippedIconsAreCompleteAndFitTheirCells) {
  const IconRegistry icons;
  std::vector<std::string_view> bases(IconRegistry::kRequired.begin(),
                                      IconRegistry::kRequired.end());
  // The plus-one icon is not among the required names, since loading goes on without it, but the
  // shipped set must have it all the same.
  bases.push_back(IconRegistry::kPlusOne);
  for (std::string_view base : bases) {
    SCOPED_TRACE(std::string(base));
    const QPixmap large = icons.get(IconRegistry::key(base, false));
    const QPixmap small = icons.get(IconRegistry::key(base, true));
    ASSERT_FALSE(large.isNull());
    ASSERT_FALSE(small.isNull());
    // 36 is the side of the cells that hold the transport buttons, so a larger icon would not fit.
    EXPECT_LE(large.width(), 36);
    EXPECT_LE(large.height(), 36);
    // Strictly smaller, so a small entry that was just a copy of the large one would fail here.
    EXPECT_LT(small.width(), large.width());
  }
  // Ordinary names are put in capitals between IMG_ and the size, so "play_one" gives
  // IMG_PLAY_ONE_SMALL. The plus-one icon has a key of its own shape.
  EXPECT_EQ(IconRegistry::key("play_one", true), "IMG_PLAY_ONE_SMALL");
  EXPECT_EQ(IconRegistry::key(IconRegistry::kPlusOne, false), "PLUS1_IMG_LARGE");
}

TEST(IconRegistry, MissingSmallAndPlusOneFilesLeaveEmptyEntries) {
  IconFolder folder;
  folder.write_required();
  // Only "play" gets a small file. With 10 pixels for small and 30 for large, the width of a
  // returned icon tells which file it came from.
  folder.write("play_small.png", 10);
  const IconRegistry icons;
  EXPECT_EQ(icons.icon_for("play", true).width(), 10);
  EXPECT_EQ(icons.icon_for("play", false).width(), 30);
  EXPECT_EQ(icons.icon_for("stop", true).width(), 30) << "simple view falls back to large";
  // get() shows the entry as it is stored, empty when its file was missing; the fallback to the
  // large icon belongs to icon_for().
  EXPECT_TRUE(icons.get("IMG_STOP_SMALL").isNull());
  EXPECT_TRUE(icons.get("PLUS1_IMG_LARGE").isNull());
  // Neither size of the plus-one icon exists here, so the fallback has nothing to fall back on and
  // gives a null pixmap instead of throwing.
  EXPECT_TRUE(icons.icon_for(IconRegistry::kPlusOne, true).isNull());
  EXPECT_NE(log_text().find("[GUI] Feil ved lasting av plus1 ikoner"), std::string::npos);
}

TEST(IconRegistry, MissingRequiredLargeIconStopsLoading) {
  IconFolder folder;
  // Everything but keys.png is written, so the exception below can be put down to that one file.
  folder.write_required({"keys"});
  folder.write("metronom_plus_one.png", 24);
  try {
    IconRegistry icons;
    FAIL() << "a missing required icon must throw";
  } catch (const IconError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Fann ikkje ikon 'keys.png'. Forventa i " + folder.path().toStdString() + ".");
  }
}

TEST(Fonts, PalatinoResolvesToASerifAtOnePixelPerPoint) {
  const StyleManager styles;
  const QFontInfo info(palatino(11));
  // QFontInfo describes the font that was really matched, where QFont would only repeat the
  // request. Two families are accepted because either Palatino clone may be the one installed.
  EXPECT_TRUE(info.family().startsWith("P052") || info.family().startsWith("TeX Gyre Pagella"))
      << info.family().toStdString();
  // The size is in pixels. Eleven points at 96 dpi would come out at about 15 pixels instead.
  EXPECT_EQ(info.pixelSize(), 11);
  EXPECT_EQ(QApplication::font().pixelSize(), 10);
  // Qt can hold a separate font for a widget class, so the menu font is asked for by class name.
  EXPECT_EQ(QApplication::font("QMenu").pixelSize(), 10);
}

// A tinted widget on a parent of a known background.
class HoverTintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent.setAutoFillBackground(true);
    set_parent_background("#23000e");
    label = new QLabel(&parent);
    // The label covers 4 to 27 in both directions, which puts the point (10, 10) read by drawn()
    // inside it.
    label->setGeometry(4, 4, 24, 24);
    add_hover_soft(label);
    parent.resize(40, 40);
  }
  void set_parent_background(const char* bg) {
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(bg));
    parent.setPalette(palette);
  }
  // Grabs the parent instead of the label, so that an untinted label lets the parent's colour
  // through and both states can be read at the same point.
  QColor drawn() { return pixel(parent, 10, 10); }

  QWidget parent;
  QLabel* label = nullptr;
};

TEST_F(HoverTintTest, PointerAndFocusTintFromTheParentAndRestore) {
  EXPECT_EQ(label->focusPolicy(), Qt::TabFocus);
  struct Case {
    std::function<void()> in;
    std::function<void()> out;
    const char* name;
  };
  const std::vector<Case> cases = {
      {[&] {
         // sendEvent() delivers the event at once and straight to the label, so the test needs
         // neither a real pointer nor an active window.
         QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
         QApplication::sendEvent(label, &enter);
       },
       [&] {
         QEvent leave(QEvent::Leave);
         QApplication::sendEvent(label, &leave);
       },
       "pointer"},
      {[&] {
         QFocusEvent focus(QEvent::FocusIn);
         QApplication::sendEvent(label, &focus);
       },
       [&] {
         QFocusEvent focus(QEvent::FocusOut);
         QApplication::sendEvent(label, &focus);
       },
       "focus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second background is set after the hover was installed, so a tint worked out once and
    // kept would fail; it must follow the parent's colour at the time.
    for (const char* bg : {"#23000e", "#2c3e50"}) {
      set_parent_background(bg);
      const QSize size = label->size();
      c.in();
      EXPECT_EQ(drawn(), colour(tint_auto(bg))) << bg;
      // The tint may change colours only. A border or padding that altered the size would make the
      // toolbar shift under the pointer.
      EXPECT_EQ(label->size(), size);
      c.out();
      EXPECT_EQ(drawn(), QColor(bg));
    }
  }
  // The loop compares with tint_auto() itself and would not notice a change in it, so one result
  // is fixed here. Red, green and blue go from 35, 0, 14 to 61, 30, 42, each about 12 percent of
  // the way to 255.
  EXPECT_EQ(colour(tint_auto("#23000e")), QColor("#3d1e2a"));

  // A disabled widget does not light up.
  set_parent_background("#23000e");
  label->setEnabled(false);
  // cases[0] is the pointer pair. The loop ended on #2c3e50, which is why the first background was
  // set again before this check.
  cases[0].in();
  EXPECT_EQ(drawn(), QColor("#23000e"));
  cases[0].out();
}

TEST(SquareCell, IsFixedAndFilledByItsButton) {
  const StyleManager styles;
  QWidget parent;
  QFrame* cell = _square_cell(&parent, 36, 36);
  EXPECT_EQ(background(*cell), QColor("#23000e"));
  auto* button = new QPushButton(cell);
  set_named_style(button, kIconButton);
  button->setIcon(QIcon(QPixmap(28, 28)));
  // A 28 pixel icon centred in 36 pixels leaves 4 on each side, so the corner pixels read below
  // belong to the button's face and not to the icon.
  button->setIconSize(QSize(28, 28));
  cell->layout()->addWidget(button);
  // The parent is far larger than the cell, so a cell that could stretch would do so once the
  // window is shown and the events are processed.
  parent.resize(200, 200);
  parent.show();
  QApplication::processEvents();
  EXPECT_EQ(cell->size(), QSize(36, 36));
  // The geometry is relative to the cell: starting at (0, 0) with the full size means that the
  // layout adds no margins.
  EXPECT_EQ(button->geometry(), QRect(0, 0, 36, 36));
  EXPECT_EQ(pixel(*cell, 0, 0), QColor(color_themes()[0].fg.data()));
  EXPECT_EQ(pixel(*cell, 35, 35), QColor(color_themes()[0].fg.data()));
}

// A small window of every kind the theme walk and the style sheet treat differently.
class ThemeTest : public ::testing::Test {
 protected:
  // The manager is already constructed when this body runs and got root while it was empty, so it
  // has to find the widgets when a theme is applied. Qt parents own them, hence the plain
  // pointers.
  ThemeTest() {
    auto* layout = new QVBoxLayout(&root);
    frame = new QFrame(&root);
    auto* frame_layout = new QHBoxLayout(frame);
    label = new QLabel("Tempo", frame);
    frame_layout->addWidget(label);
    icon_button = new QPushButton(frame);
    set_named_style(icon_button, kIconButton);
    // The buttons have a fixed size and neither text nor icon, so the pixel at (1, 1) reads the
    // plain face.
    icon_button->setFixedSize(36, 36);
    frame_layout->addWidget(icon_button);
    ghost_button = new QPushButton(frame);
    set_named_style(ghost_button, kGhostMiniButton);
    ghost_button->setFixedSize(20, 20);
    frame_layout->addWidget(ghost_button);
    counter_button = new QPushButton(frame);
    set_named_style(counter_button, kCounterButton);
    counter_button->setFixedSize(40, 20);
    frame_layout->addWidget(counter_button);
    // Gets no named style on purpose: it shows how a button is coloured when nobody has called
    // set_named_style() on it.
    plain_button = new QPushButton(frame);
    plain_button->setFixedSize(40, 20);
    frame_layout->addWidget(plain_button);
    layout->addWidget(frame);
    check = new QCheckBox("Human", &root);
    layout->addWidget(check);
    spin = new QSpinBox(&root);
    layout->addWidget(spin);
    entry = new QLineEdit(&root);
    layout->addWidget(entry);
    root.resize(320, 200);
    root.show();
    QApplication::processEvents();
  }

  const ThemeRecord& theme(int index) const {
    // The index is not checked, so a caller must pass one that lies inside the theme table.
    return color_themes()[static_cast<std::size_t>(index)];
  }

  // The order of these members matters: themes is built from the three before it and, as members
  // are destroyed in reverse, goes before them.
  StyleManager styles;
  QWidget root;
  // Shared with the manager: toggling changes it, and a test may set it to choose the theme for
  // the next apply.
  int theme_index = 0;
  ThemeManager themes{theme_index, &root, styles};
  QFrame* frame = nullptr;
  QLabel* label = nullptr;
  QPushButton* icon_button = nullptr;
  QPushButton* ghost_button = nullptr;
  QPushButton* counter_button = nullptr;
  QPushButton* plain_button = nullptr;
  QCheckBox* check = nullptr;
  QSpinBox* spin = nullptr;
  QLineEdit* entry = nullptr;
};

TEST_F(ThemeTest, TenTogglesVisitEveryThemeAndReturnToTheFirst) {
  // Read before the first toggle, to have the untouched colour to compare with after each theme.
  const QColor entry_base = entry->palette().color(QPalette::Base);
  for (int press = 1; press <= kThemeCount; ++press) {
    themes.toggle_color_theme();
    // Press 1 shows theme 1, and the last press wraps round: with ten themes, press 10 gives index
    // 0.
    const int index = press % kThemeCount;
    SCOPED_TRACE(index);
    ASSERT_EQ(theme_index, index);
    const QColor bg = colour(theme(index).bg);
    const QColor fg = colour(theme(index).fg);
    EXPECT_EQ(background(root), bg);
    EXPECT_EQ(pixel(*frame), bg);
    // Text colours are taken from the palette because the pixels of smoothed letters mix text and
    // background.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), fg);
    EXPECT_EQ(check->palette().color(QPalette::WindowText), fg);
    EXPECT_EQ(spin->palette().color(QPalette::Base), bg);
    EXPECT_EQ(spin->palette().color(QPalette::Text), fg);
    EXPECT_EQ(entry->palette().color(QPalette::Base), entry_base) << "text fields are left alone";
    EXPECT_EQ(pixel(*icon_button), fg);
    EXPECT_EQ(pixel(*plain_button), fg);
    // A ghost button at rest takes the background colour, while the other three kinds are filled
    // with the foreground.
    EXPECT_EQ(pixel(*ghost_button), bg);
    EXPECT_EQ(pixel(*counter_button), fg);
  }
  EXPECT_EQ(theme_index, 0);
}

TEST_F(ThemeTest, DisabledButtonsAreFadedAndDoNotInvert) {
  for (int index : {0, 6}) {
    SCOPED_TRACE(index);
    theme_index = index;
    themes.apply_current_color_theme();
    const std::string bg(theme(index).bg);
    const std::string fg(theme(index).fg);
    const QColor faded = colour(blend_hex(fg, bg, 0.55));
    for (QPushButton* button : {plain_button, icon_button}) button->setEnabled(false);
    EXPECT_EQ(pixel(*plain_button), faded);
    EXPECT_EQ(pixel(*icon_button), faded);
    ghost_button->setEnabled(false);
    // Being down would invert the face of an enabled ghost button, so this shows that the disabled
    // look wins over the pressed one.
    ghost_button->setDown(true);
    EXPECT_EQ(pixel(*ghost_button), colour(bg)) << "no inverted face";
    ghost_button->setDown(false);
    // The same buttons serve the next theme in the loop, so they are enabled again; the check
    // after it shows that the fading goes away too.
    for (QPushButton* button : {plain_button, icon_button, ghost_button}) {
      button->setEnabled(true);
    }
    EXPECT_EQ(pixel(*plain_button), colour(fg));
  }
}

TEST_F(ThemeTest, GhostButtonsInvertWhileActive) {
  themes.apply_current_color_theme();
  // setDown() gives the pressed look without mouse events, so no click is emitted and no timing is
  // involved.
  ghost_button->setDown(true);
  EXPECT_EQ(pixel(*ghost_button), colour(theme(0).fg));
  ghost_button->setDown(false);
  EXPECT_EQ(pixel(*ghost_button), colour(theme(0).bg));
}

TEST_F(ThemeTest, CounterStyleFollowsItsOwnThemeWithFallbacks) {
  // The index passed here is separate from theme_index, which stays 0: the counter button takes
  // theme 3 while the rest of the window is left alone.
  styles.setup_counter_button_style(color_themes(), 3);
  EXPECT_EQ(pixel(*counter_button), colour(theme(3).fg));
  std::array<ThemeRecord, 1> bare{};
  // Index 0 lies inside this one-record table, so this tests a record without colours of its own;
  // the call with 42 tests an index past the end. Both end in the same fallback colour.
  styles.setup_counter_button_style(bare, 0);
  EXPECT_EQ(pixel(*counter_button), QColor("#d8b586"));
  styles.setup_counter_button_style(color_themes(), 42);
  EXPECT_EQ(pixel(*counter_button), QColor("#d8b586"));
}

TEST_F(ThemeTest, StepsRunInOrderAndAFailureSkipsOnlyItsHook) {
  std::vector<std::string> ran;
  const auto record = [&ran](const char* name) {
    // The name is captured by value because the parameter is gone by the time the hook runs; ran
    // is captured by reference so that the hooks share one list.
    return [&ran, name](const ThemeRecord&) { ran.emplace_back(name); };
  };
  // Hooks are added out of running order, counters first and cards last, so the list checked at
  // the end proves that the step decides. Within one step, as for the two keyboard hooks, the
  // order of adding holds.
  themes.add_hook(ThemeStep::BarCounters, nullptr, record("counters"));
  themes.add_hook(ThemeStep::Circle, nullptr, [&](const ThemeRecord& t) {
    ran.emplace_back("circle");
    // Theme 4 is being applied, yet the button must still show the style of theme 0 here, while
    // the frame already has the new background.
    EXPECT_EQ(pixel(*icon_button), colour(theme(0).fg)) << "styles come after the circle";
    EXPECT_EQ(background(*frame), colour(t.bg)) << "the walk comes first";
  });
  themes.add_hook(ThemeStep::Keyboard, nullptr, [&](const ThemeRecord&) {
    ran.emplace_back("keyboard");
    throw std::runtime_error("no keys");
  });
  themes.add_hook(ThemeStep::Keyboard, nullptr, record("keyboard 2"));
  themes.add_hook(ThemeStep::Ekg, nullptr, [&](const ThemeRecord& t) {
    ran.emplace_back("ekg");
    EXPECT_EQ(pixel(*icon_button), colour(t.fg)) << "styles are set before the EKG";
  });
  auto owner = std::make_unique<QObject>();
  themes.add_hook(ThemeStep::MidiConfig, owner.get(), record("closed window"));
  // With its owner deleted before the apply, the hook must not run: "closed window" is absent from
  // the expected list.
  owner.reset();
  themes.add_hook(ThemeStep::BeatCards, nullptr, record("cards"));

  theme_index = 4;
  themes.apply_theme();
  EXPECT_EQ(ran, (std::vector<std::string>{"cards", "circle", "keyboard", "keyboard 2", "ekg",
                                           "counters"}));
  EXPECT_NE(log_text().find("[ThemeManager] Error updating keyboard button colors"),
            std::string::npos);
}

TEST_F(ThemeTest, ToggleUpdatesCounterWindowsOnceMoreAndLogsTheirFailure) {
  int updates = 0;
  themes.add_hook(ThemeStep::BarCounters, nullptr, [&](const ThemeRecord&) {
    // Counted before the throw, so failed calls count too. One toggle gives two: the step inside
    // the apply and the extra update after it, each with its own log line.
    ++updates;
    throw std::runtime_error("counter gone");
  });
  themes.toggle_color_theme();
  EXPECT_EQ(updates, 2);
  const std::string log = log_text();
  EXPECT_NE(log.find("[ThemeManager] Error updating counter theme"), std::string::npos);
  EXPECT_NE(log.find("[Metronome] Error updating counter theme: counter gone"), std::string::npos);
}

// The main window's controls in miniature, for looking at: the toolbar on the theme background,
// the transport cells, the Tap cell, a tempo slider and a beat card's small buttons.
class SampleWindow : public QWidget {
 public:
  // The registry is used only during construction and is not kept, so it need not outlive the
  // window.
  explicit SampleWindow(const IconRegistry& icons) {
    auto* layout = new QVBoxLayout(this);
    auto* toolbar = new QHBoxLayout;
    auto* glyph = new QLabel(QString::fromUtf8("◐"), this);
    glyph->setFont(palatino(16));
    add_hover_soft(glyph);
    toolbar->addWidget(glyph);
    for (const char* base : {"farge", "keys", "puls", "metronom_plus_one"}) {
      auto* tool = new QLabel(this);
      tool->setPixmap(icons.icon_for(base, false));
      add_hover_soft(tool);
      toolbar->addWidget(tool);
      // Kept in the order of the names above, so tools[1] is the "keys" icon that the test hovers
      // over.
      tools.push_back(tool);
    }
    toolbar->addStretch();
    layout->addLayout(toolbar);
    auto* transport = new QHBoxLayout;
    for (const char* base : {"play", "play_one", "play_all", "sound"}) {
      QFrame* cell = _square_cell(this, 36, 36);
      auto* button = new QPushButton(cell);
      set_named_style(button, kIconButton);
      button->setIcon(QIcon(icons.icon_for(base, false)));
      // Without this the button would draw the icon at the style's default size, shrinking a
      // larger one.
      button->setIconSize(icons.icon_for(base, false).size());
      cell->layout()->addWidget(button);
      transport->addWidget(cell);
    }
    transport->addStretch();
    layout->addLayout(transport);
    auto* row = new QHBoxLayout;
    auto* tempo = new QSlider(Qt::Horizontal, this);
    set_named_style(tempo, kScaleStyle);
    tempo->setRange(1, 200);
    tempo->setValue(40);
    tempo->setFixedWidth(200);
    row->addWidget(tempo);
    auto* readout = new QLabel("40", this);
    readout->setFont(palatino(11));
    row->addWidget(readout);
    for (const char* text : {"−", "+", "×"}) {
      auto* ghost = new QPushButton(QString::fromUtf8(text), this);
      set_named_style(ghost, kGhostMiniButton);
      ghost->setFixedSize(18, 18);
      row->addWidget(ghost);
    }
    // Width and height are separate arguments, so despite its name the helper also makes this
    // oblong cell.
    QFrame* tap_cell = _square_cell(this, 100, 24);
    auto* tap = new QPushButton("Tap", tap_cell);
    set_named_style(tap, kRowTinyButton);
    tap_cell->layout()->addWidget(tap);
    row->addWidget(tap_cell);
    layout->addLayout(row);
    auto* counter = new QPushButton("Eksporter", this);
    set_named_style(counter, kCounterButton);
    layout->addWidget(counter);
    resize(420, 170);
  }

  std::vector<QLabel*> tools;
};

TEST(SampleWindowLook, RendersInTwoThemesWithTheToolbarTintOnHover) {
  const IconRegistry icons;
  StyleManager styles;
  SampleWindow window(icons);
  int theme_index = 0;
  ThemeManager themes{theme_index, &window, styles};
  window.show();
  QApplication::processEvents();
  // Empty when the variable is not set; then no picture is saved and only the checks run.
  // Otherwise the loop writes one file per theme, such as movra_look_theme5.png.
  const QString snapshots = qEnvironmentVariable("MOVRA_LOOK_SNAPSHOT_DIR");
  for (int index : {0, 5}) {
    theme_index = index;
    themes.apply_theme();
    // Sent after the theme is applied, so that the tint is taken from the new background and not
    // from the one before.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(window.tools[1], &enter);
    const QColor bg = colour(color_themes()[static_cast<std::size_t>(index)].bg);
    // Two pixels in from the left and bottom edges lies in the layout's margin, clear of the
    // controls.
    EXPECT_EQ(pixel(window, 2, window.height() - 2), bg);
    EXPECT_EQ(pixel(*window.tools[1], 0, 0), colour(tint_auto(bg.name().toStdString())));
    if (!snapshots.isEmpty()) {
      window.grab().save(QDir(snapshots).filePath(QString("movra_look_theme%1.png").arg(index)));
    }
    // Ends the hover before the next theme is applied, so each round starts from an untinted
    // label.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window.tools[1], &leave);
  }
}

}  // namespace
}  // namespace movra
