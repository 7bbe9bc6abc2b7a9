#pragma once
// The loop pads and the riff queue's controls, the lower part of the piano keyboard window:
// nine pads coloured by their slot's state (recording, counting in, armed, playing, filled,
// empty), the bar count for new recordings with the bar display, "Dearm", the delete buttons,
// the queue's mode buttons and its status line. The pads' logic (LoopPads) outlives the panel,
// since the digit keys press the pads while the window is closed. GUI thread only.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "movra/model/themes.hpp"

class QLabel;
class QSpinBox;

namespace movra {

class LanguageRefresher;
class SimpleBassline;

// What a painted button shows: its fill, its outline (and its width) and its text colour.
struct ButtonLook {
  QColor fill;
  QColor outline;
  QColor text;
  int outline_width = 2;
  bool operator==(const ButtonLook&) const = default;
};

// A rectangle drawn on its own small surface, with a text in the middle; a left click runs
// on_click. While the pointer is over it the hover look (when set) shows; a flash shows another
// fill for a while.
class PanelButton : public QWidget {
 public:
  PanelButton(const QString& text, const QFont& font, QSize size, QWidget* parent);

  void set_text(const QString& text);
  QString text() const { return text_; }
  void set_look(const ButtonLook& look);
  // Shown instead of the look while the pointer is over the button; none: no hover look.
  void set_hover_look(std::optional<ButtonLook> look);
  // The fill shows `fill` for ms milliseconds.
  void flash(const QColor& fill, int ms);
  // What the button shows now (hover and flash included).
  ButtonLook shown_look() const;
  bool hovered() const { return hovered_; }

  std::function<void()> on_click;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString text_;
  ButtonLook look_;
  std::optional<ButtonLook> hover_look_;
  std::optional<QColor> flash_fill_;
  int flash_generation_ = 0;
  bool hovered_ = false;
};

// The queue's status line: the status text, its playing loop element (between the markers
// "<active>" and "</active>") in the loop colour, the rest in grey, inside a border; as wide as
// its text needs, 200 px at least.
class QueueStatusLine : public QWidget {
 public:
  static constexpr int kHeight = 36;
  static constexpr int kMinWidth = 200;

  explicit QueueStatusLine(QWidget* parent);
  // The text with its markers; redrawn only when it changed.
  void set_status(const std::string& text);
  // The parts drawn: (text, colour), left to right.
  const std::vector<std::pair<QString, QColor>>& parts() const { return parts_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string text_;
  std::vector<std::pair<QString, QColor>> parts_;
};

// The pads' logic: one press of a pad (a click or its digit key), the delete modes and the
// recorder's reset. Lives as long as the keyboard window's owner.
class LoopPads {
 public:
  // A pad's flash after a press: its fill and for how long.
  struct Flash {
    const char* fill;
    int ms;
  };

  // Both outlive the pads. queue_slot appends a slot to the queue (the first one queued while
  // the transport is stopped starts it).
  LoopPads(SimpleBassline& riffs, std::function<void(int slot)> queue_slot);

  // In delete mode: empties the slot (a recording into it stops first, then its playback) and
  // leaves delete mode. With the queue on: a filled slot joins the queue. Otherwise the pad's
  // own button (arm, play, stop, switch). Returns the pad's flash, if any.
  std::optional<Flash> press(int slot);
  // Every slot emptied: playback stops, a recording ends unstored.
  void clear_all();
  // The recorder emptied ("Dearm").
  void dearm();
  bool delete_mode() const { return delete_mode_; }
  void toggle_delete_mode();

  SimpleBassline& riffs() { return riffs_; }

 private:
  SimpleBassline& riffs_;
  std::function<void(int)> queue_slot_;
  bool delete_mode_ = false;
};

class LoopPadPanel : public QWidget {
 public:
  static constexpr int kPads = 9;
  static constexpr int kPadSize = 50;
  static constexpr int kBlinkSteps = 6;  // refreshes per blink: on for the first half
  static constexpr int kFlashMs = 200;

  // Texts follow the language through language; riffs, pads and language outlive the panel.
  LoopPadPanel(LoopPads& pads, LanguageRefresher& language, const ThemeRecord& theme,
               QWidget* parent);

  // Colours and looks of the theme; the pads, queue buttons and line are redrawn.
  void set_theme(const ThemeRecord& theme);
  // The pads' colours (with their blink), the bar display and the queue line: every 100 ms.
  void refresh_pads();
  // The bar count control: disabled while the recorder is armed, recording or playing.
  void update_bassline_button();
  // The queue and delete buttons lit by the queue mode and the delete mode.
  void refresh_buttons();
  // A pad pressed (a click or its digit key): the press, its flash, the colours.
  void press_pad(int slot);

  PanelButton* pad(int slot) const { return pads_ui_[static_cast<std::size_t>(slot)]; }
  PanelButton* one_shot_button() const { return one_shot_; }
  PanelButton* loop_button() const { return loop_; }
  PanelButton* clear_queue_button() const { return clear_queue_; }
  PanelButton* delete_single_button() const { return delete_single_; }
  PanelButton* clear_all_button() const { return clear_all_; }
  PanelButton* dearm_button() const { return dearm_; }
  QSpinBox* bar_count() const { return bar_count_; }
  QLabel* bar_display() const { return bar_display_; }
  QueueStatusLine* queue_line() const { return queue_line_; }

 private:
  void build(LanguageRefresher& language);
  void set_queue_mode(const char* mode);
  ButtonLook normal_look() const;
  ButtonLook lit_look(std::string_view colour, const char* fallback) const;

  LoopPads& pads_;
  ThemeRecord theme_;
  int blink_step_ = 0;
  std::array<PanelButton*, kPads> pads_ui_{};
  PanelButton* one_shot_ = nullptr;
  PanelButton* loop_ = nullptr;
  PanelButton* clear_queue_ = nullptr;
  PanelButton* delete_single_ = nullptr;
  PanelButton* clear_all_ = nullptr;
  PanelButton* dearm_ = nullptr;
  QSpinBox* bar_count_ = nullptr;
  QLabel* bar_display_ = nullptr;
  QLabel* title_ = nullptr;
  QueueStatusLine* queue_line_ = nullptr;
};

}  // namespace movra
