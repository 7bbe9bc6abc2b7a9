/*
 * Opens a small label window once the pointer has stayed on a widget for the delay. The event
 * filter starts a single-shot timer on entry, and its timeout builds the label; leaving, hiding or
 * pressing the widget stops the timer and closes the label, whichever of the two is active.
 */
#include "movra/gui/widgets/tool_tip.hpp"

#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace movra {

namespace {
constexpr int kOffsetX = 25;
constexpr int kOffsetY = 20;
}  // namespace

ToolTip::ToolTip(QWidget* widget, const QString& text, int delay_ms)
    : QObject(widget), widget_(widget), text_(text) {
  wait_.setSingleShot(true);
  wait_.setInterval(delay_ms);
  connect(&wait_, &QTimer::timeout, this, [this] { show_tip(); });
  widget_->installEventFilter(this);
}

ToolTip::~ToolTip() {
  // The label has no parent, so Qt would not remove it together with this object.
  hide_tip();
}

QLabel* ToolTip::shown() const {
  return tip_;
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    switch (event->type()) {
      case QEvent::Enter:
        wait_.start();
        break;
      case QEvent::Leave:
      case QEvent::Hide:
      case QEvent::MouseButtonPress:
        hide_tip();
        break;
      default:
        break;
    }
  }
  // False lets the widget handle the event as usual.
  return false;
}

void ToolTip::show_tip() {
  if (tip_ || !widget_->isVisible()) return;
  tip_ = new QLabel(text_, nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
  tip_->setAttribute(Qt::WA_DeleteOnClose);
  tip_->setAttribute(Qt::WA_ShowWithoutActivating);
  tip_->setStyleSheet(
      "QLabel { color: black; background: #ffffe0; border: 1px solid black; "
      "padding: 1px 3px; }");
  tip_->adjustSize();
  tip_->move(widget_->mapToGlobal(QPoint(kOffsetX, kOffsetY)));
  tip_->show();
}

void ToolTip::hide_tip() {
  wait_.stop();
  if (tip_) tip_->close();  // deletes itself
  // Closing only schedules the deletion, so the pointer is cleared here; otherwise a quick
  // re-entry could find the old label and show nothing.
  tip_ = nullptr;
}

}  // namespace movra
