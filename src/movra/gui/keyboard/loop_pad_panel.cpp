/*
 * Turns pad presses into riff actions and draws the state of the riffs and their queue as colours
 * and texts. Control runs from a PanelButton's on_click through LoopPadPanel to LoopPads or the
 * riffs; the panel then reads the state back with refresh_pads() and refresh_buttons(), so the
 * pads show the riffs' state and not one of their own. The setters for looks and texts skip
 * unchanged values, which keeps frequent refreshes cheap. The delete mode lives in LoopPads, so it
 * also holds for presses made without a panel.
 */
#include "movra/gui/keyboard/loop_pad_panel.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/gui/widgets/tool_window.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/model/language.hpp"
#include "movra/model/riffs/riff_queue.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "LoopPad";
constexpr const char* kGold = "#d2933f";
constexpr const char* kNeutral = "#aaaaaa";
constexpr const char* kOneShot = "#66BB6A";
constexpr const char* kLoop = "#42A5F5";
constexpr const char* kDelete = "#FF5252";
constexpr const char* kPadCountIn = "#FFDD00";  // no theme names it
constexpr const char* kQueueGrey = "#888888";
constexpr const char* kActiveOpen = "<active>";
constexpr const char* kActiveClose = "</active>";

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

QColor colour(std::string_view theme_value, const char* fallback) {
  return QColor(theme_colour(theme_value, fallback));
}

}  // namespace

// ---------------------------------------------------------------- PanelButton

PanelButton::PanelButton(const QString& text, const QFont& font, QSize size, QWidget* parent)
    : QWidget(parent), text_(text) {
  setFont(font);
  setFixedSize(size);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover, true);
}

void PanelButton::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void PanelButton::set_look(const ButtonLook& look) {
  if (look == look_) return;
  look_ = look;
  update();
}

void PanelButton::set_hover_look(std::optional<ButtonLook> look) {
  if (look == hover_look_) return;
  hover_look_ = std::move(look);
  update();
}

void PanelButton::flash(const QColor& fill, int ms) {
  flash_fill_ = fill;
  // Each flash takes a new number, and its timer clears the fill only while that number is the
  // latest. With one 200 ms flash at 0 ms and another at 150 ms, the first timer fires at 200 ms,
  // finds 2 instead of its 1 and leaves the fill; the second clears it at 350 ms.
  const int generation = ++flash_generation_;
  update();
  // The button is the timer's context object, so a button destroyed before the time is up gets no
  // callback.
  QTimer::singleShot(ms, this, [this, generation] {
    if (generation != flash_generation_) return;  // a later flash ends on its own
    flash_fill_.reset();
    update();
  });
}

// The hover look replaces the normal look as a whole; a flash then replaces only the fill, so
// outline and text stay those of the look beneath it.
ButtonLook PanelButton::shown_look() const {
  ButtonLook look = hovered_ && hover_look_ ? *hover_look_ : look_;
  if (flash_fill_) look.fill = *flash_fill_;
  return look;
}

void PanelButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const ButtonLook look = shown_look();
  // A pen is centred on the edge it draws, so the inset of half its width plus 1 keeps the whole
  // outline inside the widget: 2 px for width 2, 1.5 px for width 1.
  const int w = look.outline_width;
  // The outline lies inside the surface, 2 px from its edge at most.
  const QRectF box =
      QRectF(rect()).adjusted(w / 2.0 + 1, w / 2.0 + 1, -(w / 2.0 + 1), -(w / 2.0 + 1));
  painter.setPen(QPen(look.outline, w));
  painter.setBrush(look.fill);
  painter.drawRect(box);
  painter.setPen(look.text);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

void PanelButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void PanelButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

// Acts on the press, not on the release. Exceptions end here because Qt does not support them
// leaving an event handler. Other mouse buttons, and a left click without on_click, go on to
// QWidget.
void PanelButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_click) {
    try {
      on_click();
    } catch (const std::exception& e) {
      log_error(kComponent, "Error in a pad button", &e);
    }
    return;
  }
  QWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------- QueueStatusLine

QueueStatusLine::QueueStatusLine(QWidget* parent) : QWidget(parent) {
  setFont(default_font(10, true));
  setFixedHeight(kHeight);
  setMinimumWidth(kMinWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void QueueStatusLine::set_status(const std::string& text) {
  // parts_ is empty before the first text and after an empty one, so in those cases the work below
  // runs even if the text is the same.
  if (text == text_ && !parts_.empty()) return;
  text_ = text;
  parts_.clear();
  // The marked parts in the loop colour, everything else in grey.
  std::string_view rest = text;
  while (!rest.empty()) {
    // For "A <active>3</active> B" the first round finds open 2, inner 10 and close 11: "A " goes
    // in grey and "3" in the loop colour. The second round finds no marker and adds " B" in grey.
    const std::size_t open = rest.find(kActiveOpen);
    // The search for the closing marker starts at the opening one, and a missing opening marker is
    // passed on as npos. So one test below covers both cases, and an unmatched marker is shown as
    // plain text.
    const std::size_t close = open == std::string_view::npos ? open : rest.find(kActiveClose, open);
    if (close == std::string_view::npos) {
      parts_.emplace_back(qs(std::string(rest)), QColor(kQueueGrey));
      break;
    }
    if (open > 0) parts_.emplace_back(qs(std::string(rest.substr(0, open))), QColor(kQueueGrey));
    const std::size_t inner = open + std::string_view(kActiveOpen).size();
    parts_.emplace_back(qs(std::string(rest.substr(inner, close - inner))), QColor(kLoop));
    rest.remove_prefix(close + std::string_view(kActiveClose).size());
  }
  int width = 0;
  const QFontMetrics metrics(font());
  for (const auto& part : parts_) width += metrics.horizontalAdvance(part.first);
  // Painting starts at x = 12, so the 28 px leave 16 to the right of the last part. Parts 250 px
  // wide give 278; parts 100 px wide give 128, which is raised to 200.
  setMinimumWidth(std::max(kMinWidth, width + 28));
  update();
}

void QueueStatusLine::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(QPen(QColor("#555555"), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(2, 2, width() - 4, kHeight - 4));
  painter.setFont(font());
  const QFontMetrics metrics(font());
  int x = 12;
  // drawText() takes the baseline, not the top. 18 is half of kHeight and must change with it:
  // ascent 10 and descent 2 give baseline 22, so the text spans 12 to 24, centred on 18.
  const int baseline = 18 + (metrics.ascent() - metrics.descent()) / 2;
  for (const auto& [text, colour] : parts_) {
    painter.setPen(colour);
    painter.drawText(x, baseline, text);
    x += metrics.horizontalAdvance(text);
  }
}

// ---------------------------------------------------------------- LoopPads

LoopPads::LoopPads(SimpleBassline& riffs, std::function<void(int slot)> queue_slot)
    : riffs_(riffs), queue_slot_(std::move(queue_slot)) {}

// The cases are tried in order: delete mode, then the queue, then the pad's own toggle, so a press
// in delete mode deletes even with the queue on. The flash is returned and not shown, since this
// class knows no widget.
std::optional<LoopPads::Flash> LoopPads::press(int slot) {
  const std::string pad = std::to_string(slot + 1);
  if (delete_mode_) {
    // Left before the test for an empty slot, so one press ends the mode even when there is
    // nothing to delete.
    delete_mode_ = false;
    if (!riffs_.has_riff(slot)) {
      log_debug(kComponent, " Slot " + pad + " is already empty");
      return std::nullopt;
    }
    riffs_.delete_slot(slot);
    log_debug(kComponent, " Deleted slot " + pad);
    return Flash{kDelete, LoopPadPanel::kFlashMs};
  }
  if (riffs_.queue.is_active()) {
    // With the queue on, an empty pad ignores the press; it is not armed for recording either.
    if (!riffs_.has_riff(slot)) return std::nullopt;
    queue_slot_(slot);
    const bool one_shot = riffs_.queue.get_mode() == QueueManager::MODE_ONE_SHOT;
    return Flash{one_shot ? kOneShot : kLoop, LoopPadPanel::kFlashMs};
  }
  const std::string state = riffs_.toggle_loop_pad(slot);
  log_debug(kComponent, " Slot " + pad + " is now: " + state);
  return std::nullopt;
}

void LoopPads::clear_all() {
  // Playback stops and the active slot is forgotten first, so the loop below does not empty a slot
  // that is still named as the active one.
  if (riffs_.is_playing) riffs_.stop_playback();
  riffs_.active_riff_slot.reset();
  for (int slot = 0; slot < SimpleBassline::kSlots; ++slot) {
    // A recording ends (its take is not kept); an arming on an empty pad stays.
    if (riffs_.has_riff(slot) || riffs_.get_loop_pad_state(slot) == "recording") {
      riffs_.delete_slot(slot);
    }
  }
  log_debug(kComponent, " All 9 PAD slots cleared");
}

void LoopPads::dearm() {
  riffs_.clear();
}

void LoopPads::toggle_delete_mode() {
  delete_mode_ = !delete_mode_;
  log_debug(kComponent,
            delete_mode_ ? " Delete mode ON - click a PAD to delete it" : " Delete mode OFF");
}

// ---------------------------------------------------------------- LoopPadPanel

LoopPadPanel::LoopPadPanel(LoopPads& pads, LanguageRefresher& language, const ThemeRecord& theme,
                           QWidget* parent)
    : QWidget(parent), pads_(pads), theme_(theme) {
  // The widgets must exist before set_theme(), which draws through their pointers.
  build(language);
  set_theme(theme);
}

void LoopPadPanel::build(LanguageRefresher& language) {
  // The callback copies the button and the key, because it runs again at later language switches,
  // when the locals of build() are gone.
  const auto add_text = [&language](PanelButton* button, std::string key) {
    language.add(button, [button, key] { button->set_text(qs(t(key))); });
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 12, 20, 6);
  column->setSpacing(6);

  title_ = new QLabel(this);
  title_->setFont(palatino(11, true));
  language.add(title_, [this] { title_->setText(qs(t("loops")).toUpper()); });
  column->addWidget(title_);

  auto* recording = new QHBoxLayout;
  recording->setSpacing(8);
  auto* bars_label = new QLabel(this);
  bars_label->setFont(default_font(9));
  language.add(bars_label, "bars_label");
  bar_count_ = new QSpinBox(this);
  bar_count_->setRange(1, RiffRecord::kMaxBars);
  // Set before the signal is connected, so showing the stored count does not write it back to the
  // riffs.
  bar_count_->setValue(std::clamp(pads_.riffs().target_bars, 1, RiffRecord::kMaxBars));
  // The arrows change it; typing does not, so the digit keys stay with the pads.
  bar_count_->setFocusPolicy(Qt::NoFocus);
  if (auto* field = bar_count_->findChild<QLineEdit*>()) {
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::NoFocus);
  }
  bar_count_->setFont(default_font(9));
  bar_count_->setFixedWidth(bar_count_->fontMetrics().horizontalAdvance("000") + 40);
  connect(bar_count_, &QSpinBox::valueChanged, this, [this](int value) {
    pads_.riffs().target_bars = std::clamp(value, 1, RiffRecord::kMaxBars);
  });
  bar_display_ = new QLabel(QStringLiteral("\u2014"), this);
  bar_display_->setFont(default_font(10, true));
  // Room for 14 digits keeps the button to its right in place while shorter texts come and go.
  bar_display_->setMinimumWidth(bar_display_->fontMetrics().horizontalAdvance('0') * 14);
  dearm_ = new PanelButton(QString(), default_font(9), QSize(60, 30), this);
  add_text(dearm_, "delete_button");
  dearm_->on_click = [this] {
    pads_.dearm();
    refresh_pads();
  };
  recording->addWidget(bars_label);
  recording->addWidget(bar_count_);
  recording->addWidget(bar_display_);
  recording->addWidget(dearm_);
  recording->addStretch(1);
  column->addLayout(recording);

  auto* pad_row = new QHBoxLayout;
  pad_row->setSpacing(4);
  // Each handler holds its own slot by value: the pad labelled 1 presses slot 0, the one labelled
  // 9 slot 8.
  for (int slot = 0; slot < kPads; ++slot) {
    auto* pad = new PanelButton(QString::number(slot + 1), palatino(16, true),
                                QSize(kPadSize, kPadSize), this);
    pad->on_click = [this, slot] { press_pad(slot); };
    pads_ui_[static_cast<std::size_t>(slot)] = pad;
    pad_row->addWidget(pad);
  }
  pad_row->addStretch(1);
  column->addLayout(pad_row);

  auto* queue_row = new QHBoxLayout;
  queue_row->setSpacing(6);
  delete_single_ = new PanelButton(QString(), default_font(9), QSize(100, 30), this);
  add_text(delete_single_, "delete_single");
  delete_single_->on_click = [this] {
    pads_.toggle_delete_mode();
    refresh_buttons();
  };
  clear_all_ = new PanelButton(QString(), default_font(9), QSize(80, 30), this);
  add_text(clear_all_, "clear_all");
  clear_all_->on_click = [this] {
    pads_.clear_all();
    refresh_pads();
  };
  one_shot_ = new PanelButton(QStringLiteral("1-SHOT"), default_font(9, true), QSize(70, 40), this);
  one_shot_->on_click = [this] { set_queue_mode(QueueManager::MODE_ONE_SHOT); };
  loop_ = new PanelButton(QStringLiteral("LOOP"), default_font(9, true), QSize(70, 40), this);
  loop_->on_click = [this] { set_queue_mode(QueueManager::MODE_LOOP); };
  clear_queue_ =
      new PanelButton(QStringLiteral("\u2715"), default_font(14, true), QSize(40, 40), this);
  // refresh_pads() also redraws the status line and the mode buttons, so this one call shows the
  // result.
  clear_queue_->on_click = [this] {
    pads_.riffs()._queue_clear();
    refresh_pads();
  };
  queue_line_ = new QueueStatusLine(this);
  queue_row->addWidget(delete_single_);
  queue_row->addWidget(clear_all_);
  queue_row->addSpacing(15);
  queue_row->addWidget(one_shot_);
  queue_row->addWidget(loop_);
  queue_row->addWidget(clear_queue_);
  queue_row->addWidget(queue_line_, 1);
  column->addLayout(queue_row);
}

// The mode is compared by its text. Pressing LOOP in loop mode gives MODE_OFF; pressing it in
// one-shot mode gives MODE_LOOP.
void LoopPadPanel::set_queue_mode(const char* mode) {
  SimpleBassline& riffs = pads_.riffs();
  // The lit button goes off (which empties the queue); the other switches and keeps it.
  riffs._queue_set_mode(riffs.queue.get_mode() == mode ? QueueManager::MODE_OFF : mode);
  refresh_buttons();
  refresh_pads();
}

ButtonLook LoopPadPanel::normal_look() const {
  return {colour(theme_.bg, "#23000e"), colour(theme_.border_neutral, kNeutral),
          colour(theme_.fg, "#d8b586")};
}

ButtonLook LoopPadPanel::lit_look(std::string_view theme_value, const char* fallback) const {
  const QColor lit = colour(theme_value, fallback);
  return {lit, lit, QColor("#FFFFFF")};
}

void LoopPadPanel::set_theme(const ThemeRecord& theme) {
  // Kept by value, since every later refresh reads its colours after the caller's record may have
  // changed.
  theme_ = theme;
  refresh_buttons();
  refresh_pads();
}

void LoopPadPanel::refresh_buttons() {
  ButtonLook hover = normal_look();
  hover.fill = colour(theme_.ekg_wave, kGold);
  const std::string& mode = pads_.riffs().queue.get_mode();
  const auto show = [&](PanelButton* button, bool lit, const ButtonLook& lit_as) {
    button->set_look(lit ? lit_as : normal_look());
    // A lit button gets no hover look; otherwise the pointer, still over it after the click, would
    // hide that it is on.
    button->set_hover_look(lit ? std::nullopt : std::optional(hover));
  };
  show(one_shot_, mode == QueueManager::MODE_ONE_SHOT, lit_look(theme_.queue_oneshot, kOneShot));
  show(loop_, mode == QueueManager::MODE_LOOP, lit_look(theme_.queue_loop, kLoop));
  show(delete_single_, pads_.delete_mode(), lit_look(theme_.delete_active, kDelete));
  // These two are never lit, so the empty look passed for them is not used.
  show(clear_all_, false, {});
  show(dearm_, false, {});
  clear_queue_->set_look(normal_look());
  clear_queue_->set_hover_look(lit_look(theme_.delete_active, kDelete));
}

void LoopPadPanel::refresh_pads() {
  SimpleBassline& riffs = pads_.riffs();
  // Each call moves the blink on by one step, the calls after a click included. Steps 0 to 2 are
  // on and 3 to 5 off, so calls 100 ms apart give a 600 ms cycle. Reading it once per call keeps
  // all pads in the same phase.
  const bool blink = blink_step_ < kBlinkSteps / 2;
  blink_step_ = (blink_step_ + 1) % kBlinkSteps;
  // An empty optional equals no slot number, not even 0. A muted pad that is next alternates
  // between the armed colour and, in the off half, the plain muted look; its test must therefore
  // stay ahead of the plain muted one.
  const std::optional<int> next = riffs.next_queued_slot();
  const int count_in = riffs.get_count_in_beats_remaining();
  const QColor black("#000000");
  const auto solid = [](const QColor& c, const QColor& text) { return ButtonLook{c, c, text}; };
  const QColor armed = colour(theme_.pad_armed, "#FF8C00");
  for (int slot = 0; slot < kPads; ++slot) {
    PanelButton* pad = pads_ui_[static_cast<std::size_t>(slot)];
    const std::string state = riffs.get_loop_pad_state(slot);
    QString text = QString::number(slot + 1);
    ButtonLook look;
    if (state == "recording") {
      look = solid(colour(theme_.pad_record, "#FF0000"), QColor("#FFFFFF"));
    } else if (state == "count_in") {
      look = solid(blink ? QColor(kPadCountIn) : armed, black);
      // The beats left replace the pad's number only while there are some; at 0 the number
      // returns.
      if (count_in > 0) text = QString::number(count_in);
    } else if (state == "armed") {
      look = solid(armed, black);
    } else if (state == "playing") {
      look = solid(colour(theme_.pad_playing, "#00CC00"), black);
    } else if (state == "muted" && next == slot && blink) {
      look = solid(armed, black);
    } else if (state == "muted") {
      look = solid(colour(theme_.pad_muted, "#666666"), colour(theme_.pad_muted_fg, "#AAAAAA"));
    } else {
      // A state not named above ends here too and is drawn as an empty pad.
      look = {colour(theme_.bg, "#23000e"), colour(theme_.pad_empty_border, "#555555"),
              colour(theme_.fg, "#d8b586")};
    }
    pad->set_text(text);
    pad->set_look(look);
    // Hovering changes only the fill, so the outline still tells the pad's state under the
    // pointer.
    ButtonLook hover = look;
    hover.fill = colour(theme_.ekg_wave, kGold);
    pad->set_hover_look(hover);
  }

  // The bar display.
  QString shown = QStringLiteral("\u2014");
  QColor shown_colour = colour(theme_.fg, "#d8b586");
  // The first condition that holds decides the text: if recording and playback both hold, the
  // recording's bar is shown.
  if (riffs.armed()) {
    shown = qs(t("waiting_for_input"));
    shown_colour = QColor("#ffaa00");
  } else if (riffs.is_recording()) {
    shown = qs(t("bar_indicator",
                 {{"current", riffs.current_recording_bar()}, {"total", riffs.target_bars}}));
    shown_colour = QColor(kGold);
  } else if (riffs.is_playing) {
    const SimpleBassline::BarDisplay bar = riffs.bar_display();
    // Without a bar count the plain "playing" text stands in, so a total of 0 is not shown.
    shown = bar.bars > 0 ? qs(t("bar_indicator", {{"current", bar.bar}, {"total", bar.bars}}))
                         : qs(t("playing"));
    shown_colour = QColor("#00FF00");
  }
  bar_display_->setText(shown);
  set_colours(bar_display_, {{QPalette::WindowText, shown_colour.name()}});

  queue_line_->set_status(riffs.queue.get_status().first);
  refresh_buttons();
}

void LoopPadPanel::update_bassline_button() {
  const SimpleBassline& riffs = pads_.riffs();
  // The bar display uses target_bars as the total during a recording, so locking the control keeps
  // it from moving that total midway.
  bar_count_->setEnabled(!(riffs.is_playing || riffs.is_recording() || riffs.armed()));
}

void LoopPadPanel::press_pad(int slot) {
  const std::optional<LoopPads::Flash> flash = pads_.press(slot);
  // The refresh sets the look beneath and the flash covers only its fill, so the pad already has
  // its new colour when the flash ends. A flash needs a slot from 0 to 8, as pad() uses it
  // directly as an array index.
  refresh_pads();
  if (flash) pad(slot)->flash(QColor(flash->fill), flash->ms);
}

}  // namespace movra
