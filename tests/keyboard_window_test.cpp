// The piano keyboard window and its loop pads on the real main window (offscreen) with its hub:
// the target beat, clicks per keyboard mode, key flashes, pad colours by slot state, the digit
// keys, the queue line and the bar display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "movra/gui/cards/beat_card_builder.hpp"
#include "movra/gui/keyboard/piano_keyboard_window.hpp"
#include "movra/gui/keyboard/piano_keys.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/gui/widgets/square_add_button.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/themes.hpp"
#include "movra/rt/clock.hpp"

namespace movra {
namespace {

// Runs each test on a real main window joined to a real hub, with four beats numbered 0 to 3.
// Ticks, controller notes and riff slots are fed in through the hub, clicks and keys through the
// widgets, and the results are read back from both sides.
class KeyboardWindowTest : public ::testing::Test {
 protected:
  // The view is attached before the window shows. The beat count is set last, after the start-up
  // work has run, so the cards and beat buttons the tests look up are those for four beats.
  void SetUp() override {
    window.resize(MainWindow::kMinWidth, MainWindow::kMinHeight);
    window.attach(metronome);
    window.show();
    QTest::qWait(80);  // the first poll and the sample reload
    metronome.set_num_beats(4);
  }
  // A test may end with the transport running, as the queue test starts it by a pad press. The
  // flag and the engine are therefore stopped first and the view detached last, so that ticking
  // has ended before the hub loses its view.
  void TearDown() override {
    metronome.flags().running = false;
    metronome.transport_engine().stop();
    metronome.attach_view(nullptr);
  }

  PianoKeyboardWindow& keyboard() { return *window.keyboard(); }
  LoopPadPanel& panel() { return *keyboard().panel(); }
  SimpleBassline& riffs() { return metronome.bassline(); }
  // Looked up at every call, so an expected colour comes from the theme in use at that moment.
  const ThemeRecord& theme() { return color_themes()[window.current_theme_index]; }
  // Pointer and size are passed together because a string_view need not end in a null character.
  static QColor colour(std::string_view c) { return QColor(QString::fromUtf8(c.data(), c.size())); }

  // A click in the middle of note's key (its lower part for a white key, below the black ones).
  void ClickKey(int note, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    PianoKeys* keys = keyboard().keys();
    const PianoKey* key = keys->layout().key_of(note);
    // A fatal assertion leaves only this helper, not the test that called it: with an unknown note
    // the failure is recorded, no click is sent and the test goes on.
    ASSERT_NE(key, nullptr) << note;
    const int y = key->black ? (key->top + key->bottom) / 2 : key->bottom - 5;
    QTest::mouseClick(keys, Qt::LeftButton, modifiers, QPoint((key->left + key->right) / 2, y));
  }
  // A key as the user presses it: to the widget with the keyboard focus.
  void Press(Qt::Key key) {
    // No widget may hold the focus, in which case Qt returns null here and the main window gets
    // the key instead.
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target != nullptr ? target : &window, key);
  }
  // Events are handled until done() holds, 2 s at most (a loaded machine runs timers late).
  static bool WaitUntil(const std::function<bool()>& done) {
    // At most 100 waits of 20 ms. The condition is tested before each wait and once more on
    // return, so a change during the last wait still counts; done() must therefore bear being
    // called repeatedly.
    for (int i = 0; i < 100 && !done(); ++i) QTest::qWait(20);
    return done();
  }
  // Finds the card by its beat number, not by its place among the children, and searches afresh on
  // each call so that no pointer to an earlier card is kept. Gives null when no card has that
  // beat.
  BeatCard* Card(int beat) {
    for (BeatCard* card : window.slaglist_frame->findChildren<BeatCard*>()) {
      if (card->beat() == beat) return card;
    }
    return nullptr;
  }
  // Builds a complete riff for a slot, one inner list per bar. The target length is read from
  // record.bars after the move, since the parameter is then moved from: {{40, 41, 42, 43}, {44,
  // 45, 46, 47}} gives target_bars 2. Four beats match the pattern set in SetUp.
  static RiffRecord Riff(std::vector<std::vector<int>> bars) {
    RiffRecord record;
    record.bars = std::move(bars);
    record.target_bars = static_cast<int>(record.bars.size());
    record.settings.num_beats = 4;
    return record;
  }

  // The order of these three matters: the hub takes the dispatcher by reference and so is built
  // after it. Destruction runs the other way, so the hub goes first, while dispatcher and window
  // still exist.
  MainWindow window;
  QtDispatcher dispatcher;
  Metronome metronome{dispatcher};
};

// Beats count from 0 in the code and from 1 on screen: the button on Card(2) must give the header
// \"3\" and the red outline on beat_buttons()[2].
TEST_F(KeyboardWindowTest, NoteButtonTargetsItsBeatAndWriteModeWritesThere) {
  metronome.midi_input_handler().set_keyboard_mode("write");
  BeatCard* third = Card(2);
  ASSERT_NE(third, nullptr);
  QTest::mouseClick(third->note_button, Qt::LeftButton);
  ASSERT_TRUE(keyboard().is_open());
  QTest::qWait(20);
  EXPECT_EQ(keyboard().header()->text().trimmed().toStdString(), "Redigerer slag: 3");
  ASSERT_EQ(keyboard().beat_buttons().size(), 4u);
  EXPECT_EQ(keyboard().beat_buttons()[2]->shown_look().outline, QColor("#e04848"));
  EXPECT_EQ(keyboard().beat_buttons()[0]->shown_look().outline, QColor("#aaaaaa"));

  // The whole note list is compared, not just the target, so a note written to a wrong beat fails
  // the test as well.
  const std::vector<int> before = metronome.pattern().midi_notes();
  ClickKey(61);  // the black key between C4 and D4
  std::vector<int> expected = before;
  expected[2] = 61;
  EXPECT_EQ(metronome.pattern().midi_notes(), expected);
  EXPECT_EQ(Card(2)->note_label->text().toStdString(), "C#4");
  EXPECT_TRUE(keyboard().keys()->lit(61));

  // A controller's note goes to the same target, not to beat 1.
  const unsigned char note_on[] = {0x90, 62, 90};
  // The three bytes are a MIDI note-on for channel 1, note 62, velocity 90. Index 2 held 61 from
  // the click and must now hold 62, with the other beats untouched.
  metronome.midi_input_handler().process_midi_input_message("Keys In", note_on, perf_now());
  expected[2] = 62;
  EXPECT_EQ(metronome.pattern().midi_notes(), expected);
  EXPECT_TRUE(keyboard().keys()->lit(62));

  // A beat button moves the target; the ♩ of an open window only moves it too.
  QTest::mouseClick(keyboard().beat_buttons()[0], Qt::LeftButton);
  EXPECT_EQ(metronome.midi_input_handler().kbd_target_index, 0);
  QTest::mouseClick(Card(3)->note_button, Qt::LeftButton);
  EXPECT_EQ(metronome.midi_input_handler().kbd_target_index, 3);
  EXPECT_EQ(keyboard().header()->text().trimmed().toStdString(), "Redigerer slag: 4");
}

TEST_F(KeyboardWindowTest, ClicksActByModeAndTheModeButtonsSwitchIt) {
  keyboard().open_midi_selector(0);
  QTest::qWait(20);
  const std::vector<int> start = metronome.pattern().midi_notes();

  metronome.midi_input_handler().set_keyboard_mode("passive");
  ClickKey(48);
  // Shift is tried in passive mode too, because in write mode a Shift click fills every beat, as
  // checked further down.
  ClickKey(50, Qt::ShiftModifier);
  EXPECT_EQ(metronome.pattern().midi_notes(), start) << "passive: nothing changes";
  EXPECT_FALSE(keyboard().keys()->lit(48));

  QTest::mouseClick(keyboard().follow_button(), Qt::LeftButton);
  EXPECT_EQ(metronome.midi_input_handler().keyboard_mode(), "follow");
  const QColor gold = colour(theme().ekg_wave);
  EXPECT_EQ(keyboard().follow_button()->shown_look().fill, gold);
  EXPECT_NE(keyboard().write_button()->shown_look().fill, gold);
  // Three notes over four beats start again from the first: beats 0, 1 and 2 get 60, 64 and 67,
  // and beat 3 gets 60.
  for (int note : {60, 64, 67}) ClickKey(note);
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{60, 64, 67, 60}));
  EXPECT_EQ(metronome.midi_input_handler()._midi_input_count.load(), 0)
      << "clicks are not a controller's notes";

  QTest::mouseClick(keyboard().write_button(), Qt::LeftButton);
  EXPECT_EQ(metronome.midi_input_handler().keyboard_mode(), "write");
  // With Shift the note goes to all four beats instead of the target alone. The snapshot read by
  // the tick side must agree with the pattern, or the change would be seen but not heard.
  ClickKey(55, Qt::ShiftModifier);
  EXPECT_EQ(metronome.pattern().midi_notes(), (std::vector<int>{55, 55, 55, 55}));
  EXPECT_EQ(*metronome.rt()._note_snapshot.read(), (std::vector<int>{55, 55, 55, 55}))
      << "the next tick plays them";
  // Pressing the button of the mode already active switches back to passive.
  QTest::mouseClick(keyboard().write_button(), Qt::LeftButton);
  EXPECT_EQ(metronome.midi_input_handler().keyboard_mode(), "passive");
}

TEST_F(KeyboardWindowTest, TicksLightTheNoteThatSoundedForTheFlashTime) {
  metronome.pattern().set_cpm(200.0);  // keys light for 80 ms
  keyboard().open_midi_selector(0);
  QTest::qWait(20);
  // The tick carries beat, subdivision, time and note, both indexes from 0. {1, 0, ..., 70} is the
  // main tick of the second beat and lights key and beat button; {2, 1, ..., 72} is a subdivision
  // and lights no key.
  metronome.tick_path()._fire_tick_gui({1, 0, perf_now(), 70});
  EXPECT_TRUE(keyboard().keys()->lit(70));
  EXPECT_EQ(keyboard().beat_buttons()[1]->shown_look().fill, QColor("#e04848"));
  metronome.tick_path()._fire_tick_gui({2, 1, perf_now(), 72});
  EXPECT_FALSE(keyboard().keys()->lit(72)) << "subdivision ticks light nothing";
  EXPECT_TRUE(WaitUntil([&] { return !keyboard().keys()->lit(70); }));
  EXPECT_NE(keyboard().beat_buttons()[1]->shown_look().fill, QColor("#e04848"));

  // Closed, nothing is lit and nothing fails; reopened, it lights again.
  QTest::keyClick(keyboard().window(), Qt::Key_Escape);
  EXPECT_FALSE(keyboard().is_open());
  // Both sources of light, a tick and a controller's note, are sent while the window is closed,
  // since either can arrive at any time.
  metronome.tick_path()._fire_tick_gui({0, 0, perf_now(), 70});
  const unsigned char note_on[] = {0x90, 64, 90};
  metronome.midi_input_handler().process_midi_input_message("Keys In", note_on, perf_now());
  keyboard().toggle_midi_selector();
  ASSERT_TRUE(keyboard().is_open());
  QTest::qWait(20);
  metronome.tick_path()._fire_tick_gui({0, 0, perf_now(), 70});
  EXPECT_TRUE(keyboard().keys()->lit(70));
}

TEST_F(KeyboardWindowTest, PadColoursFollowTheSlotsAndClicksArmPlayAndDelete) {
  keyboard().open_midi_selector(0);
  QTest::qWait(20);
  // Reads the look anew on each call, so the same expression can follow a pad through its states.
  const auto fill = [&](int slot) { return panel().pad(slot)->shown_look().fill; };
  EXPECT_EQ(fill(0), colour(theme().bg));
  EXPECT_EQ(panel().pad(0)->shown_look().outline, colour(theme().pad_empty_border));

  QTest::mouseClick(panel().pad(0), Qt::LeftButton);  // empty: armed
  EXPECT_EQ(riffs().get_loop_pad_state(0), "armed");
  EXPECT_EQ(fill(0), colour(theme().pad_armed));
  // The pad's fill has already changed with the click; the text of the bar display is checked
  // after an explicit refresh, so the test need not wait for one.
  panel().refresh_pads();
  EXPECT_EQ(panel().bar_display()->text().toStdString(), "Ventar på input...");
  QTest::mouseClick(panel().pad(4), Qt::LeftButton);  // another empty pad: the arming ends
  EXPECT_EQ(riffs().get_loop_pad_state(0), "empty");
  EXPECT_EQ(fill(0), colour(theme().bg));

  // The riff is put straight into the model, without a click, so the panel must be refreshed
  // before it can show the slot. A filled slot that is not playing has the muted colours.
  ASSERT_TRUE(riffs().set_slot(2, Riff({{40, 41, 42, 43}, {44, 45, 46, 47}})));
  panel().refresh_pads();
  EXPECT_EQ(fill(2), colour(theme().pad_muted));
  EXPECT_EQ(panel().pad(2)->shown_look().text, colour(theme().pad_muted_fg));
  QTest::mouseClick(panel().pad(2), Qt::LeftButton);
  EXPECT_EQ(riffs().get_loop_pad_state(2), "playing");
  EXPECT_EQ(fill(2), colour(theme().pad_playing));
  panel().update_bassline_button();
  EXPECT_FALSE(panel().bar_count()->isEnabled()) << "no bar count while a riff plays";

  // Delete mode: a press on an empty pad only ends it; on the playing pad it stops and empties.
  QTest::mouseClick(panel().delete_single_button(), Qt::LeftButton);
  EXPECT_EQ(panel().delete_single_button()->shown_look().fill, colour(theme().delete_active));
  QTest::mouseClick(panel().pad(7), Qt::LeftButton);
  EXPECT_FALSE(keyboard().pads().delete_mode());
  EXPECT_TRUE(riffs().has_riff(2));
  QTest::mouseClick(panel().delete_single_button(), Qt::LeftButton);
  // Delete mode ended with the press on pad 7, so it had to be switched on again for this one.
  // Deleting the playing riff must also clear is_playing, or playback would refer to an emptied
  // slot.
  QTest::mouseClick(panel().pad(2), Qt::LeftButton);
  EXPECT_FALSE(riffs().has_riff(2));
  EXPECT_FALSE(riffs().is_playing);
  EXPECT_EQ(fill(2), QColor("#FF5252")) << "the pad flashes";
  EXPECT_NE(panel().delete_single_button()->shown_look().fill, colour(theme().delete_active));
  // The flash covers the slot's own colour for a while, so the background of an empty pad can only
  // be seen once it has ended.
  EXPECT_TRUE(WaitUntil([&] { return fill(2) == colour(theme().bg); })) << "the flash ends";
  panel().update_bassline_button();
  EXPECT_TRUE(panel().bar_count()->isEnabled());
}

TEST_F(KeyboardWindowTest, DigitsPressThePadsButNotWhileATextFieldHasTheFocus) {
  // The focus is put on a widget that takes no text, so the digit is free to act as a pad key. Key
  // 1 stands for slot 0, and a second press takes the arming back.
  window._square_add_canvas->setFocus();
  Press(Qt::Key_1);  // the window is closed: the pad is still pressed
  EXPECT_EQ(riffs().get_loop_pad_state(0), "armed");
  Press(Qt::Key_1);
  EXPECT_EQ(riffs().get_loop_pad_state(0), "empty");

  auto* field = new QLineEdit(window.sliders_frame);
  field->show();
  field->setFocus();
  QApplication::processEvents();
  // Press sends keys to whatever has the focus. Without this check the keys could miss the field,
  // and the pads would stay empty for the wrong reason.
  ASSERT_EQ(QApplication::focusWidget(), field);
  Press(Qt::Key_2);
  Press(Qt::Key_K);
  // Both characters must arrive in the field: it is not enough that the pad and the keyboard
  // window ignore them.
  EXPECT_EQ(field->text(), "2k");
  EXPECT_EQ(riffs().get_loop_pad_state(1), "empty");
  EXPECT_FALSE(keyboard().is_open());
  // Deleting the field also takes it out of its parent, so the frame will not delete it a second
  // time.
  delete field;

  window._square_add_canvas->setFocus();
  Press(Qt::Key_K);
  ASSERT_TRUE(keyboard().is_open());
  QTest::qWait(20);
  ASSERT_TRUE(riffs().set_slot(4, Riff({{50, 51, 52, 53}})));
  Press(Qt::Key_Delete);  // no binding: nothing happens
  QTest::mouseClick(panel().delete_single_button(), Qt::LeftButton);
  Press(Qt::Key_5);  // as a click: deletes in delete mode
  EXPECT_FALSE(riffs().has_riff(4));
  EXPECT_FALSE(keyboard().pads().delete_mode());
  Press(Qt::Key_K);
  QApplication::processEvents();
  EXPECT_FALSE(keyboard().is_open());
}

TEST_F(KeyboardWindowTest, QueuedPadsStartPlayingAndTheLineAndBarDisplayFollow) {
  keyboard().open_midi_selector(0);
  QTest::qWait(20);
  metronome.pattern().set_cpm(200.0);  // bars of 0.3 s
  ASSERT_TRUE(riffs().set_slot(0, Riff({{40, 41, 42, 43}, {44, 45, 46, 47}})));
  ASSERT_TRUE(riffs().set_slot(2, Riff({{50, 51, 52, 53}, {54, 55, 56, 57}})));
  // With a queue mode on, a pad press queues a filled slot. An empty pad then does nothing, while
  // the same press with the queue off would arm it.
  QTest::mouseClick(panel().loop_button(), Qt::LeftButton);
  EXPECT_EQ(riffs().queue.get_mode(), "loop");
  EXPECT_EQ(panel().loop_button()->shown_look().fill, colour(theme().queue_loop));
  QTest::mouseClick(panel().pad(4), Qt::LeftButton);  // empty: neither arms nor queues
  EXPECT_EQ(riffs().get_loop_pad_state(4), "empty");
  QTest::mouseClick(panel().pad(0), Qt::LeftButton);
  QTest::mouseClick(panel().pad(2), Qt::LeftButton);
  EXPECT_TRUE(metronome.flags().running) << "the first slot queued while stopped starts the transport";

  std::set<std::string> bars_seen;
  std::set<std::string> lines_seen;
  bool next_pad_blinked = false;  // the queued pad blinks while the other one plays
  // 60 samples 50 ms apart cover about 3 s. A bar lasts 60 / 200 = 0.3 s and each riff 0.6 s, so
  // one round of both takes 1.2 s and every bar is sampled several times.
  for (int i = 0; i < 60; ++i) {
    QTest::qWait(50);
    const auto playing = [&](int slot) { return riffs().get_loop_pad_state(slot) == "playing"; };
    // The pad to watch is the one not playing. While neither plays it is -1, and the test on next
    // keeps that from being used as a pad index.
    const int next = playing(0) ? 2 : playing(2) ? 0 : -1;
    // A blinking pad is lit in only some of the samples, so one hit is enough and is remembered.
    next_pad_blinked = next_pad_blinked || (next >= 0 && panel().pad(next)->shown_look().fill ==
                                                             colour(theme().pad_armed));
    bars_seen.insert(panel().bar_display()->text().toStdString());
    std::string line;
    for (const auto& [text, c] : panel().queue_line()->parts()) {
      // The blue part marks the slot being played and is put in angle brackets, so colour and text
      // are compared as one string: with slot 0 playing, the line reads \"LOOP: [<1>→3] ↺\".
      line += (c == QColor("#42A5F5") ? "<" + text.toStdString() + ">" : text.toStdString());
    }
    lines_seen.insert(line);
  }
  EXPECT_TRUE(next_pad_blinked);
  EXPECT_TRUE(bars_seen.contains("Takt 1/2")) << *bars_seen.begin();
  EXPECT_TRUE(bars_seen.contains("Takt 2/2"));
  EXPECT_TRUE(lines_seen.contains("LOOP: [<1>→3] ↺")) << *lines_seen.begin();
  EXPECT_TRUE(lines_seen.contains("LOOP: [1→<3>] ↺"));
  EXPECT_EQ(panel().bar_display()->palette().color(QPalette::WindowText), QColor("#00FF00"));

  QTest::mouseClick(panel().clear_queue_button(), Qt::LeftButton);
  EXPECT_EQ(riffs().queue.get_mode(), "loop") << "✕ keeps the mode";
  QTest::mouseClick(panel().loop_button(), Qt::LeftButton);
  EXPECT_EQ(riffs().queue.get_mode(), "off");
  panel().refresh_pads();
  // Fatal, because the next line reads the first part and must not index an empty list.
  ASSERT_EQ(panel().queue_line()->parts().size(), 1u);
  EXPECT_EQ(panel().queue_line()->parts()[0].first.toStdString(), "KØ: AV");
}

TEST_F(KeyboardWindowTest, TheWindowClosesWithTheMainWindow) {
  keyboard().open_midi_selector(1);
  QTest::qWait(20);
  // A QPointer turns null when its widget is destroyed, so the check after closing holds whether
  // the keyboard window was deleted or only hidden; a plain pointer could dangle.
  QPointer<QWidget> shown = keyboard().window();
  ASSERT_TRUE(shown && shown->isVisible());
  EXPECT_EQ(shown->windowTitle().toStdString(), "Sekvenser / MIDI-toneveljar");
  window.close();
  QTest::qWait(50);
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(shown.isNull() || !shown->isVisible());
  EXPECT_FALSE(keyboard().is_open());
}

}  // namespace
}  // namespace movra
