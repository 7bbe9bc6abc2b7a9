/*
 * Keeps at most one tool window for an owner and rebuilds it after each close. open calls the
 * owner's build_, which registers the window through hold and finishes with show; an exception on
 * the way leads to close, which also serves normal closing.
 */
#include "movra/gui/widgets/window_slot.hpp"

#include <exception>

#include "movra/gui/look/theme_manager.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

void colour(ToolWindow* window, const ThemeRecord& theme) {
  window->recolour(theme, theme_colour(theme.bg, "#222"), theme_colour(theme.fg, "#d8b586"));
}

}  // namespace

WindowSlot::WindowSlot(std::string component, std::function<void()> build,
                       std::function<void()> forget)
    : component_(std::move(component)), build_(std::move(build)), forget_(std::move(forget)) {}

void WindowSlot::open() {
  if (window_) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  try {
    build_();
  } catch (const std::exception& e) {
    log_error(component_, "Window not built", &e);
    close();  // the half-built window goes, so that the next open builds it afresh
  }
}

void WindowSlot::close() {
  if (!window_) return;
  QWidget* window = window_;
  // Cleared before forget_ runs, so a nested close returns at once and window() already gives
  // null.
  window_ = nullptr;
  forget_();
  window->hide();
  // Deferred because close can be reached from the window's own key handler.
  window->deleteLater();
}

void WindowSlot::show(ThemeManager& themes) {
  ToolWindow* window = window_;
  if (window == nullptr) return;
  themes.add_hook(ThemeStep::MainWindow, window,
                  [window](const ThemeRecord& theme) { colour(window, theme); });
  // The hook serves later theme changes; this call gives the window its first colours before it
  // appears.
  colour(window, themes.get_current_theme());
  window->show();
  keep_on_screen(window);
  window->raise();
}

}  // namespace movra
