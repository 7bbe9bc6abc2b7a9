#pragma once
// How the pictures mark a count-in and a silent cycle: a colour of their own for each, and the
// label the circle shows ("Count-in 1/2", "Silent"). GUI thread.

#include <QColor>
#include <QString>

#include "movra/model/practice/silent_cycles.hpp"

namespace movra {

inline constexpr QRgb kCountInColour = 0xff1e90ff;
inline constexpr QRgb kSilentColour = 0xff8a8a8a;

// The label for a cycle's phase in the current language; empty while it plays as usual.
QString practice_label(const CyclePhase& phase);

}  // namespace movra
