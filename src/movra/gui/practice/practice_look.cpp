/*
 * Picks a translated text by the kind of phase, and looks it up on each call, so a language change
 * shows at the next one.
 */
#include "movra/gui/practice/practice_look.hpp"

#include <string>

#include "movra/model/language.hpp"

namespace movra {

QString practice_label(const CyclePhase& phase) {
  switch (phase.kind) {
    case CyclePhase::Kind::count_in:
      return QString::fromStdString(
          t("practice_count_in_label", {{"n", std::to_string(phase.count_in.cycle)},
                                        {"of", std::to_string(phase.count_in.of)}}));
    case CyclePhase::Kind::silent:
      return QString::fromStdString(t("practice_silent_label"));
    case CyclePhase::Kind::play:
      break;
  }
  // Ordinary play ends here with a null QString, which isEmpty() reports as empty.
  return {};
}

}  // namespace movra
