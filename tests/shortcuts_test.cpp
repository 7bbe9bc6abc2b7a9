// The single-key shortcuts as a user presses them: what each key does, the text-field rule,
// keys in a modal dialog, held keys; and a language switch relabelling the windows open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "log_text.hpp"
#include "movra/gui/bar_counter/taktteller_host.hpp"
#include "movra/gui/help/manual_window.hpp"
#include "movra/gui/keyboard/piano_keyboard_window.hpp"
#include "movra/gui/main/input_handler.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/gui/main/simple_view_builder.hpp"
#include "movra/gui/pictures/ekg_view.hpp"
#include "movra/gui/setlist/setlist_window.hpp"
#include "movra/gui/settings/audio_settings_window.hpp"
#include "movra/gui/settings/midi_config_window.hpp"
#include "movra/gui/settings/midi_ui_manager.hpp"
#include "movra/gui/widgets/square_add_button.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/model/language.hpp"
#include "temp_folder.hpp"
#include "util.hpp"

namespace movra {
namespace {

// A real main window joined to a real metronome, built anew by gtest for each test, so a test can
// count on the starting values: three beats, 40 CPM and nothing playing. Keys travel through Qt's
// own event delivery; the checks then read the model, the labels or the child windows.
class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.attach(metronome);
    window.show();
    QTest::qWait(80);  // the first poll and the sample reload
    FocusMainWindow();
    // A new instance would start this test program again: the key only counts here.
    for (ShortcutAction& action : window.input_handler()->actions()) {
      // The loop takes the actions by reference, so this replaces the function in the handler's
      // own list. The key lookup stays under test and only its effect becomes a counter.
      if (action.name == "start_new_instance") action.run = [this] { ++new_instances; };
    }
  }
  void TearDown() override {
    metronome.flags().running = false;
    metronome.transport_engine().stop();
    metronome.attach_view(nullptr);
    // The language is set through a free function and outlives the fixture: the English chosen by
    // the language test would carry over to later tests.
    set_language("nn");
  }

  void FocusMainWindow() {
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    window._square_add_canvas->setFocus();
    QApplication::processEvents();
  }
  // A key as the user types it, into whatever has the focus.
  static QWidget* Focus(QWidget* fallback) {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus : fallback;
  }
  // The receiver is looked up at each press, so a second press goes to the window that the first
  // one opened, if that window took the focus. Events are processed before the return, so work
  // posted by the key has run.
  void Press(char key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(Focus(&window), key, modifiers);
    QApplication::processEvents();
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(Focus(&window), key, modifiers);
    QApplication::processEvents();
  }
  // The key held down: a first press and `repeats` automatic ones.
  void Hold(Qt::Key key, const QString& text, int repeats) {
    // The loop includes its upper bound: with 4 repeats it sends five presses, the first with the
    // auto-repeat flag false and the others with it true, followed by one release.
    for (int i = 0; i <= repeats; ++i) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, i > 0);
      QApplication::sendEvent(Focus(&window), &press);
    }
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(Focus(&window), &release);
    QApplication::processEvents();
  }

  // What shown() gives once it gives `wanted`, or after 2 s.
  std::string Settled(const std::function<std::string()>& shown, const std::string& wanted) {
    // The waits run the event loop, so delayed work can finish meanwhile. The value is read once
    // more at the end, so after a timeout the failing check prints what was really shown.
    for (int i = 0; i < 100 && shown() != wanted; ++i) QTest::qWait(20);
    return shown();
  }
  // The pattern as one line of text: the beat count, then each beat's share cut to a whole number.
  // Two beats of 50.0 read "2: 50 50", and a share of 33.3 would read 33.
  std::string Beats() {
    std::string shown = std::to_string(metronome.pattern().num_beats()) + ":";
    for (const double share : metronome.pattern().sliders()) {
      shown += " " + std::to_string(static_cast<int>(share));
    }
    return shown;
  }

  MainWindow window;
  QtDispatcher dispatcher;
  Metronome metronome{dispatcher};
  int new_instances = 0;
};

const char* on_off(bool on) {
  return on ? "on" : "off";
}

// Each key, pressed twice where it switches something, from the main window; what the user
// sees after each press.
TEST_F(ShortcutsTest, EachKeyDoesWhatTheManualSays) {
  // One row of the table. The key is pressed once for each entry in the list of expected texts, so
  // the length of that list sets the number of presses.
  struct Case {
    const char* keys;
    std::function<void()> press;
    std::function<std::string()> shown;
    std::vector<std::string> after;  // after each press
  };
  const auto twice = [](std::string first, std::string second) {
    return std::vector<std::string>{std::move(first), std::move(second)};
  };
  EkgView& ekg = *window.ekg_view();
  TempFolder presets("movra-shortcuts");
  SetlistPlayer& setlist = window.setlist_window()->player();
  for (const char* name : {"a.json", "b.json"}) {
    std::ofstream(presets.path() / name) << "{}";
    setlist.list.presets.push_back(presets.path() / name);
  }
  const auto entry = [&] { return std::to_string(setlist.current()); };
  // The rows run in order on one window, and each starts from the state the earlier ones left. V
  // leaves three beats, so + gives 4 and = gives 5, Shift+= keeps 5, then - gives 4 and 3 and the
  // keypad 2 and 1. Moving one of these rows changes the numbers expected after it.
  const Case cases[] = {
      {"P", [&] { Press('p'); }, [&] { return on_off(metronome.flags().running); },
       twice("on", "off")},
      {"S", [&] { Press('s'); }, [&] { return on_off(metronome.flags().audio_muted); },
       twice("on", "off")},
      {"Shift+W", [&] { Press('W', Qt::ShiftModifier); },
       [&] { return on_off(metronome.flags().wav_enabled); }, twice("off", "on")},
      {"w", [&] { Press('w'); },
       [&] { return on_off(window.audio_settings()->window() != nullptr); }, twice("on", "off")},
      {"M", [&] { Press('m'); },
       [&] { return on_off(window.midi_ui()->config_window().window() != nullptr); },
       twice("on", "off")},
      {"C", [&] { Press('c'); }, [&] { return std::to_string(window.current_theme_index); },
       twice("1", "2")},
      {"G", [&] { Press('g'); }, [&] { return on_off(ekg.ekg_window() != nullptr); },
       twice("on", "off")},
      {".", [&] { Press('.'); },
       [&] { return on_off(window.taktteller()->taktteller_window_open()); }, twice("on", "off")},
      {"H", [&] { Press('h'); }, [&] { return on_off(window.manual()->window() != nullptr); },
       twice("on", "off")},
      {"K", [&] { Press('k'); }, [&] { return on_off(window.keyboard()->is_open()); },
       twice("on", "off")},
      {"Q", [&] { Press('q'); }, [&] { return metronome.bassline().queue.get_mode(); },
       twice("one_shot", "off")},
      // The rhythm's shares are written a moment after its beat count.
      {"T",
       [&] { Press('t'); },
       [&] { return Settled([this] { return Beats(); }, "3: 42 35 23"); },
       {"3: 42 35 23"}},
      {"V",
       [&] { Press('v'); },
       [&] { return Settled([this] { return Beats(); }, "3: 23 43 34"); },
       {"3: 23 43 34"}},
      {"+",
       [&] { Press('+'); },
       [&] { return std::to_string(metronome.pattern().num_beats()); },
       {"4"}},
      {"=",
       [&] { Press('='); },
       [&] { return std::to_string(metronome.pattern().num_beats()); },
       {"5"}},
      {"Shift+=",
       [&] { Press(Qt::Key_Equal, Qt::ShiftModifier); },
       [&] { return std::to_string(metronome.pattern().num_beats()); },
       {"5"}},
      {"-", [&] { Press('-'); }, [&] { return std::to_string(metronome.pattern().num_beats()); },
       twice("4", "3")},
      {"keypad -", [&] { Press(Qt::Key_Minus, Qt::KeypadModifier); },
       [&] { return std::to_string(metronome.pattern().num_beats()); }, twice("2", "1")},
      {"- at one beat",
       [&] { Press('-'); },
       [&] { return std::to_string(metronome.pattern().num_beats()); },
       {"1"}},
      {"@", [&] { Press('@'); }, [&] { return std::to_string(new_instances); }, {"1"}},
      {"N", [&] { Press('n'); }, entry, twice("0", "1")},
      {"Shift+N", [&] { Press('N', Qt::ShiftModifier); }, entry, {"0"}},
  };
  for (const Case& c : cases) {
    for (const std::string& expected : c.after) {
      c.press();
      EXPECT_EQ(c.shown(), expected) << c.keys;
    }
    FocusMainWindow();  // a window that opened took the focus
  }
}

// The arrows change tempo and volumes within their ranges, and the readouts follow.
TEST_F(ShortcutsTest, ArrowsStepTempoAndVolumesWithinTheirRanges) {
  struct Case {
    double start;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    double value;
    const char* readout;
  };
  // The step is 1 alone, 5 with Shift and 10 with Ctrl. A fractional tempo lands on a whole
  // number: 40.7 goes to 41, not 41.7. The last two rows check the ends, 200 and 1.
  const Case tempo[] = {
      {40.7, Qt::Key_Right, Qt::NoModifier, 41, "41"},
      {40, Qt::Key_Right, Qt::ShiftModifier, 45, "45"},
      {40, Qt::Key_Left, Qt::ControlModifier, 30, "30"},
      {195, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 200, "200"},
      {1, Qt::Key_Left, Qt::NoModifier, 1, "1"},
  };
  for (const Case& c : tempo) {
    metronome.pattern().set_cpm(c.start);
    Press(c.key, c.modifiers);
    EXPECT_DOUBLE_EQ(metronome.pattern().cpm(), c.value) << c.start;
    EXPECT_EQ(window.cpm_readout->text().toStdString(), c.readout) << c.start;
  }
  // The plain arrow moves the main volume, the arrow with Shift the subdivision volume. The model
  // runs from 0.0 to 1.0 but the label from 1 to 127, so silence reads "1". The starts at 0.99 and
  // 0.01 check that a step does not pass either end.
  const Case volume[] = {
      {0.99, Qt::Key_Up, Qt::NoModifier, 1.0, "127"},
      {0.01, Qt::Key_Down, Qt::NoModifier, 0.0, "1"},
      {0.5, Qt::Key_Up, Qt::ShiftModifier, 0.52, "67"},
      {0.01, Qt::Key_Down, Qt::ShiftModifier, 0.0, "1"},
  };
  for (const Case& c : volume) {
    const bool sub = c.modifiers == Qt::ShiftModifier;
    BeatPattern& p = metronome.pattern();
    sub ? p.set_subdivision_volume(c.start) : p.set_master_volume(c.start);
    // The start value went straight into the model; this brings the window's controls into line
    // with it before the key is pressed.
    window.sync_controls_from_model();
    Press(c.key, c.modifiers);
    EXPECT_NEAR(sub ? p.subdivision_volume() : p.master_volume(), c.value, 1e-9) << c.start;
    EXPECT_EQ((sub ? window.subdiv_readout : window.main_readout)->text().toStdString(), c.readout)
        << c.start;
  }
  // The simple view's tempo follows the keys.
  window.simple_view_builder()->toggle_simple_view();
  metronome.pattern().set_cpm(60);
  Press(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(window.simple_view_builder()->simple_cpm_readout->text().toStdString(), "65");
}

// In a text field the field gets the key; only the keys that act there act as well.
TEST_F(ShortcutsTest, InATextFieldOnlyTheKeysThatActThereAct) {
  auto* field = new QLineEdit(window.sliders_frame);
  field->show();
  field->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), field);
  metronome.pattern().set_cpm(40);
  // The z has to stay last. It switches to the simple view, which hides sliders_frame and this
  // field with it, so a letter sent after it might not reach the field.
  for (const char key : {'p', 's', 't', '-', 'z'}) Press(key);
  QTest::qWait(10);  // the acting keys follow the field's own handling
  EXPECT_EQ(field->text(), "pst-z");
  EXPECT_FALSE(metronome.flags().running);
  EXPECT_FALSE(metronome.flags().audio_muted);
  EXPECT_EQ(metronome.pattern().num_beats(), 2) << "'-' typed and removed a beat; 't' no preset";
  EXPECT_TRUE(window.simple_view_builder()->active());
  Press(Qt::Key_Right);
  QTest::qWait(10);
  EXPECT_DOUBLE_EQ(metronome.pattern().cpm(), 41);
  delete field;
}

// While a modal dialog is up, no key reaches the shortcuts: a file name typed there stays a
// file name.
TEST_F(ShortcutsTest, NoKeyActsWhileAModalDialogIsUp) {
  QDialog dialog(&window);
  auto* name = new QLineEdit(&dialog);
  auto* ok = new QPushButton("OK", &dialog);
  auto* column = new QVBoxLayout(&dialog);
  column->addWidget(name);
  column->addWidget(ok);
  // Modal with show(), not exec(): the dialog blocks input to the main window, yet the call
  // returns and the test can go on sending keys.
  dialog.setModal(true);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  name->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
  const std::string beats = Beats();
  // The name holds t, k, - and @, which are all shortcuts in the main window.
  QTest::keyClicks(name, "take-2@x");
  ok->setFocus();  // off the field: the keys that skip text fields would act now
  for (const char key : {'p', 'g', 't', '-', '+', '@'}) Press(key);
  Press(Qt::Key_Right);
  QTest::qWait(10);
  EXPECT_EQ(name->text(), "take-2@x");
  // Had the keys sent to the button acted, t, - and + would have changed the pattern, g would have
  // opened the EKG, @ would have raised the counter and Right would have moved the tempo from 40
  // to 41.
  EXPECT_EQ(Beats(), beats);
  EXPECT_EQ(new_instances, 0);
  EXPECT_FALSE(metronome.flags().running);
  EXPECT_EQ(window.ekg_view()->ekg_window(), nullptr);
  EXPECT_DOUBLE_EQ(metronome.pattern().cpm(), 40);
  dialog.close();
  FocusMainWindow();
  Press('+');
  EXPECT_EQ(metronome.pattern().num_beats(), 4) << "keys act again once the dialog is gone";
}

// A held key repeats only the arrows' actions.
TEST_F(ShortcutsTest, AHeldKeyRepeatsOnlyTheArrows) {
  // One press and four repeats make five steps of 1, from 40 to 45. An arrow key produces no text,
  // hence the empty string.
  Hold(Qt::Key_Right, {}, 4);
  EXPECT_DOUBLE_EQ(metronome.pattern().cpm(), 45);
  // Five presses of which only the first acts: 3 beats become 4, where acting on each would give
  // 8.
  Hold(Qt::Key_Plus, "+", 4);
  EXPECT_EQ(metronome.pattern().num_beats(), 4);
  // Three repeats make four presses in all. The even number matters: if each one toggled, playback
  // would end up stopped and the check would notice.
  Hold(Qt::Key_P, "p", 3);
  EXPECT_TRUE(metronome.flags().running) << "started once, not started and stopped";
  Hold(Qt::Key_C, "c", 5);
  EXPECT_EQ(window.current_theme_index, 1);
}

// Ctrl+Q shares its letter with the queue key, so the test checks both that the window closes with
// the metronome shutting down and that the queue mode stays as it was.
TEST_F(ShortcutsTest, ControlQQuitsThroughTheWindowsShutdown) {
  QSignalSpy closed(&window, &MainWindow::closed);
  Press('q', Qt::ControlModifier);
  // The signal may come after the key press has returned, so this runs the event loop until it has
  // been counted or the macro's timeout ends.
  QTRY_COMPARE(closed.count(), 1);
  EXPECT_TRUE(metronome.shutting_down());
  EXPECT_NE(testing::log_text().find("Cmd+Q detected - starter cleanup..."), std::string::npos);
  EXPECT_EQ(metronome.bassline().queue.get_mode(), "off") << "not the queue key";
}

// The EKG goes full screen by the window system's command; Escape brings it back.
TEST_F(ShortcutsTest, EscapeLeavesTheEkgsFullScreen) {
  Press('g');
  QWidget* ekg = window.ekg_view()->ekg_window();
  ASSERT_NE(ekg, nullptr);
  // The window state is changed directly, with no key or method of the view, so the flag checked
  // next shows that the view follows the window's own state.
  ekg->showFullScreen();
  QApplication::processEvents();
  EXPECT_TRUE(window.ekg_view()->fullscreen);
  QTest::keyClick(ekg, Qt::Key_Escape);
  EXPECT_FALSE(window.ekg_view()->fullscreen);
  EXPECT_FALSE(ekg->isFullScreen());
  EXPECT_NE(window.ekg_view()->ekg_window(), nullptr) << "Escape does not close it";
}

// A switch relabels every window that is open, so no two languages show at once; the
// keyboard window closes and comes back in the new language.
TEST_F(ShortcutsTest, ALanguageSwitchRelabelsEveryOpenWindow) {
  window.taktteller()->open_taktteller();
  window.manual()->open();
  window.midi_ui()->toggle_midi_config_window();
  window.audio_settings()->open();
  window.keyboard()->open_midi_selector(0);
  QApplication::processEvents();
  // Collects titles and labels from four open windows, in the order of the two lists below. The
  // windows are fetched anew on each call, so one that the switch rebuilt would be read correctly
  // too.
  const auto texts = [&] {
    TaktTellerWindow* counter = window.taktteller()->window();
    QWidget* sound = window.audio_settings()->window();
    std::vector<std::string> shown{
        counter->windowTitle().toStdString(),
        counter->instruction->text().toStdString(),
        counter->reset_button->text().toStdString(),
        window.manual()->window()->windowTitle().toStdString(),
        window.manual()->text_area()->toPlainText().section('\n', 0, 0).toStdString(),
        window.midi_ui()->config_window().window()->windowTitle().toStdString(),
        sound->windowTitle().toStdString(),
        window.audio_settings()->use_individual->text().toStdString(),
    };
    return shown;
  };
  // The parentheses around the vector keep its commas from splitting the macro's arguments. A
  // wrong starting text ends the test here, before the switch can hide it.
  ASSERT_EQ(texts(), (std::vector<std::string>{
                         "Tapp takta", "Trykk SPACE for å tappe din gyng", "Nullstill",
                         "Manual / Hjelp", "MOVRA / Gandrel – Snøggtastar og funksjonar",
                         "MIDI Konfigurasjon", "Lyd / WAV-innstillinger", "Bruk individuelt"}));
  window.switch_language("en");
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "Tap Tempo", "Press SPACE to tap your tempo", "Reset", "Manual / Help",
                         "MOVRA / Gandrel – Shortcuts and Functions", "MIDI Configuration",
                         "Sound / WAV settings", "Use individual"}));
  // This window is not relabelled in place: the switch leaves it closed, and opening it again
  // gives it an English title.
  EXPECT_FALSE(window.keyboard()->is_open());
  window.keyboard()->open_midi_selector(0);
  EXPECT_EQ(window.keyboard()->window()->windowTitle().toStdString(),
            "Sequences / MIDI Note Selector");
  window.taktteller()->close_taktteller();
}

}  // namespace
}  // namespace movra
