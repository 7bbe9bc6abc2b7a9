/*
 * Gathers the report as a list of lines and joins them at the end. The counts and the times of
 * each beat come from the teller's completed bars, while the rate and the averages are read from
 * its stored results, so the teller is not changed. Values are formatted here and handed to t() by
 * name for the wording.
 */
#include "movra/model/bar_counter/tap_report.hpp"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <string_view>
#include <vector>

#include "movra/model/bar_counter/number_format.hpp"
#include "movra/model/bar_counter/takt_teller.hpp"
#include "movra/model/language.hpp"

namespace movra {

std::string build_tap_report(const TaktTeller& teller, const std::string& generated) {
  const std::string rule(70, '=');
  const std::string thin(70, '-');
  std::size_t beats = 0;
  for (const auto& bar : teller.alle_takter) beats += bar.size();
  // This rate rests on all intervals of the count, those of an open bar too, whereas the beats
  // above are counted from completed bars alone. It is 0 when no rate has been computed yet.
  const double cpm = teller.siste_cpm.value_or(0.0);
  const auto count = [](std::size_t n) { return std::to_string(n); };

  std::vector<std::string> lines{rule, t("report_title"), rule,
                                 t("report_generated", {{"time", generated}}), ""};
  // The beats per minute are the bar rate times the beats per bar: 30 bars per minute with 4 beats
  // give 120.0.
  lines.insert(
      lines.end(),
      {t("report_summary"), thin, t("report_taktart", {{"n", std::to_string(teller.taktart)}}),
       t("report_bars", {{"n", count(teller.alle_takter.size())}}),
       t("report_beats", {{"n", count(beats)}}),
       t("report_cpm", {{"value", format_rounded(cpm, 2)}}),
       t("report_bpm", {{"value", format_rounded(cpm * teller.taktart, 2)}}), ""});
  lines.insert(lines.end(),
               {t("report_averages"), thin,
                t("report_average_bar",
                  {{"value", format_rounded(teller.gjennomsnitt_takt_tid.value_or(0.0), 3)}}),
                "", t("report_average_shares")});
  for (std::size_t i = 0; i < teller.snittprosent.size(); ++i) {
    lines.push_back(t("report_beat_share",
                      {{"n", count(i + 1)}, {"value", format_rounded(teller.snittprosent[i], 2)}}));
  }
  lines.insert(lines.end(), {"", t("report_details"), thin});
  for (std::size_t b = 0; b < teller.alle_takter.size(); ++b) {
    const auto& bar = teller.alle_takter[b];
    const double total = std::accumulate(bar.begin(), bar.end(), 0.0);
    lines.insert(lines.end(), {"", t("report_bar", {{"n", count(b + 1)}}),
                               t("report_bar_total", {{"value", format_rounded(total, 3)}})});
    for (std::size_t j = 0; j < bar.size(); ++j) {
      // The share within this bar alone, unlike the averages above: 0.5 s of a 2 s bar prints as
      // 25.0. The test avoids a division by zero for a bar without length.
      const std::string share = total > 0.0 ? format_rounded(bar[j] / total * 100.0, 1) : "0";
      lines.push_back(
          t("report_beat_time",
            {{"n", count(j + 1)}, {"value", format_rounded(bar[j], 3)}, {"share", share}}));
    }
  }
  lines.insert(lines.end(), {"", rule, t("report_end"), rule});

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string report_file_name(const std::string& chosen) {
  constexpr std::string_view kSuffix = ".txt";
  // The size is tested first because chosen.end() - 4 would lie before the start of a shorter
  // name. The cast keeps negative char values out of tolower, which is undefined for them.
  const bool has_suffix =
      chosen.size() >= kSuffix.size() &&
      std::equal(kSuffix.begin(), kSuffix.end(), chosen.end() - kSuffix.size(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  return has_suffix ? chosen : chosen + std::string(kSuffix);
}

}  // namespace movra
