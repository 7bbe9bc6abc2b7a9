/*
 * Turns key presses anywhere in the application into actions on the metronome and its windows.
 * setup_bindings fills a table of named shortcuts and installs the handler as an event filter on
 * the application; eventFilter then runs the first entry whose test matches the key, and trigger
 * runs an entry by its name without a key. Volume and tempo keys write to the beat pattern and
 * then refresh the controls from it, so the model stays the one source of the values. Actions run
 * through run_guarded, so their exceptions do not reach Qt's event loop.
 */
#include "movra/gui/main/input_handler.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>

#include "movra/gui/bar_counter/taktteller_host.hpp"
#include "movra/gui/keyboard/piano_keyboard_window.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/new_instance.hpp"
#include "movra/gui/main/simple_view_builder.hpp"
#include "movra/gui/pictures/ekg_view.hpp"
#include "movra/gui/practice/practice_window.hpp"
#include "movra/gui/setlist/setlist_window.hpp"
#include "movra/gui/settings/audio_settings_window.hpp"
#include "movra/gui/settings/midi_ui_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/hub/play_together.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/hub/settings_service.hpp"
#include "movra/model/presets/preset_manager.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "InputHandler";
// On the scale from 0 to 1, so fifty steps cover the full range.
constexpr double kVolumeStep = 0.02;

bool shifted(const QKeyEvent& e) {
  return (e.modifiers() & Qt::ShiftModifier) != 0;
}

bool control(const QKeyEvent& e) {
  // On macOS Qt reports the Command key as ControlModifier, so the Ctrl shortcuts are Command
  // shortcuts there.
  return (e.modifiers() & Qt::ControlModifier) != 0;
}

// A key with any modifiers.
std::function<bool(const QKeyEvent&)> key(int k) {
  return [k](const QKeyEvent& e) { return e.key() == k; };
}

// A key with Shift held or not.
std::function<bool(const QKeyEvent&)> key(int k, bool shift) {
  return [k, shift](const QKeyEvent& e) { return e.key() == k && shifted(e) == shift; };
}

// The typed character, or the key's when the character is lost to a modifier (Control+W).
bool upper_w(const QKeyEvent& e) {
  // The text decides before Shift does, so Caps Lock counts: with it on, a plain W key types "W"
  // and is taken as upper case.
  if (e.text() == "W") return true;
  if (e.text() == "w") return false;
  return shifted(e);
}

// A shortcut's failure leaves the program as the failing operation left it.
void run_guarded(const std::function<void()>& action) {
  // Qt does not support exceptions passing through its event delivery, so none may leave an
  // action. Nothing is logged here; an action that wants a trace of its failure has to catch it
  // itself.
  try {
    action();
  } catch (...) {
  }
}

}  // namespace

// The window is the QObject parent and so deletes the handler; the actions can therefore hold
// plain references to it.
InputHandler::InputHandler(Metronome& metronome, MainWindow& window)
    : QObject(&window), metronome_(metronome), window_(window) {}

InputHandler::~InputHandler() {
  // The application object may already be gone when the window is destroyed.
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

// Builds the whole table, then installs the filter. Order counts where two tests could accept the
// same key, since eventFilter stops at the first match. The actions look up their windows when
// they run, not here, and do nothing if one is absent.
void InputHandler::setup_bindings() {
  Metronome& m = metronome_;
  MainWindow& w = window_;
  // Whether a shortcut also runs while the user types in a text field. Plain letters mostly skip,
  // so that typing a "p" in a field does not start the metronome.
  constexpr bool kActs = true;
  constexpr bool kSkips = false;
  const auto action = [](std::string name, std::string keys, bool acts,
                         std::function<bool(const QKeyEvent&)> matches, std::function<void()> run,
                         bool repeats = false) {
    // The repeat flag is the helper's last parameter so that it can default to false, but it is
    // passed on before the test and the action.
    return ShortcutAction{std::move(name), std::move(keys),    acts,
                          repeats,         std::move(matches), std::move(run)};
  };
  actions_ = {
      action("toggle_simple_view", "Z", kActs, key(Qt::Key_Z),
             [&w] {
               if (SimpleViewBuilder* simple = w.simple_view_builder())
                 simple->toggle_simple_view();
             }),
      action("toggle_metronome", "P", kSkips, key(Qt::Key_P, false),
             [&m] { m.toggle_metronome(); }),
      action("toggle_sync_all", "Shift+P", kSkips, key(Qt::Key_P, true),
             [&m] { m.together().toggle_sync_all(); }),
      action("toggle_midi_config_window", "M", kSkips, key(Qt::Key_M),
             [&w] {
               // Caught here to get a log entry, because run_guarded would swallow the exception
               // without one.
               try {
                 if (MidiUiManager* midi = w.midi_ui()) midi->toggle_midi_config_window();
               } catch (const std::exception& e) {
                 log_error(kComponent, "Error toggling MIDI config", &e);
               }
             }),
      action("toggle_audio_mute", "S", kSkips, key(Qt::Key_S, false),
             [&m] { m.toggle_audio_mute(); }),
      action("toggle_mute_all", "Shift+S", kSkips, key(Qt::Key_S, true),
             [&m] { m.together().toggle_mute_all(); }),
      action(
          "toggle_audio_panel", "w", kActs,
          [](const QKeyEvent& e) { return e.key() == Qt::Key_W && !upper_w(e); },
          [&w] {
            if (AudioSettingsWindow* panel = w.audio_settings()) panel->toggle();
          }),
      action(
          "toggle_wav_enabled", "W", kActs,
          [](const QKeyEvent& e) { return e.key() == Qt::Key_W && upper_w(e); },
          [&m] { m.settings().toggle_wav_enabled(); }),
      action("toggle_practice_window", "O", kSkips, key(Qt::Key_O),
             [&w] {
               if (PracticeWindow* practice = w.practice_window()) practice->toggle();
             }),
      action("toggle_midi_selector", "K", kSkips, key(Qt::Key_K),
             [&w] {
               if (PianoKeyboardWindow* keyboard = w.keyboard()) keyboard->toggle_midi_selector();
             }),
      action("toggle_color_theme", "C", kSkips, key(Qt::Key_C),
             [&w] {
               if (ThemeManager* themes = w.theme_manager()) themes->toggle_color_theme();
             }),
      action("toggle_ekg_window", "G", kSkips, key(Qt::Key_G),
             [&w] {
               EkgView* ekg = w.ekg_view();
               if (ekg == nullptr) return;
               // The existence of the window is the toggle's state; no separate flag is kept.
               if (ekg->ekg_window() != nullptr) {
                 ekg->close_window();
               } else {
                 ekg->open_window();
               }
             }),
      action(
          "start_new_instance", "@", kActs, [](const QKeyEvent& e) { return e.text() == "@"; },
          [&m, &w] {
            // Passes on whether the simple view is active; a missing builder counts as inactive.
            const SimpleViewBuilder* simple = w.simple_view_builder();
            start_new_instance(w, m, simple != nullptr && simple->active());
          }),
      action(
          "toggle_taktteller", ".", kSkips,
          [](const QKeyEvent& e) { return e.key() == Qt::Key_Period && !shifted(e); },
          [&w] {
            if (TaktTellerHost* counter = w.taktteller()) counter->toggle_taktteller();
          }),
      action("toggle_manual", "H", kSkips, key(Qt::Key_H), [&w] { w.toggle_manual(); }),
      action("setlist_next", "N", kSkips, key(Qt::Key_N, false),
             [&w] {
               if (SetlistWindow* setlist = w.setlist_window()) setlist->step(1);
             }),
      action("setlist_previous", "Shift+N", kSkips, key(Qt::Key_N, true),
             [&w] {
               if (SetlistWindow* setlist = w.setlist_window()) setlist->step(-1);
             }),
      action("set_telespringar", "T", kSkips, key(Qt::Key_T),
             [&m] { m.preset_manager().set_telespringar(); }),
      action("set_valdresspringar", "V", kSkips, key(Qt::Key_V),
             [&m] { m.preset_manager().set_valdresspringar(); }),
      action(
          "quit", "Ctrl+Q", kActs,
          [](const QKeyEvent& e) { return e.key() == Qt::Key_Q && control(e); },
          [&w] {
            log_info(kComponent, "Cmd+Q detected - starter cleanup...");
            w.close();  // the window's close runs the hub's shutdown
          }),
      // The queue on (one-shot) or off, as the manual's queue section says.
      action("toggle_queue", "Q", kSkips, key(Qt::Key_Q),
             [&m] {
               SimpleBassline& riffs = m.bassline();
               // An active queue is switched off whatever its mode, and an inactive one starts as
               // one-shot.
               riffs._queue_set_mode(riffs.queue.is_active() ? QueueManager::MODE_OFF
                                                             : QueueManager::MODE_ONE_SHOT);
             }),
      action(
          "master_volume_up", "Up", kActs, key(Qt::Key_Up, false),
          [this] { change_volume(false, kVolumeStep); }, true),
      action(
          "master_volume_down", "Down", kActs, key(Qt::Key_Down, false),
          [this] { change_volume(false, -kVolumeStep); }, true),
      action(
          "subdivision_volume_up", "Shift+Up", kActs, key(Qt::Key_Up, true),
          [this] { change_volume(true, kVolumeStep); }, true),
      action(
          "subdivision_volume_down", "Shift+Down", kActs, key(Qt::Key_Down, true),
          [this] { change_volume(true, -kVolumeStep); }, true),
  };
  // Tempo: 10 with Control (which wins over Shift), else 5 with Shift, else 1.
  for (const auto& [k, direction, sign] :
       {std::tuple{Qt::Key_Right, "up", 1}, std::tuple{Qt::Key_Left, "down", -1}}) {
    // The two loops produce six entries, from tempo_up_1 on "Right" to tempo_down_10 on
    // "Ctrl+Left"; the sign turns the step of 10 into -10 for the left arrow.
    const std::string arrow = sign > 0 ? "Right" : "Left";
    for (const auto& [modifier, step, wants_control, wants_shift] :
         {std::tuple{"", 1, false, false}, std::tuple{"Shift+", 5, false, true},
          std::tuple{"Ctrl+", 10, true, false}}) {
      actions_.push_back(action(
          std::string("tempo_") + direction + "_" + std::to_string(step), modifier + arrow, kActs,
          [k, wants_control, wants_shift](const QKeyEvent& e) {
            // Shift is ignored once Control is wanted, so Ctrl+Shift+Right matches the step of 10
            // and nothing else: the entries for 1 and 5 require Control to be up. Each arrow press
            // thus fits exactly one of the three steps.
            return e.key() == k && control(e) == wants_control &&
                   (wants_control || shifted(e) == wants_shift);
          },
          [this, step = sign * step] { change_tempo(step); }, true));
    }
  }
  actions_.push_back(action(
      "add_slag", "+", kActs,
      [](const QKeyEvent& e) {
        // Plus shares its key with "=" on many keyboards, so the unshifted key counts as plus too;
        // the text test covers layouts that report another key code.
        return e.key() == Qt::Key_Plus || e.text() == "+" ||
               (e.key() == Qt::Key_Equal && !shifted(e));
      },
      [&m] { m.add_slag(); }));
  actions_.push_back(action(
      "remove_slag", "-", kActs,
      [](const QKeyEvent& e) { return e.key() == Qt::Key_Minus || e.text() == "-"; },
      [&m] {
        // Beats are counted from 0, so with four beats the last one, 3, is removed. A single
        // remaining beat is kept.
        const int beats = m.pattern().num_beats();
        if (beats > 1) m.remove_slag(beats - 1);
      }));
  // The digits press the loop pads (0 does nothing).
  for (int digit = 1; digit <= 9; ++digit) {
    // Qt's digit key codes are consecutive, so Key_0 + digit is the right key for 1 to 9. Pads are
    // counted from 0: key 1 presses pad 0 and key 9 pad 8.
    actions_.push_back(action("loop_pad_" + std::to_string(digit), std::to_string(digit), kSkips,
                              key(Qt::Key_0 + digit), [&w, digit] {
                                if (PianoKeyboardWindow* keyboard = w.keyboard()) {
                                  keyboard->click_loop_pad(digit - 1);
                                }
                              }));
  }
  // Installed on the application, the filter sees the events of its dialogs and other windows too,
  // not just those of the main window.
  qApp->installEventFilter(this);
}

// Skips the key test and the modal and text field checks of eventFilter. True means that the name
// was found, not that the action succeeded, since run_guarded hides a failure.
bool InputHandler::trigger(std::string_view name) const {
  const auto found = std::find_if(actions_.begin(), actions_.end(),
                                  [name](const ShortcutAction& a) { return a.name == name; });
  if (found == actions_.end()) return false;
  run_guarded(found->run);
  return true;
}

void InputHandler::change_volume(bool subdivision, double step) {
  BeatPattern& pattern = metronome_.pattern();
  const double now = subdivision ? pattern.subdivision_volume() : pattern.master_volume();
  // The clamp makes the last step shorter: 0.99 plus 0.02 ends at 1.0, and 0.01 minus 0.02 at 0.0.
  const double next = std::clamp(now + step, 0.0, 1.0);
  if (subdivision) {
    pattern.set_subdivision_volume(next);
  } else {
    pattern.set_master_volume(next);
  }
  // The new volume is already stored at this point, so a failing refresh costs only the display
  // and is merely logged.
  try {
    window_.sync_controls_from_model();
    if (SimpleViewBuilder* simple = window_.simple_view_builder()) simple->show_model_values();
  } catch (const std::exception& e) {
    log_debug(kComponent, subdivision ? "Error in subdiv update" : "Error in main volume update",
              {{"error", e.what()}});
  }
}

void InputHandler::change_tempo(int step) {
  BeatPattern& pattern = metronome_.pattern();
  // The fraction is dropped before the step is added, so the result is a whole number: 92.7 goes
  // to 93 with +1 and to 91 with -1.
  const int now = static_cast<int>(std::trunc(pattern.cpm()));
  // Held within 1 to 200: 198 plus 5 gives 200, and 3 minus 10 gives 1.
  pattern.set_cpm(std::clamp(now + step, 1, 200));
  window_.sync_controls_from_model();
  if (SimpleViewBuilder* simple = window_.simple_view_builder()) simple->show_model_values();
}

// True when the focus widget accepts typing. Read-only fields do not count, so every shortcut
// works while one of them has the focus. Null gives false, because each cast of it yields null.
bool InputHandler::_is_text_widget(const QWidget* widget) {
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  // Spin boxes and editable combo boxes are tested themselves because their inner line edit passes
  // the focus on to them.
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
  return false;
}

// Returning true consumes the key; false lets it travel on to the watched object. Outside a text
// field a matching key is consumed, inside one it is left to the field.
bool InputHandler::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  // A modal dialog (a file dialog, a message box) has every key for itself.
  if (QApplication::activeModalWidget() != nullptr) return false;
  // A key event travels from the focus widget up to its window; act on its first stop only.
  auto* widget = qobject_cast<QWidget*>(watched);
  QWidget* focus = QApplication::focusWidget();
  // With no focus widget the window itself is the first stop. Objects that are not widgets, such
  // as the QWindow behind a top-level widget, are passed over so that one press does not run the
  // action twice.
  if (widget == nullptr || (focus != nullptr ? widget != focus : !widget->isWindow())) {
    return false;
  }
  const auto& pressed = *static_cast<QKeyEvent*>(event);
  const bool in_text_field = _is_text_widget(focus);
  for (const ShortcutAction& shortcut : actions_) {
    if (!shortcut.matches(pressed)) continue;
    // Holding P toggles the metronome once, while holding Up keeps raising the volume, as its
    // entry allows repeats.
    const bool acts = !pressed.isAutoRepeat() || shortcut.repeats;
    if (!in_text_field) {
      if (acts) run_guarded(shortcut.run);
      return true;  // held down, the key does nothing more
    }
    if (acts && shortcut.acts_in_text_field) {
      // The field takes the key first; the shortcut follows.
      QTimer::singleShot(0, this, [run = shortcut.run] { run_guarded(run); });
    }
    // The first match ends the search even when the shortcut is not meant for text fields; the key
    // then only types.
    return false;
  }
  return false;
}

}  // namespace movra
