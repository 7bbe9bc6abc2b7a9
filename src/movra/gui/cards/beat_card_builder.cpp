/*
 * Builds one card per beat of the metronome's pattern and keeps cards and pattern in step. Values
 * flow one way: a slider, button or typed entry writes to the pattern, and show_values() then
 * copies the stored values back to the card with the slider signals blocked. Rebuilding replaces
 * the whole set of cards, which cards_ holds in beat order as QPointers, so that a card deleted
 * elsewhere reads as null. Ticks from the metronome recolour a card's ring, and theme and language
 * changes restyle the existing cards without a rebuild.
 */
#include "movra/gui/cards/beat_card_builder.hpp"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "movra/gui/cards/manual_entry.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/gui/practice/practice_look.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/language.hpp"
#include "movra/model/themes.hpp"
#include "movra/utils/colour_utils.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "BeatCardBuilder";
constexpr const char* kRingDefault = "#3a2817";
constexpr const char* kRingLit = "#ffa500";
constexpr int kSliderLength = 60;
constexpr int kSliderThickness = 6;

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const ThemeRecord& current_theme(int theme_index) {
  // An index outside the theme table falls back to the first theme.
  const int index = is_theme_index(theme_index) ? theme_index : 0;
  return color_themes()[static_cast<std::size_t>(index)];
}

// The width of `chars` digits of font, as a text widget `chars` characters wide shows them.
int chars_width(const QFont& font, int chars) {
  // Three characters in a font with 7-pixel digits give 7 * 3 + 2 = 23 pixels.
  return QFontMetrics(font).horizontalAdvance(QLatin1Char('0')) * chars + 2;
}

QLabel* make_label(const QString& text, int font_size, int chars, Qt::Alignment align) {
  auto* label = new QLabel(text);
  label->setFont(default_font(font_size));
  // With chars at 0 the label sizes itself to its text, which captions need because their length
  // changes with the language.
  if (chars > 0) label->setFixedWidth(chars_width(label->font(), chars));
  label->setAlignment(align | Qt::AlignVCenter);
  return label;
}

// A small flat push button two characters wide, drawn by the named style.
QPushButton* make_small_button(const QString& text, const char* style) {
  auto* button = new QPushButton(text);
  set_named_style(button, style);
  // Tab reaches the button, but a click does not move the keyboard focus to it.
  button->setFocusPolicy(Qt::TabFocus);
  button->setFlat(true);
  const QFontMetrics metrics(button->font());
  // With 7-pixel digits the width is (7 * 2 + 2) + 2 = 18 pixels.
  button->setFixedSize(chars_width(button->font(), 2) + 2, metrics.height() + 2);
  return button;
}

// A classic horizontal slider: 60 long, a 6-pixel trough, a 10-pixel thumb, no value shown.
QSlider* make_slider(int minimum, int maximum, int value) {
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(minimum, maximum);
  slider->setSingleStep(1);
  slider->setPageStep(1);  // a click in the trough moves one step, as the classic slider does
  slider->setFocusPolicy(Qt::TabFocus);
  slider->setFixedSize(kSliderLength, kSliderThickness + 2);
  // Set after the range, because QSlider confines a value to the range in force at that moment.
  slider->setValue(value);
  return slider;
}

// Runs a widget reaction; a failure ends only that reaction.
template <class Fn>
auto guarded(Fn fn) {
  // Generic arguments let one wrapper serve the slider, button and timer callbacks alike. The
  // exception has to stop here, since Qt does not support exceptions that escape from a slot.
  return [fn](auto... args) {
    try {
      fn(args...);
    } catch (const std::exception& e) {
      log_error(kComponent, "Beat card reaction failed", &e);
    }
  };
}

QString duration_text(double value) {
  char text[32];
  // One decimal is kept: 33.333 becomes 33.3 followed by the percent sign, which the doubled %%
  // prints.
  std::snprintf(text, sizeof text, "%.1f%%", value);
  return QString::fromLatin1(text);
}

}  // namespace

BeatCard::BeatCard(int beat, QWidget* parent) : QFrame(parent), beat_(beat) {
  // style_card() selects this name in its style sheet, so the card's background rule does not
  // reach the child widgets.
  setObjectName(QStringLiteral("slag_frame"));
  setFrameShape(QFrame::NoFrame);
}

void BeatCard::set_lit(bool lit) {
  // Unlit means the default ring colour, not a missing ring. A new _default_highlight therefore
  // shows only after the next call with false.
  set_ring(lit ? QColor(kRingLit) : _default_highlight);
}

void BeatCard::set_ring(const QColor& ring) {
  // An unchanged colour asks for no repaint, which matters because ticks arrive continuously
  // during playback.
  if (ring == ring_) return;
  ring_ = ring;
  update();
}

void BeatCard::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setPen(ring_);
  // A one-pixel outline reaches one pixel beyond the rectangle's width and height. A card of 200
  // by 60 is therefore drawn as 199 by 59, which keeps the right and bottom edges visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

BeatCardBuilder::BeatCardBuilder(Metronome& metronome, QWidget* container, const int& theme_index)
    : metronome_(metronome), theme_index_(theme_index), container_(container) {
  // The card was lit before the observers run; a count-in or a beat left out recolours it.
  metronome_.tick_path().add_tick_observer(
      [this, alive = std::weak_ptr<const bool>(alive_)](const TickPath::VisualTick& tick) {
        // The weak pointer expires along with alive_, so a tick that comes after the builder's end
        // returns before any member is used. Ticks with a sub other than 0 leave the rings alone.
        if (alive.expired() || tick.sub != 0) return;
        BeatCard* lit = card(tick.beat);
        if (lit == nullptr) return;
        // The order decides: a tick that is both muted and part of a count-in gets the silent
        // colour.
        if (tick.muted) {
          lit->set_ring(QColor::fromRgb(kSilentColour));
        } else if (tick.phase.kind == CyclePhase::Kind::count_in) {
          lit->set_ring(QColor::fromRgb(kCountInColour));
        } else {
          lit->set_lit(true);
        }
      });
}

BeatCardBuilder::~BeatCardBuilder() {
  destroy_cards();
}

void BeatCardBuilder::destroy_cards() {
  // A card that was already deleted along with its parent has left a null pointer here, and
  // deleting null does nothing.
  for (const QPointer<BeatCard>& card : cards_) delete card.data();
  cards_.clear();
}

// Replaces every card with a new one read from the pattern. Pointers obtained earlier from
// sliders(), velocity_sliders() or slag_frames() dangle afterwards and must be fetched again.
// Painting of the container is off in the meantime, so that no half-built state shows.
void BeatCardBuilder::rebuild_all_beat_cards() {
  if (!container_) return;
  container_->setUpdatesEnabled(false);
  destroy_cards();
  // Direct children that are not cards go too, so that nothing stays behind in a cell a new card
  // will use.
  for (QWidget* child : container_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    delete child;
  }
  // A grid from an earlier rebuild is used again. A layout of another kind has to be deleted
  // first, because a widget can hold only one layout.
  auto* grid = qobject_cast<QGridLayout*>(container_->layout());
  if (grid == nullptr) {
    delete container_->layout();
    grid = new QGridLayout(container_);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(20);  // 10 pixels around every card
  }
  // The column that took the spare width last time may hold cards now, so the old stretch is
  // cleared.
  for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnStretch(c, 0);

  const int n = metronome_.pattern().num_beats();
  for (int i = 0; i < n; ++i) {
    BeatCard* card = build_card(i);
    cards_.emplace_back(card);
    // Cards fill a column downwards before the next one starts, and use even rows only. If
    // kCardsPerColumn were 4, card index 5 would get row 2 * (5 % 4) = 2 and column 5 / 4 = 1.
    grid->addWidget(card, 2 * (i % kCardsPerColumn), i / kCardsPerColumn,
                    Qt::AlignTop | Qt::AlignLeft);
  }
  // The spare room goes below and right of the cards.
  const int columns = (n + kCardsPerColumn - 1) / kCardsPerColumn;
  // With 4 cards per column, 9 cards need (9 + 3) / 4 = 3 columns, numbered 0 to 2, so column 3
  // takes the spare width. Row 8 lies below the last possible card row, 6.
  grid->setRowStretch(2 * kCardsPerColumn, 1);
  grid->setColumnStretch(columns, 1);
  // Children added to a parent that is already visible stay hidden until they are shown
  // explicitly.
  for (const QPointer<BeatCard>& card : cards_) card->show();
  // Finish the layout now, up to the window, so that all cards appear in one step.
  grid->activate();
  // The null receiver means that the queued layout requests of all widgets are delivered,
  // including those of the container's parents.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  container_->setUpdatesEnabled(true);
}

// The two halves create the child widgets, so they must run before show_values() and
// attach_reactions(), which reach those widgets through the card's fields.
BeatCard* BeatCardBuilder::build_card(int beat) {
  auto* card = new BeatCard(beat, container_);
  auto* layout = new QGridLayout(card);
  layout->setContentsMargins(1, 1, 1, 1);  // inside the ring
  layout->setSpacing(0);
  auto* slag_wrap = new QWidget(card);
  auto* tyngd_wrap = new QWidget(card);
  layout->addWidget(slag_wrap, 0, 0, 1, 2);
  layout->addWidget(tyngd_wrap, 0, 2, 1, 2);
  build_left_half(card, slag_wrap);
  build_right_half(card, tyngd_wrap);
  style_card(card);
  show_values(card);
  attach_reactions(card);
  return card;
}

void BeatCardBuilder::build_left_half(BeatCard* card, QWidget* wrap) {
  auto* half = new QVBoxLayout(wrap);
  half->setContentsMargins(5, 5, 2, 2);
  half->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 1);
  top->setSpacing(0);
  // Beats count from 0 in the code and from 1 on the card.
  card->number_label = make_label(QString::number(card->beat() + 1), 8, 3, Qt::AlignRight);
  // QSlider holds whole numbers, so durations are scaled up to keep their fractions: at a scale of
  // 10, 12.5 would be position 125. The starting value is a placeholder until show_values() runs.
  card->duration_slider =
      make_slider(static_cast<int>(BeatPattern::kMinDuration) * BeatCard::kDurationScale,
                  static_cast<int>(BeatPattern::kMaxDuration) * BeatCard::kDurationScale,
                  static_cast<int>(BeatPattern::kMaxDuration) * BeatCard::kDurationScale);
  // The fixed width keeps the row from shifting as the number gains or loses digits.
  card->duration_label = make_label(QString(), 8, 6, Qt::AlignLeft);
  top->addWidget(card->number_label);
  top->addSpacing(6);
  top->addWidget(card->duration_slider);
  top->addSpacing(6);
  top->addWidget(card->duration_label);
  top->addStretch(1);
  half->addLayout(top);

  auto* second = new QHBoxLayout;
  second->setContentsMargins(2, 5, 2, 2);
  second->setSpacing(0);
  card->subdivision_caption = make_label(to_qstring(t("subdivision_label")), 9, 0, Qt::AlignLeft);
  card->minus_button = make_small_button(QStringLiteral("\u2212"), kGhostMiniButton);
  card->subdivision_label = make_label(QString(), 9, 2, Qt::AlignHCenter);
  card->plus_button = make_small_button(QStringLiteral("+"), kGhostMiniButton);
  second->addWidget(card->subdivision_caption);
  second->addSpacing(6);
  second->addWidget(card->minus_button);
  second->addWidget(card->subdivision_label);
  second->addWidget(card->plus_button);
  second->addStretch(1);
  half->addLayout(second);
}

void BeatCardBuilder::build_right_half(BeatCard* card, QWidget* wrap) {
  auto* half = new QVBoxLayout(wrap);
  half->setContentsMargins(4, 5, 5, 2);
  half->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 2);
  top->setSpacing(0);
  card->velocity_slider =
      make_slider(BeatPattern::kMinVelocity, BeatPattern::kMaxVelocity, BeatPattern::kMaxVelocity);
  card->velocity_label = make_label(QString(), 8, 4, Qt::AlignLeft);
  card->remove_button = make_small_button(QStringLiteral("\u00d7"), kGhostMiniButton);
  top->addWidget(card->velocity_slider);
  top->addSpacing(6);
  top->addWidget(card->velocity_label);
  top->addStretch(1);
  top->addWidget(card->remove_button);
  half->addLayout(top);

  auto* second = new QGridLayout;
  second->setContentsMargins(2, 5, 2, 2);
  second->setSpacing(0);
  card->tone_caption = make_label(to_qstring(t("tone")), 9, 0, Qt::AlignLeft);
  card->note_label = make_label(QString(), 9, 0, Qt::AlignLeft);
  card->note_button = make_small_button(QStringLiteral("\u2669"), kGhostIconButton);
  // Without a selector there is nothing to open. set_note_selector() brings cards that already
  // exist up to date.
  card->note_button->setEnabled(static_cast<bool>(open_note_selector_));
  card->tone_caption->setContentsMargins(0, 0, 4, 0);
  card->note_label->setContentsMargins(0, 0, 6, 0);
  second->addWidget(card->tone_caption, 0, 0);
  second->addWidget(card->note_label, 0, 1);
  second->addWidget(card->note_button, 0, 2);
  second->setColumnStretch(3, 1);
  half->addLayout(second);
}

// Shows the pattern's values on the card without running any reaction.
void BeatCardBuilder::show_values(BeatCard* card) {
  const BeatPattern& pattern = metronome_.pattern();
  const auto i = static_cast<std::size_t>(card->beat());
  // Each list is checked on its own, so a beat beyond the end of one gets that list's fallback and
  // still shows the real values from the others.
  const double duration = i < pattern.sliders().size() ? pattern.sliders()[i] : 0.0;
  const int velocity = i < pattern.midi_velocities().size() ? pattern.midi_velocities()[i]
                                                            : BeatPattern::kDefaultVelocity;
  const int note =
      i < pattern.midi_notes().size() ? pattern.midi_notes()[i] : BeatPattern::kDefaultNote;
  const std::string subdivisions =
      i < pattern.subdivision_vars().size() ? pattern.subdivision_vars()[i] : "1";
  {
    // Without the blockers, setValue() would run the reactions, and these would write the rounded
    // slider position back to the pattern. At a scale of 10, a stored 33.333 would turn into 33.3
    // just by being shown.
    const QSignalBlocker block_duration(card->duration_slider);
    const QSignalBlocker block_velocity(card->velocity_slider);
    card->duration_slider->setValue(
        static_cast<int>(std::lround(duration * BeatCard::kDurationScale)));
    card->velocity_slider->setValue(velocity);
  }
  card->duration_label->setText(duration_text(duration));
  card->velocity_label->setText(QString::number(velocity));
  card->subdivision_label->setText(QString::fromStdString(subdivisions));
  card->note_label->setText(QString::fromStdString(midi_to_note_name(note)));
}

// Connects the card's widgets to the pattern. After a write the card is filled from the pattern
// again, so it shows what was stored rather than what was asked for. The card is the context of
// these connections, which therefore end when it is deleted.
void BeatCardBuilder::attach_reactions(BeatCard* card) {
  const int beat = card->beat();
  const auto index = static_cast<std::size_t>(beat);
  Metronome& metronome = metronome_;
  QPointer<BeatCard> guard(card);

  const auto set_duration = [this, &metronome, guard, beat](double value) {
    metronome.pattern().set_duration(beat, value);
    // The card may be gone by now, in which case only the pattern is updated.
    if (guard) show_values(guard);
    // Comes after the write, so that the total is worked out from the new duration. Velocities
    // have no such step.
    metronome.update_total_percentage();
  };
  QObject::connect(card->duration_slider, &QSlider::valueChanged, card,
                   guarded([set_duration](int position) {
                     set_duration(static_cast<double>(position) / BeatCard::kDurationScale);
                   }));

  const auto set_velocity = [this, &metronome, guard, beat](double value) {
    metronome.pattern().set_velocity(beat, value);
    if (guard) show_values(guard);
  };
  QObject::connect(card->velocity_slider, &QSlider::valueChanged, card,
                   guarded([set_velocity](int position) { set_velocity(position); }));

  QObject::connect(card->minus_button, &QPushButton::clicked, card,
                   guarded([this, beat](bool) { step_subdivisions(beat, -1); }));
  QObject::connect(card->plus_button, &QPushButton::clicked, card,
                   guarded([this, beat](bool) { step_subdivisions(beat, +1); }));
  QObject::connect(card->note_button, &QPushButton::clicked, card, guarded([this, beat](bool) {
                     // Read at the moment of the click, so a selector that was set or replaced
                     // after the card was built is the one that opens.
                     if (open_note_selector_) open_note_selector_(beat);
                   }));
  // The removal rebuilds every card, this one included: it runs after this click has ended.
  QObject::connect(card->remove_button, &QPushButton::clicked, card,
                   guarded([&metronome, guard, container = container_, beat](bool) {
                     if (!guard || !container) return;
                     guard->remove_button->setEnabled(false);  // one removal per card
                     // The container is the timer's context, so the removal is dropped if the
                     // container is destroyed before the event loop gets to it.
                     QTimer::singleShot(0, container.data(), guarded([&metronome, beat] {
                                          metronome.remove_slag(beat);
                                        }));
                   }));

  ManualEntrySpec duration_entry;
  duration_entry.minimum = BeatPattern::kMinDuration;
  duration_entry.maximum = BeatPattern::kMaxDuration;
  // Read from the pattern when it is called, because the slider's position is rounded to its own
  // steps.
  duration_entry.value = [&metronome, index] {
    const auto& sliders = metronome.pattern().sliders();
    return index < sliders.size() ? sliders[index] : 0.0;
  };
  // Shared with the slider's reaction, but taking a double, so a typed duration is not tied to the
  // slider's steps.
  duration_entry.apply = set_duration;
  // Handed over as a pointer, so the entry can see a later theme; the field has to live as long as
  // the entry uses it.
  duration_entry.theme_index = &theme_index_;
  attach_manual_entry(card->duration_slider, std::move(duration_entry));

  ManualEntrySpec velocity_entry;
  velocity_entry.minimum = BeatPattern::kMinVelocity;
  velocity_entry.maximum = BeatPattern::kMaxVelocity;
  velocity_entry.whole = true;
  velocity_entry.value = [&metronome, index] {
    const auto& velocities = metronome.pattern().midi_velocities();
    return static_cast<double>(index < velocities.size() ? velocities[index]
                                                         : BeatPattern::kDefaultVelocity);
  };
  velocity_entry.apply = set_velocity;
  velocity_entry.theme_index = &theme_index_;
  attach_manual_entry(card->velocity_slider, std::move(velocity_entry));
}

void BeatCardBuilder::style_card(BeatCard* card) const {
  const ThemeRecord& theme = current_theme(theme_index_);
  const QString bg = to_qstring(theme.bg);
  const QString fg = to_qstring(theme.fg);
  // The classic slider's relief: every colour is bg, shaded lighter and darker at the edges.
  const QString light = QString::fromStdString(tint_auto(theme.bg, 0.4));
  const QString dark = QString::fromStdString(blend_hex(theme.bg, "#000000", 0.6));
  // Border colours run top, right, bottom, left. The trough is dark at the top and left and so
  // looks sunken; the handle is light there and looks raised. The trough's height of 6 - 2 = 4 and
  // two border pixels make 6, and the handle's 8 and 2 make 10.
  card->setStyleSheet(
      QStringLiteral("QFrame#slag_frame { background: %1; border: none; }"
                     "QLabel { color: %2; background: transparent; }"
                     "QSlider { background: transparent; }"
                     "QSlider::groove:horizontal { background: %1; height: %5px; border: 1px solid;"
                     " border-color: %4 %3 %3 %4; }"
                     "QSlider::handle:horizontal { background: %1; width: 8px; border: 1px solid;"
                     " border-color: %3 %4 %4 %3; margin: 0px; }")
          .arg(bg, fg, light, dark, QString::number(kSliderThickness - 2)));
}

void BeatCardBuilder::refresh_labels() {
  // A failure ends in the log and not with the caller; cards not yet reached then keep their old
  // captions.
  try {
    const QString tone = to_qstring(t("tone"));
    const QString subdivision = to_qstring(t("subdivision_label"));
    for (const QPointer<BeatCard>& shown : cards_) {
      if (!shown) continue;
      shown->tone_caption->setText(tone);
      shown->subdivision_caption->setText(subdivision);
    }
    log_debug(kComponent, " Beat card labels refreshed without touching slider values");
  } catch (const std::exception& e) {
    log_debug(kComponent, std::string(" Error refreshing beat card labels: ") + e.what());
  }
}

// Fills the existing cards only. When the number of beats has changed, rebuild_all_beat_cards() is
// needed instead.
void BeatCardBuilder::refresh_values() {
  for (const QPointer<BeatCard>& shown : cards_) {
    if (shown) show_values(shown);
  }
}

void BeatCardBuilder::apply_theme() {
  for (const QPointer<BeatCard>& shown : cards_) {
    if (!shown) continue;
    style_card(shown);
    // Must come before set_lit(false), which takes its colour from this field. A card that was lit
    // goes unlit until the next tick on its beat.
    shown->_default_highlight = QColor(kRingDefault);
    shown->set_lit(false);
  }
}

void BeatCardBuilder::set_highlight(int beat, bool lit) {
  if (BeatCard* shown = card(beat)) shown->set_lit(lit);
}

void BeatCardBuilder::set_note(int beat, int note) {
  // The pattern takes the note even when no card shows this beat.
  metronome_.pattern().set_note(beat, note);
  if (BeatCard* shown = card(beat)) show_values(shown);
}

void BeatCardBuilder::step_subdivisions(int beat, int delta) {
  metronome_.pattern().step_subdivisions(beat, delta);
  if (BeatCard* shown = card(beat)) show_values(shown);
}

// Covers the cards that exist now, while build_right_half() does the same for later ones. An empty
// function disables the note buttons.
void BeatCardBuilder::set_note_selector(std::function<void(int beat)> open_selector) {
  open_note_selector_ = std::move(open_selector);
  for (const QPointer<BeatCard>& shown : cards_) {
    if (shown) shown->note_button->setEnabled(static_cast<bool>(open_note_selector_));
  }
}

BeatCard* BeatCardBuilder::card(int beat) const {
  // A negative beat is ruled out before the cast to an unsigned type. Callers must also expect
  // nullptr for a beat in range whose card has been deleted.
  if (beat < 0 || static_cast<std::size_t>(beat) >= cards_.size()) return nullptr;
  return cards_[static_cast<std::size_t>(beat)].data();
}

// Deleted cards are skipped, so a position in the result equals the beat index only while all
// cards exist.
std::vector<QSlider*> BeatCardBuilder::sliders() const {
  std::vector<QSlider*> out;
  for (const QPointer<BeatCard>& shown : cards_) {
    if (shown) out.push_back(shown->duration_slider);
  }
  return out;
}

std::vector<QSlider*> BeatCardBuilder::velocity_sliders() const {
  std::vector<QSlider*> out;
  for (const QPointer<BeatCard>& shown : cards_) {
    if (shown) out.push_back(shown->velocity_slider);
  }
  return out;
}

// These are plain pointers that do not notice a deletion, so they should not be kept across a
// rebuild.
std::vector<BeatCard*> BeatCardBuilder::slag_frames() const {
  std::vector<BeatCard*> out;
  for (const QPointer<BeatCard>& shown : cards_) {
    if (shown) out.push_back(shown.data());
  }
  return out;
}

}  // namespace movra
