#include "movra/gui/widgets/hover.hpp"

#include <QColor>
#include <QEvent>
#include <QFrame>
#include <QObject>
#include <QPalette>
#include <QStackedLayout>
#include <QWidget>
#include <exception>

#include "movra/utils/colour_utils.hpp"

namespace movra {

namespace {

QColor background_of(const QWidget* widget) {
  return widget->palette().color(widget->backgroundRole());
}

void set_background(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(widget->backgroundRole(), colour);
  widget->setPalette(palette);
}

// Event filter on one widget: tints it while pointed at or focused.
class HoverTint : public QObject {
 public:
  HoverTint(QWidget* widget, double amount) : QObject(widget), widget_(widget), amount_(amount) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_) {
      switch (event->type()) {
        case QEvent::Enter:
        case QEvent::FocusIn:
          if (widget_->isEnabled()) tint();  // a disabled widget does not light up
          break;
        case QEvent::Leave:
        case QEvent::FocusOut:
        case QEvent::EnabledChange:
          set_background(widget_, base());
          break;
        default:
          break;
      }
    }
    return false;
  }

 private:
  // The parent's background, or the widget's own when it has no parent.
  QColor base() const {
    const QWidget* parent = widget_->parentWidget();
    return background_of(parent != nullptr ? parent : widget_);
  }

  void tint() {
    try {
      const std::string tinted = tint_auto(base().name().toStdString(), amount_);
      set_background(widget_, QColor(QString::fromStdString(tinted)));
    } catch (const std::exception&) {
      // Purely visual: the widget keeps its background.
    }
  }

  QWidget* widget_;
  double amount_;
};

}  // namespace

void add_hover_soft(QWidget* widget, double amount) {
  widget->setAutoFillBackground(true);
  widget->setFocusPolicy(Qt::TabFocus);
  widget->installEventFilter(new HoverTint(widget, amount));
}

QFrame* _square_cell(QWidget* parent, int w, int h) {
  auto* cell = new QFrame(parent);
  cell->setFixedSize(w, h);
  cell->setAutoFillBackground(true);
  set_background(cell, QColor(QString::fromLatin1(kCellBackground)));
  // A stacked layout gives its widget the whole cell, whatever the widget's size policy.
  auto* layout = new QStackedLayout(cell);
  layout->setContentsMargins(0, 0, 0, 0);
  return cell;
}

}  // namespace movra
