/*
 * Builds a tooltip in the current language for each target whose widget exists, deleting the
 * earlier set first, so a repeated setup replaces the tooltips instead of stacking them on the
 * same widgets.
 */
#include "movra/gui/help/tooltip_manager.hpp"

#include <QString>
#include <QWidget>

#include "movra/model/language.hpp"

namespace movra {

TooltipManager::TooltipManager(std::vector<Target> targets) : targets_(std::move(targets)) {}

void TooltipManager::setup_all_tooltips() {
  for (const Attached& attached : active_tooltips_) delete attached.tooltip.data();
  active_tooltips_.clear();
  for (const Target& target : targets_) {
    if (target.widget == nullptr) continue;
    auto* tip = new ToolTip(target.widget, QString::fromStdString(t(target.key)));
    active_tooltips_.push_back({target.widget, target.key, tip});
  }
}

}  // namespace movra
