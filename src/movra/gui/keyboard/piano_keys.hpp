#pragma once
// The 88 keys of the piano keyboard window, painted from PianoLayout: the key under the
// pointer is highlighted and named in a small tip, a click hands its note on, and keys light
// for a while as their notes sound or arrive. The keys take the widget's width. GUI thread only.

#include <QWidget>
#include <array>
#include <bitset>
#include <functional>
#include <optional>

#include "movra/picture/piano_layout.hpp"

class QLabel;

namespace movra {

class PianoKeys : public QWidget {
 public:
  static constexpr int kMinHeight = 140;

  explicit PianoKeys(QWidget* parent);

  // Lights note's key (when the keyboard has it) for ms milliseconds.
  void flash(int note, int ms);
  bool lit(int note) const;
  const PianoLayout& layout() const { return layout_; }
  // The key under the pointer, while there is one.
  std::optional<int> highlighted() const { return hover_note_; }
  // The note name tip, shown while the pointer is over a key.
  QLabel* tip() const { return tip_; }

  // A key clicked: its note, and whether Shift was held.
  std::function<void(int note, bool shift)> on_key_click;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  static constexpr int kNotes = 128;

  PianoLayout layout_;
  std::bitset<kNotes> lit_;
  std::array<int, kNotes> flash_generation_{};
  std::optional<int> hover_note_;
  QLabel* tip_ = nullptr;
};

}  // namespace movra
