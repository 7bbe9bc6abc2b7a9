/*
 * Paints a square plus button by hand and runs the stored callback on a left press or on Return or
 * Enter. The pointer handlers only flip hovered_ and request a repaint, and restyle does the same
 * with the colours, so paintEvent is the one place where both come together.
 */
#include "movra/gui/widgets/square_add_button.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace movra {

SquareAddButton::SquareAddButton(std::function<void()> on_add, int size, QWidget* parent)
    : QWidget(parent), on_add_(std::move(on_add)), size_(size) {
  setFixedSize(size, size);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void SquareAddButton::restyle(const QColor& bg, const QColor& fg) {
  bg_ = bg;
  fg_ = fg;
  update();
}

void SquareAddButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), bg_);
  // Hovering swaps fill and plus colour, while the outline keeps fg_ in both states.
  const QColor fill = hovered_ ? fg_ : bg_;
  const QColor ink = hovered_ ? bg_ : fg_;
  p.setPen(QPen(fg_, 1));
  p.setBrush(fill);
  // Drawn before antialiasing is switched on, so the outline stays crisp; at size 22 it spans 1 to
  // 21.
  p.drawRect(QRectF(1, 1, size_ - 2, size_ - 2));
  // A plus from max(4, size * 0.22) to size minus that, crossing at size / 2.
  const int stroke = std::max(2, size_ / 10);
  // At size 22, 4.84 is cut to 4 and mid is 11, so each arm runs from 4 to 18 with a stroke of 2.
  const int inset = std::max(4, static_cast<int>(size_ * 0.22));
  const int mid = size_ / 2;
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, stroke, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(inset, mid), QPointF(size_ - inset, mid));
  p.drawLine(QPointF(mid, inset), QPointF(mid, size_ - inset));
}

void SquareAddButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SquareAddButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void SquareAddButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && on_add_) on_add_();
}

void SquareAddButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && on_add_) {
    on_add_();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace movra
