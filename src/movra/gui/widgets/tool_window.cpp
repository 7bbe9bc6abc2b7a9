/*
 * Gives tool windows their shared behaviour: closing and Escape are passed to the owner's
 * callback, and colours are applied through the palette. The free helpers serve the same windows
 * by setting palette roles, choosing a theme colour or its fallback, and pulling a window back
 * onto its screen.
 */
#include "movra/gui/widgets/tool_window.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "movra/gui/look/theme_manager.hpp"

namespace movra {

void set_colours(QWidget* widget,
                 std::initializer_list<std::pair<QPalette::ColorRole, QString>> colours) {
  QPalette palette = widget->palette();
  for (const auto& [role, colour] : colours) palette.setColor(role, QColor(colour));
  widget->setPalette(palette);
}

QString theme_colour(std::string_view colour, const char* fallback) {
  // A string_view need not end in a null character, so its size is passed along.
  return colour.empty() ? QString(fallback)
                        : QString::fromUtf8(colour.data(), static_cast<int>(colour.size()));
}

void keep_on_screen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  // QRect::right() is left + width - 1, hence the + 1. On an area from 0 to 1919, a 300 wide frame
  // at 1800 moves to 1620; a 2000 wide one would get -80, which the outer max lifts to 0.
  const int x = std::max(area.left(), std::min(frame.x(), area.right() + 1 - frame.width()));
  const int y = std::max(area.top(), std::min(frame.y(), area.bottom() + 1 - frame.height()));
  if (x != frame.x() || y != frame.y()) window->move(x, y);
}

ToolWindow::ToolWindow(std::function<void()> on_close, QWidget* parent)
    : QWidget(parent, Qt::Window), on_close_(std::move(on_close)) {}

void ToolWindow::closeEvent(QCloseEvent* event) {
  // Accepted, so that closing every window (the program's quit) is never refused; the owner
  // destroys the window afterwards, which must not happen inside its own close event.
  event->accept();
  // The lambda holds a copy of the callback, and with this as context the call is dropped if the
  // window is destroyed first.
  QTimer::singleShot(0, this, [close = on_close_] { close(); });
}

void ToolWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    on_close_();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ToolWindow::recolour(const ThemeRecord& theme, const QString& bg, const QString& fg) {
  setAutoFillBackground(true);
  set_colours(this, {{QPalette::Window, bg}, {QPalette::WindowText, fg}});
  ThemeManager::recolour_tree(this, theme);
}

}  // namespace movra
