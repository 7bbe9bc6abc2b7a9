#pragma once
// The piano keyboard window: one shared tool window with 88 keys, opened by a beat card's note
// button (which makes that beat the target) and toggled by the keys button and the K key. Its
// header holds a button per beat (the target beat is bordered) and the write and follow mode
// buttons; a click on a key gives the target beat that note (write mode), joins the held notes
// (follow mode) or, with Shift, gives every beat the note. Keys light as the beats' notes sound
// and as notes arrive from a MIDI keyboard. The loop pad panel fills its lower part.
//
// The owner is built once with the main window; the window itself is built on opening and
// destroyed on closing, and its timers, flashes and observers go with it. GUI thread only.

#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "movra/gui/keyboard/loop_pad_panel.hpp"
#include "movra/gui/widgets/tool_window.hpp"

class QLabel;
class QTimer;

namespace movra {

class BeatPattern;
class LanguageRefresher;
class MidiInputHandler;
class PianoKeys;
class SimpleBassline;
class ThemeManager;
class TickPath;

// The parts of the program the window works on; all outlive its owner.
struct KeyboardParts {
  BeatPattern& pattern;
  MidiInputHandler& input;  // the keyboard mode and the target beat live here
  SimpleBassline& riffs;
  TickPath& ticks;  // every tick heard, with the note that sounded
  // After the window wrote beat notes: the next tick plays them and the cards show them.
  std::function<void()> notes_changed;
  // Appends a slot to the riff queue (the first slot queued while stopped starts playing).
  std::function<void(int slot)> queue_slot;
};

class PianoKeyboardWindow {
 public:
  static constexpr int kFirstWidth = 1100;
  static constexpr int kFirstHeight = 420;
  static constexpr int kPadRefreshMs = 100;
  static constexpr int kControlRefreshMs = 200;

  // main_window: the window this one opens below and stays above.
  PianoKeyboardWindow(KeyboardParts parts, QWidget* main_window, ThemeManager& themes,
                      LanguageRefresher& language);
  // Only the window goes: the hub may be gone by now.
  ~PianoKeyboardWindow();
  PianoKeyboardWindow(const PianoKeyboardWindow&) = delete;
  PianoKeyboardWindow& operator=(const PianoKeyboardWindow&) = delete;

  // Opens the window (or raises it) with beat as the target.
  void open_midi_selector(int beat);
  // Closes the window when it is open, else opens it with beat 1 as the target.
  void toggle_midi_selector();
  void close();
  // A pad pressed by its digit key: as a click on it, also while the window is closed.
  void click_loop_pad(int slot);
  // Lights note's key, and beat's button when given, for the flash time of the tempo.
  void kbd_flash_note(int note, std::optional<int> beat);
  // Header, beat buttons, mode buttons and queue buttons brought up to date.
  void refresh_arm_ui();

  bool is_open() const { return !window_.isNull(); }
  ToolWindow* window() const { return window_.data(); }
  PianoKeys* keys() const { return keys_; }
  LoopPadPanel* panel() const { return panel_; }
  QLabel* header() const { return header_; }
  const std::vector<PanelButton*>& beat_buttons() const { return beat_buttons_; }
  PanelButton* write_button() const { return write_button_; }
  PanelButton* follow_button() const { return follow_button_; }
  LoopPads& pads() { return pads_; }

 private:
  void build();
  void rebuild_beat_buttons();
  void set_target(int beat);
  void key_clicked(int note, bool shift);
  void apply_theme(const ThemeRecord& theme);

  KeyboardParts parts_;
  QWidget* main_window_;
  ThemeManager& themes_;
  LanguageRefresher& language_;
  LoopPads pads_;
  QPointer<ToolWindow> window_;
  PianoKeys* keys_ = nullptr;
  LoopPadPanel* panel_ = nullptr;
  QLabel* header_ = nullptr;
  QWidget* beat_row_ = nullptr;
  std::vector<PanelButton*> beat_buttons_;
  PanelButton* write_button_ = nullptr;
  PanelButton* follow_button_ = nullptr;
  int tick_observer_ = -1;
  int note_observer_ = -1;
};

}  // namespace movra
