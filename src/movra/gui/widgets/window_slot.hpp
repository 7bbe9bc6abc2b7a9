#pragma once
// The one tool window of an owner that builds it anew each time it opens: open raises the open
// window or builds one (a build that throws is logged and its half-built window goes), close
// forgets the widgets and destroys the window, and the window follows the theme's colours.
// GUI thread only.

#include <QPointer>
#include <functional>
#include <string>

#include "movra/gui/widgets/tool_window.hpp"

namespace movra {

class ThemeManager;

class WindowSlot {
 public:
  // build: makes the window, hands it to hold() first and to show() once it is filled; forget:
  // drops the owner's widget pointers (run before the window goes).
  WindowSlot(std::string component, std::function<void()> build, std::function<void()> forget);

  void open();
  void close();
  ToolWindow* window() const { return window_.data(); }
  // The window being built is held here (a failed build closes it).
  void hold(ToolWindow* window) { window_ = window; }
  // The built window coloured by the theme now and at every change of theme, then shown.
  void show(ThemeManager& themes);

 private:
  std::string component_;
  std::function<void()> build_;
  std::function<void()> forget_;
  QPointer<ToolWindow> window_;
};

}  // namespace movra
