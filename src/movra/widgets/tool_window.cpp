#include "movra/widgets/tool_window.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QTimer>

namespace movra {

ToolWindow::ToolWindow(std::function<void()> on_close, QWidget* parent)
    : QWidget(parent, Qt::Window), on_close_(std::move(on_close)) {}

void ToolWindow::closeEvent(QCloseEvent* event) {
  // Accepted, so that closing every window (the program's quit) is never refused; the owner
  // destroys the window afterwards, which must not happen inside its own close event.
  event->accept();
  QTimer::singleShot(0, this, [close = on_close_] { close(); });
}

void ToolWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    on_close_();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace movra
