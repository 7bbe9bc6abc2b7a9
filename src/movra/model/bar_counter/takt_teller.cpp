/*
 * Turns tap moments into intervals and bars, and derives the averages and the rate from them. The
 * first tap only sets the starting point; a later one adds its interval to the whole count and to
 * the open bar, and a full bar moves to the completed ones and has the averages recomputed. The
 * rate is refreshed at each tap from all intervals, those of the open bar included. A reset
 * empties the count and blanks the displayed rate, but leaves the computed results.
 */
#include "movra/model/bar_counter/takt_teller.hpp"

#include <algorithm>
#include <numeric>

#include "movra/model/bar_counter/number_format.hpp"
#include "movra/model/language.hpp"

namespace movra {

TaktTellerTexts TaktTellerTexts::current() {
  return {t("average_result"), t("none"),      t("average_percentage"), t("average_time_per_bar"),
          t("seconds_abbr"),   t("bars_list"), t("none_registered")};
}

bool TaktTeller::registrer_slag(double moment) {
  bool completed = false;
  if (!start_tid) {
    start_tid = moment;
    slag_nummer = 1;
    slag_tider.clear();
    aktiv_takt.clear();
    alle_takter.clear();
  } else {
    const double interval = std::max(0.0, moment - *start_tid);
    slag_tider.push_back(interval);
    aktiv_takt.push_back(interval);
    // Never moves back, so after a tap with an earlier moment the next interval is still measured
    // from the latest one.
    start_tid = std::max(moment, *start_tid);
    // With 4 beats the fifth tap raises the number to 5 and closes a bar of four intervals. The
    // same tap is beat 1 of the next bar, so the number returns to 1 and start_tid stays set.
    if (++slag_nummer > taktart) {
      alle_takter.push_back(std::move(aktiv_takt));
      // A moved-from vector has unspecified contents, so it is cleared before the next bar uses
      // it.
      aktiv_takt.clear();
      beregn_prosent();
      slag_nummer = 1;
      completed = true;
    }
  }
  beregn_takter_per_minutt();
  return completed;
}

void TaktTeller::start_telling() {
  start_tid.reset();
  slag_nummer = 0;
  slag_tider.clear();
  aktiv_takt.clear();
  alle_takter.clear();
  shown_rate_.reset();
}

bool TaktTeller::change_taktart(int delta) {
  const int next = taktart + delta;
  if (next < kMinTaktart || next > kMaxTaktart) return false;
  taktart = next;
  // Bars of different lengths must not mix in one count: beregn_prosent takes the number of beats
  // from the first bar.
  if (start_tid) start_telling();
  return true;
}

void TaktTeller::beregn_prosent() {
  if (alle_takter.empty()) return;
  const double bars = static_cast<double>(alle_takter.size());
  double all = 0.0;
  for (const auto& bar : alle_takter) all += std::accumulate(bar.begin(), bar.end(), 0.0);
  gjennomsnitt_takt_tid = all / bars;
  const std::size_t beats = alle_takter.front().size();
  snittprosent.assign(beats, 0.0);
  for (const auto& bar : alle_takter) {
    const double total = std::accumulate(bar.begin(), bar.end(), 0.0);
    // A bar whose taps all fell on one moment has no shares; dividing by its total would give NaN.
    if (total <= 0.0) continue;
    for (std::size_t i = 0; i < beats && i < bar.size(); ++i) {
      // Sums shares, not times, so slow bars weigh no more than fast ones: bars of 1 + 1 s and 1 +
      // 3 s give the first beat (50 + 25) / 2 = 37.5.
      snittprosent[i] += bar[i] / total * 100.0;
    }
  }
  for (double& share : snittprosent) share = round_decimals(share / bars, 2);
}

void TaktTeller::beregn_takter_per_minutt() {
  if (slag_tider.empty()) {
    shown_rate_.reset();
    return;
  }
  const double mean =
      std::accumulate(slag_tider.begin(), slag_tider.end(), 0.0) / slag_tider.size();
  if (mean == 0.0) return;
  // A mean interval of 0.5 s in bars of 4 gives 60 / (0.5 * 4) = 30 bars per minute.
  siste_cpm = 60.0 / (mean * taktart);
  shown_rate_ = siste_cpm;
}

std::optional<TaktData> TaktTeller::hent_taktsdata() {
  if (alle_takter.empty()) return std::nullopt;
  beregn_prosent();
  return TaktData{snittprosent, round_decimals(siste_cpm.value_or(0.0), 2),
                  round_decimals(gjennomsnitt_takt_tid.value_or(0.0), 2)};
}

std::string TaktTeller::beat_display_text() const {
  return std::to_string(slag_nummer) + " / " + std::to_string(taktart);
}

std::string TaktTeller::rate_text() const {
  return shown_rate_ ? format_rounded(*shown_rate_, 1) : "\u2014";
}

std::string TaktTeller::result_text(const TaktTellerTexts& texts) const {
  // Decided by the bars and not by snittprosent, which still holds the old averages after a reset.
  if (alle_takter.empty()) return texts.average_result + " " + texts.none;
  std::string shares;
  for (double share : snittprosent) {
    if (!shares.empty()) shares += ", ";
    shares += format_rounded(share, 2);
  }
  return texts.average_percentage + " [" + shares + "]\n" + texts.average_time_per_bar + " " +
         format_rounded(gjennomsnitt_takt_tid.value_or(0.0), 2) + " " + texts.seconds_abbr;
}

std::vector<std::string> TaktTeller::bar_lines(const TaktTellerTexts& texts) const {
  std::string label = texts.bars_list;
  // Moves the colon behind the bar's number: "Takter:" gives "Takter 1: ".
  if (!label.empty() && label.back() == ':') label.pop_back();
  std::vector<std::string> lines;
  for (std::size_t b = 0; b < alle_takter.size(); ++b) {
    std::string line = label + " " + std::to_string(b + 1) + ": ";
    for (std::size_t i = 0; i < alle_takter[b].size(); ++i) {
      if (i > 0) line += ", ";
      line += format_rounded(alle_takter[b][i], 2) + " " + texts.seconds_abbr;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string TaktTeller::empty_bar_list_text(const TaktTellerTexts& texts) {
  return texts.bars_list + " " + texts.none_registered;
}

}  // namespace movra
