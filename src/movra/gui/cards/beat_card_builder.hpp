#pragma once
// The beat cards of the main window: one card per beat with its duration and weight sliders,
// subdivision count, note and remove button, built in a container grid of eight cards per
// column. The cards show the hub's pattern values and write every edit through the pattern;
// they never hold the only copy of a value. Everything here runs on the GUI thread.

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QSlider;

namespace movra {

class Metronome;

// One beat's card. Its widgets are public for the builder, the tick highlight and tests; none
// of them outlives the next rebuild.
class BeatCard : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kDurationScale = 10;  // duration slider steps per percent (0.1 steps)

  BeatCard(int beat, QWidget* parent);

  int beat() const { return beat_; }
  // The ring around the card: lit "#ffa500" or the card's _default_highlight.
  void set_lit(bool lit);
  // The ring in another colour (a lit card during a count-in or a silent cycle).
  void set_ring(const QColor& ring);
  QColor ring_colour() const { return ring_; }

  QColor _default_highlight{"#3a2817"};

  QLabel* number_label = nullptr;
  QSlider* duration_slider = nullptr;  // 10 .. 1000: the duration in tenths of a percent
  QLabel* duration_label = nullptr;
  QLabel* subdivision_caption = nullptr;
  QPushButton* minus_button = nullptr;
  QLabel* subdivision_label = nullptr;
  QPushButton* plus_button = nullptr;
  QSlider* velocity_slider = nullptr;  // 1 .. 127
  QLabel* velocity_label = nullptr;
  QPushButton* remove_button = nullptr;
  QLabel* tone_caption = nullptr;
  QLabel* note_label = nullptr;
  QPushButton* note_button = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int beat_;
  QColor ring_{"#3a2817"};
};

class BeatCardBuilder {
 public:
  static constexpr int kCardsPerColumn = 8;

  // metronome and theme_index (the theme in use) outlive the builder; container (the main
  // window's slaglist_frame) holds the cards and is not owned. Builds nothing until the first
  // rebuild.
  BeatCardBuilder(Metronome& metronome, QWidget* container, const int& theme_index);
  ~BeatCardBuilder();
  BeatCardBuilder(const BeatCardBuilder&) = delete;
  BeatCardBuilder& operator=(const BeatCardBuilder&) = delete;

  // Destroys every card and builds one per beat from the pattern and the current theme, in one
  // step (the container repaints once, when all cards stand).
  void rebuild_all_beat_cards();
  // Relabels the "Underdel:"/"Subdiv:" and "Tone:"/"Pitch:" captions in the current language;
  // values are not touched.
  void refresh_labels();
  // Shows the pattern's current durations, weights, subdivisions and notes on every card,
  // without writing anything back (after presets, MIDI input or a riff switch).
  void refresh_values();
  // Recolours every card for the current theme; every ring returns to "#3a2817", which becomes
  // the cards' default ring.
  void apply_theme();
  // Lights beat's ring ("#ffa500") or returns it to its default; a missing card is skipped.
  void set_highlight(int beat, bool lit);
  // The note variable of beat: stores note (0..127) in the pattern and shows its name.
  void set_note(int beat, int note);
  // What the "♩" button opens for its beat (the piano keyboard window); while unset, the
  // buttons are disabled.
  void set_note_selector(std::function<void(int beat)> open_selector);

  int card_count() const { return static_cast<int>(cards_.size()); }
  // Beat's card, or null when it has none.
  BeatCard* card(int beat) const;
  // The per-beat widget lists (index = beat), valid until the next rebuild.
  std::vector<QSlider*> sliders() const;
  std::vector<QSlider*> velocity_sliders() const;
  std::vector<BeatCard*> slag_frames() const;

 private:
  BeatCard* build_card(int beat);
  void build_left_half(BeatCard* card, QWidget* wrap);
  void build_right_half(BeatCard* card, QWidget* wrap);
  void attach_reactions(BeatCard* card);
  void show_values(BeatCard* card);
  void style_card(BeatCard* card) const;
  void step_subdivisions(int beat, int delta);
  void destroy_cards();

  Metronome& metronome_;
  const int& theme_index_;
  QPointer<QWidget> container_;
  std::vector<QPointer<BeatCard>> cards_;
  std::function<void(int)> open_note_selector_;
  // The tick observer that recolours a lit card during a count-in or a silent cycle stays with
  // the metronome; it does nothing once this token (and with it the builder) is gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace movra
