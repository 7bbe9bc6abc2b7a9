/*
 * Runs a window with piano keys, beat buttons, mode buttons and the loop pads, and ties it to the
 * note input and the beat pattern. A click on a key goes to the input handler like a MIDI note, or
 * with Shift straight into the pattern; notes and ticks come back through two observers that light
 * keys and beat buttons. Two timers redraw state that can change outside the window. close()
 * clears the window pointer and the widget pointers, and the drawing methods return early without
 * a window, while the loop pads belong to this object and work without one.
 */
#include "movra/gui/keyboard/piano_keyboard_window.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

#include "movra/gui/keyboard/piano_keys.hpp"
#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/hub/tick_path.hpp"
#include "movra/midi/midi_input_handler.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/model/language.hpp"
#include "movra/picture/piano_layout.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "PianoKeyboard";
constexpr const char* kMousePort = "Mouse Click";
constexpr const char* kGold = "#d2933f";
constexpr const char* kNeutral = "#aaaaaa";
constexpr const char* kTarget = "#e04848";
constexpr int kMouseVelocity = 100;

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

QColor colour(std::string_view theme_value, const char* fallback) {
  return QColor(theme_colour(theme_value, fallback));
}

// A button as wide as `chars` digits of the default font at size 9.
QSize text_button_size(int chars) {
  // With digits 7 px wide and a line height of 16, six characters give 6 * 7 + 12 = 54 by 26.
  const QFontMetrics metrics(default_font(9));
  return {metrics.horizontalAdvance('0') * chars + 12, metrics.height() + 10};
}

}  // namespace

// pads_ is built from parts_, so parts_ must be declared before it in the class: members are
// initialised in the order of declaration, not of this list.
PianoKeyboardWindow::PianoKeyboardWindow(KeyboardParts parts, QWidget* main_window,
                                         ThemeManager& themes, LanguageRefresher& language)
    : parts_(std::move(parts)),
      main_window_(main_window),
      themes_(themes),
      language_(language),
      pads_(parts_.riffs, parts_.queue_slot) {}

PianoKeyboardWindow::~PianoKeyboardWindow() {
  delete window_.data();
}

void PianoKeyboardWindow::toggle_midi_selector() {
  try {
    if (is_open()) {
      close();
    } else {
      open_midi_selector(0);
    }
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Error in toggle_midi_selector: ") + e.what());
    delete window_.data();
    window_ = nullptr;
  }
}

void PianoKeyboardWindow::open_midi_selector(int beat) {
  if (!is_open()) build();
  set_target(beat);
  // Raising alone would not bring back a minimised window, so it is restored first.
  if (window_->isMinimized()) window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

void PianoKeyboardWindow::close() {
  if (!window_) return;
  // The observers go first, so no tick or note is sent to a window being taken down.
  parts_.ticks.remove_tick_observer(tick_observer_);
  parts_.input.note_observers.remove(note_observer_);
  ToolWindow* window = window_;
  // Cleared before hide(), so a call that arrives from here on finds no window.
  window_ = nullptr;
  keys_ = nullptr;
  panel_ = nullptr;
  header_ = nullptr;
  beat_row_ = nullptr;
  beat_buttons_.clear();
  write_button_ = nullptr;
  follow_button_ = nullptr;
  window->hide();
  // Deleted later and not at once, because close() also runs as the window's own close callback,
  // and the window must outlive that call.
  window->deleteLater();
}

void PianoKeyboardWindow::build() {
  auto* window = new ToolWindow([this] { close(); }, main_window_);
  // Set at once, since apply_theme() and refresh_arm_ui(), both used further down, do nothing
  // while it is null.
  window_ = window;
  language_.add_window_title(window, "keyboard_window_title");
  window->setMinimumSize(1000, 360);
  window->setMaximumSize(1600, 480);
  window->resize(kFirstWidth, kFirstHeight);
  const QRect main = main_window_->frameGeometry();
  // bottom() is the last row inside the frame, so the 1 steps below it and the 5 is the gap: a
  // frame at top 100 and 600 high ends at row 699, and this window starts at 705.
  window->move(main.left(), main.bottom() + 1 + 5);

  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header_row = new QHBoxLayout;
  header_row->setContentsMargins(6, 6, 6, 0);
  header_ = new QLabel(window);
  header_->setFont(palatino(12));
  header_row->addWidget(header_);
  header_row->addStretch(1);
  beat_row_ = new QWidget(window);
  auto* beats = new QHBoxLayout(beat_row_);
  beats->setContentsMargins(0, 0, 0, 0);
  beats->setSpacing(2);
  header_row->addWidget(beat_row_);
  header_row->addSpacing(8);
  write_button_ = new PanelButton(QString(), default_font(9), text_button_size(6), window);
  follow_button_ = new PanelButton(QString(), default_font(9), text_button_size(6), window);
  language_.add(write_button_, [b = write_button_] { b->set_text(qs(t("write_mode"))); });
  language_.add(follow_button_, [b = follow_button_] { b->set_text(qs(t("follow_mode"))); });
  write_button_->on_click = [this] {
    parts_.input.on_skriv_clicked();
    refresh_arm_ui();
  };
  follow_button_->on_click = [this] {
    parts_.input.on_folg_clicked();
    refresh_arm_ui();
  };
  header_row->addWidget(write_button_);
  header_row->addWidget(follow_button_);
  column->addLayout(header_row);

  // The keys take the window's width: they shrink with it and are never cut off.
  auto* keys_frame = new QVBoxLayout;
  keys_frame->setContentsMargins(20, 12, 20, 12);
  keys_ = new PianoKeys(window);
  keys_->on_key_click = [this](int note, bool shift) { key_clicked(note, shift); };
  keys_frame->addWidget(keys_);
  column->addLayout(keys_frame, 1);

  const ThemeRecord& theme = themes_.get_current_theme();
  panel_ = new LoopPadPanel(pads_, language_, theme, window);
  column->addWidget(panel_);

  // Both timers are children of the window and end with it. The tests of panel_ cover the time
  // between close() and the deferred deletion.
  auto* pad_timer = new QTimer(window);
  QObject::connect(pad_timer, &QTimer::timeout, window, [this] {
    if (panel_) panel_->refresh_pads();
  });
  pad_timer->start(kPadRefreshMs);
  auto* control_timer = new QTimer(window);
  QObject::connect(control_timer, &QTimer::timeout, window, [this] {
    if (!panel_) return;
    panel_->update_bassline_button();
    refresh_arm_ui();
  });
  control_timer->start(kControlRefreshMs);

  const QPointer<ToolWindow> alive(window);
  tick_observer_ = parts_.ticks.add_tick_observer([this, alive](const TickPath::VisualTick& tick) {
    // Only the first tick of a beat lights its key; the subdivisions after it are skipped.
    if (alive && tick.sub == 0) kbd_flash_note(tick.note, tick.beat);
  });
  note_observer_ =
      parts_.input.note_observers.add([this, alive](int note, std::optional<int> beat) {
        if (alive) kbd_flash_note(note, beat);
      });
  themes_.add_hook(ThemeStep::Keyboard, window,
                   [this](const ThemeRecord& theme) { apply_theme(theme); });

  language_.add(header_, [this] { refresh_arm_ui(); });  // also the first look
  apply_theme(theme);
  window->show();
  // The place below the main window can lie beyond the edge of the screen, so the window is moved
  // back if needed.
  keep_on_screen(window);
}

void PianoKeyboardWindow::apply_theme(const ThemeRecord& theme) {
  if (!window_) return;
  const QString bg = theme_colour(theme.bg, "#23000e");
  const QString fg = theme_colour(theme.fg, "#d8b586");
  window_->recolour(theme, bg, fg);
  keys_->setAutoFillBackground(true);
  set_colours(keys_, {{QPalette::Window, bg}});
  panel_->set_theme(theme);
  refresh_arm_ui();
}

void PianoKeyboardWindow::set_target(int beat) {
  parts_.input.kbd_target_index = beat;
  refresh_arm_ui();
}

void PianoKeyboardWindow::rebuild_beat_buttons() {
  const int beats = parts_.pattern.num_beats();
  // This runs with each refresh, so an equal count must return here: new buttons would lose a
  // running flash and their hover state.
  if (static_cast<int>(beat_buttons_.size()) == beats) return;
  for (PanelButton* button : beat_buttons_) delete button;
  beat_buttons_.clear();
  for (int beat = 0; beat < beats; ++beat) {
    auto* button =
        new PanelButton(QString::number(beat + 1), default_font(9), text_button_size(2), beat_row_);
    button->on_click = [this, beat] { set_target(beat); };
    beat_row_->layout()->addWidget(button);
    beat_buttons_.push_back(button);
  }
}

void PianoKeyboardWindow::refresh_arm_ui() {
  if (!window_) return;
  try {
    const ThemeRecord& theme = themes_.get_current_theme();
    const QColor bg = colour(theme.bg, "#23000e");
    const QColor fg = colour(theme.fg, "#d8b586");
    const QColor gold = colour(theme.ekg_wave, kGold);
    const int target = parts_.input.kbd_target_index;
    // Beats count from 0 inside and from 1 on screen: target 0 is shown as 1.
    header_->setText(qs("  " + t("editing_beat") + " " + std::to_string(target + 1) + "  "));
    rebuild_beat_buttons();
    for (std::size_t i = 0; i < beat_buttons_.size(); ++i) {
      const bool is_target = static_cast<int>(i) == target;
      // Only the outline marks the target beat, 2 px instead of 1 and in its own colour, and the
      // hover look repeats it, so the mark stays visible under the pointer.
      const ButtonLook look{bg, QColor(is_target ? kTarget : kNeutral), fg, is_target ? 2 : 1};
      beat_buttons_[i]->set_look(look);
      beat_buttons_[i]->set_hover_look(ButtonLook{gold, look.outline, fg, look.outline_width});
    }
    const std::string& mode = parts_.input.keyboard_mode();
    const auto show_mode = [&](PanelButton* button, bool active) {
      const ButtonLook inactive{bg, QColor(kNeutral), fg, 1};
      button->set_look(active ? ButtonLook{gold, gold, bg, 2} : inactive);
      button->set_hover_look(active ? std::nullopt
                                    : std::optional(ButtonLook{gold, QColor(kNeutral), fg, 1}));
    };
    show_mode(write_button_, mode == "write");
    show_mode(follow_button_, mode == "follow");
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Error in _refresh_kbd_arm_ui: ") + e.what());
  }
  // In a block of its own, so a failure above does not keep the queue buttons from being updated.
  try {
    panel_->refresh_buttons();
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Error updating queue buttons: ") + e.what());
  }
}

void PianoKeyboardWindow::key_clicked(int note, bool shift) {
  const std::string mode = parts_.input.keyboard_mode();
  // Comes before the Shift case, so passive mode ignores that one too.
  if (mode == "passive") return;
  if (shift) {
    const int beats = parts_.pattern.num_beats();
    // With 4 beats, Shift writes the note to beats 0 to 3, reports the change once and then lights
    // all four. The report waits until the pattern is complete.
    for (int beat = 0; beat < beats; ++beat) parts_.pattern.set_note(beat, note);
    parts_.notes_changed();
    for (int beat = 0; beat < beats; ++beat) kbd_flash_note(note, beat);
    return;
  }
  // The note goes the way a MIDI keyboard's would, from the program's own port: it writes the
  // target beat or joins the held notes, and lights the key.
  try {
    parts_.input.handle_midi_note_message(note, kMouseVelocity, kMousePort);
  } catch (const std::exception& e) {
    log_error(kComponent, std::string(mode == "follow" ? "Feil ved museklikk i følg-modus: "
                                                       : "Feil ved museklikk i skriv-modus: ") +
                              e.what());
  }
}

void PianoKeyboardWindow::kbd_flash_note(int note, std::optional<int> beat) {
  if (!window_) return;
  const int ms = key_flash_ms(parts_.pattern.cpm());
  keys_->flash(note, ms);
  // A note without a beat lights only its key. A beat with no button yet, as when the pattern has
  // grown since the last refresh, is skipped.
  if (beat && *beat >= 0 && *beat < static_cast<int>(beat_buttons_.size())) {
    beat_buttons_[static_cast<std::size_t>(*beat)]->flash(QColor(kTarget), ms);
  }
}

void PianoKeyboardWindow::click_loop_pad(int slot) {
  // With a panel the press also redraws the pads and flashes; without one it has the same effect
  // on the riffs and the returned flash is dropped.
  if (panel_ != nullptr) {
    panel_->press_pad(slot);
  } else {
    pads_.press(slot);
  }
}

}  // namespace movra
