/*
 * Builds the report as a list of lines, section by section, and joins them at the end. The summary
 * and the averages come from values the teller already holds, while the beat total, the bar totals
 * and the beat shares are worked out here from its completed bars. Numbers with decimals go
 * through format_rounded, so each kind of value has a fixed number of places.
 */
#include "movra/bar_counter/tap_report.hpp"

#include <numeric>
#include <vector>

#include "movra/bar_counter/number_format.hpp"
#include "movra/bar_counter/takt_teller.hpp"

namespace movra {

std::string build_tap_report(const TaktTeller& teller, const std::string& generated) {
  const std::string rule(70, '=');
  const std::string thin(70, '-');
  std::size_t beats = 0;
  for (const auto& bar : teller.alle_takter) beats += bar.size();
  // A teller without a computed tempo shows as zero here, for both CPM and BPM.
  const double cpm = teller.siste_cpm.value_or(0.0);

  std::vector<std::string> lines{rule, "TAP TEMPO RAPPORT", rule, "Generert: " + generated, ""};
  // BPM is taken from the unrounded CPM: a third of a hundred bars a minute in three beats gives
  // 100.00, where the printed 33.33 times 3 would give 99.99.
  lines.insert(lines.end(),
               {"OPPSUMMERING", thin, "Taktart: " + std::to_string(teller.taktart) + "/4",
                "Antall takter: " + std::to_string(teller.alle_takter.size()),
                "Totalt antall slag: " + std::to_string(beats),
                "Takter per minutt (CPM): " + format_rounded(cpm, 2),
                "Slag per minutt (BPM): " + format_rounded(cpm * teller.taktart, 2), ""});
  lines.insert(lines.end(),
               {"GJENNOMSNITTSVERDIER", thin,
                "Gjennomsnittlig tid per takt: " +
                    format_rounded(teller.gjennomsnitt_takt_tid.value_or(0.0), 3) + " sekunder",
                "", "Gjennomsnittlig prosentfordeling per slag:"});
  // Runs over the averages the teller has, not over taktart, so an empty list leaves just the
  // heading.
  for (std::size_t i = 0; i < teller.snittprosent.size(); ++i) {
    lines.push_back("  Slag " + std::to_string(i + 1) + ": " +
                    format_rounded(teller.snittprosent[i], 2) + "%");
  }
  lines.insert(lines.end(), {"", "DETALJERT TAKTDATA", thin});
  for (std::size_t b = 0; b < teller.alle_takter.size(); ++b) {
    const auto& bar = teller.alle_takter[b];
    const double total = std::accumulate(bar.begin(), bar.end(), 0.0);
    lines.insert(lines.end(), {"", "Takt " + std::to_string(b + 1) + ":",
                               "  Total tid: " + format_rounded(total, 3) + " sek"});
    for (std::size_t j = 0; j < bar.size(); ++j) {
      // Each beat's share is of its own bar: beats of 0.5, 0.5 and 1.0 seconds total 2.0 and read
      // 25.0, 25.0 and 50.0 percent. A bar with no length would divide by zero, so its beats get a
      // plain 0.
      const std::string share = total > 0.0 ? format_rounded(bar[j] / total * 100.0, 1) : "0";
      lines.push_back("  Slag " + std::to_string(j + 1) + ": " + format_rounded(bar[j], 3) +
                      " sek (" + share + "%)");
    }
  }
  lines.insert(lines.end(), {"", rule, "Slutt på rapport", rule});

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace movra
