/*
 * Paints the keys and turns pointer events into notes. A resize recomputes the layout from the
 * widget's size, and painting, hovering, clicking and flashing use that same layout, so a click
 * finds the key drawn under it. Hover and lit state are kept by note number and so outlast a new
 * layout; a change to either only asks for a repaint, and paintEvent reads them when Qt runs it.
 */
#include "movra/gui/keyboard/piano_keys.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "movra/gui/look/style_manager.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kWhiteFill = "#d8b586";
constexpr const char* kWhiteOutline = "#23000e";
constexpr const char* kBlackFill = "#0f0006";
constexpr const char* kBlackOutline = "#d8b586";
constexpr const char* kHoverFill = "#d2933f";
constexpr const char* kHoverOutline = "#ffcc00";
constexpr const char* kLitFill = "#e04848";
constexpr const char* kLabel = "#d8b586";

// lit_ and flash_generation_ have 128 entries, so this check must come before either is indexed.
bool valid_note(int note) {
  return note >= 0 && note < 128;
}

}  // namespace

PianoKeys::PianoKeys(QWidget* parent) : QWidget(parent) {
  setMinimumSize(PianoLayout::kMinSurfaceWidth, kMinHeight);
  // Without tracking, Qt sends move events only while a button is held, and hovering would find no
  // key.
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  tip_ = new QLabel(this);
  tip_->setFont(default_font(9));
  tip_->setStyleSheet(QStringLiteral(
      "QLabel { background: #ffffe0; color: black; border: 1px solid black; padding: 1px 4px; }"));
  tip_->hide();
}

// Flashes of one note may overlap: with 200 ms flashes started at 0 and 100 ms, the timer at 200
// finds a newer generation and does nothing, and the one at 300 puts the key out.
void PianoKeys::flash(int note, int ms) {
  if (!valid_note(note) || layout_.key_of(note) == nullptr) return;
  const auto i = static_cast<std::size_t>(note);
  lit_.set(i);
  const int generation = ++flash_generation_[i];
  update();
  // With this as context object, Qt drops the call if the widget is destroyed first.
  QTimer::singleShot(ms, this, [this, i, generation] {
    if (flash_generation_[i] != generation) return;  // lit again meanwhile: that flash ends it
    lit_.reset(i);
    update();
  });
}

bool PianoKeys::lit(int note) const {
  return valid_note(note) && lit_.test(static_cast<std::size_t>(note));
}

void PianoKeys::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layout_ = PianoLayout::for_surface(width(), height());
}

void PianoKeys::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  for (const PianoKey& key : layout_.keys) {
    QColor fill(key.black ? kBlackFill : kWhiteFill);
    QColor outline(key.black ? kBlackOutline : kWhiteOutline);
    if (hover_note_ == key.note) {
      fill = QColor(kHoverFill);
      outline = QColor(kHoverOutline);
    }
    // Comes after the hover colours, so a lit key under the pointer has the lit fill but keeps the
    // hover outline.
    if (lit(key.note)) fill = QColor(kLitFill);
    const int pen = key.black ? 1 : 2;
    painter.setPen(QPen(outline, pen));
    painter.setBrush(fill);
    // The pen is centred on the rectangle's edge, so half a pen of inset keeps the outline inside
    // the key: edges 0 and 20 with pen 2 give a rectangle from 1 to 19.
    painter.drawRect(QRectF(key.left + pen / 2.0, key.top + pen / 2.0, key.right - key.left - pen,
                            key.bottom - key.top - pen));
  }
  // Each C named under its key.
  painter.setPen(QColor(kLabel));
  painter.setFont(palatino(10));
  for (const PianoKey& key : layout_.keys) {
    if (key.black || key.note % 12 != 0) continue;
    const int x =
        key.white_index * layout_.white_width + layout_.white_width / 2 + PianoLayout::kMargin;
    const int y = PianoLayout::kMargin + layout_.white_height + 15;
    // Note 60 gives 60 / 12 - 1 = 4, so middle C reads C4.
    const QString name = QStringLiteral("C%1").arg(key.note / 12 - 1);
    painter.drawText(QRect(x - 30, y - 10, 60, 20), Qt::AlignCenter, name);
  }
}

void PianoKeys::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const PianoKey* key = layout_.key_at(at.x(), at.y());
  const std::optional<int> note = key != nullptr ? std::optional(key->note) : std::nullopt;
  if (note != hover_note_) {
    hover_note_ = note;
    update();
  }
  if (!note) {
    tip_->hide();
    return;
  }
  const std::string name = midi_to_note_name(*note);
  tip_->setText(QString::fromStdString(name.empty() ? "MIDI " + std::to_string(*note) : name));
  tip_->adjustSize();
  tip_->move(at + QPoint(16, 12));
  tip_->show();
  tip_->raise();
}

void PianoKeys::leaveEvent(QEvent* event) {
  // No move event comes from outside the widget, so the highlight and the tip must be cleared
  // here.
  hover_note_.reset();
  tip_->hide();
  update();
  QWidget::leaveEvent(event);
}

void PianoKeys::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const PianoKey* key = layout_.key_at(at.x(), at.y());
  if (key == nullptr || !on_key_click) return;
  on_key_click(key->note, (event->modifiers() & Qt::ShiftModifier) != 0);
}

}  // namespace movra
