#pragma once
// The tooltips of the main window's toolbar and transport buttons, each naming its action and
// its key in the current language. Attached again after a language switch: a widget never
// shows two. GUI thread only.

#include <QPointer>
#include <string>
#include <vector>

#include "movra/gui/widgets/tool_tip.hpp"

class QWidget;

namespace movra {

class TooltipManager {
 public:
  struct Target {
    QPointer<QWidget> widget;  // null when the window has no such widget
    std::string key;           // its text in the language tables
  };

  explicit TooltipManager(std::vector<Target> targets);

  // Attaches a tooltip to every target that exists, replacing the one it had.
  void setup_all_tooltips();
  void refresh_tooltips() { setup_all_tooltips(); }

  struct Attached {
    QPointer<QWidget> widget;
    std::string key;
    QPointer<ToolTip> tooltip;
  };
  const std::vector<Attached>& active_tooltips() const { return active_tooltips_; }

 private:
  std::vector<Target> targets_;
  std::vector<Attached> active_tooltips_;
};

}  // namespace movra
