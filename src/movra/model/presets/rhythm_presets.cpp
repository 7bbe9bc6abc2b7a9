/*
 * Holds the fixed table of world rhythms, built on the first call and then shared by reference for
 * the rest of the run.
 */
#include "movra/model/presets/rhythm_presets.hpp"

namespace movra {

const std::vector<WorldRhythm>& world_rhythms() {
  // Each row's beat count equals the length of both its lists. The percentages follow the
  // subdivisions, rounded to one decimal: in 2+2+3 a group of two is 2/7, or 28.6, so a row may
  // add up to 99.9 or 100.1.
  static const std::vector<WorldRhythm> rhythms{
      {"5/8 (Balkan, Bulgaria)", 2, {40.0, 60.0}, {2, 3}},
      {"5/8 (omvendt)", 2, {60.0, 40.0}, {3, 2}},
      {"7/8 (Makedonia)", 3, {28.6, 28.6, 42.8}, {2, 2, 3}},
      {"7/8 (Hellas \u2013 Kalamatianos)", 3, {42.8, 28.6, 28.6}, {3, 2, 2}},
      {"9/8 (Balkan \u2013 Daichevo horo)", 4, {22.2, 22.2, 22.2, 33.4}, {2, 2, 2, 3}},
      {"9/8 (Tyrkia \u2013 Karsilamas)", 4, {33.3, 22.2, 22.2, 22.2}, {3, 2, 2, 2}},
      {"9/4 (Tyrkia \u2013 Zeybekiko)", 4, {22.2, 22.2, 22.2, 33.4}, {2, 2, 2, 3}},
      {"10/8 (India \u2013 Jhaptal)", 4, {20.0, 30.0, 20.0, 30.0}, {2, 3, 2, 3}},
      {"11/8 (Bulgaria \u2013 Trakia)", 4, {27.3, 18.2, 27.3, 27.3}, {3, 2, 3, 3}},
      {"13/8 (Balkan)", 5, {23.1, 15.4, 15.4, 23.1, 23.1}, {3, 2, 2, 3, 3}},
      {"10/8 (Armenia \u2013 Us\u00fbl)", 4, {30.0, 20.0, 20.0, 30.0}, {3, 2, 2, 3}},
      {"7/4 (India \u2013 Rupak tala)", 3, {42.8, 28.6, 28.6}, {3, 2, 2}},
      {"5/4 (Arabisk \u2013 Samai thaqil)", 2, {60.0, 40.0}, {3, 2}},
  };
  return rhythms;
}

}  // namespace movra
