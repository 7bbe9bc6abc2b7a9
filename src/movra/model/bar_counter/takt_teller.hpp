#pragma once
// The bar counter's measurement: taps (moments in seconds on the monotonic clock) become
// intervals, `taktart` intervals make a bar, and the completed bars give each beat's average
// share, the average bar length and the bars per minute. Also the texts the counter window
// shows. No toolkit here; the window feeds the taps. GUI thread only.

#include <optional>
#include <string>
#include <vector>

namespace movra {

// The results handed to the metronome.
struct TaktData {
  std::vector<double> prosent_per_slag;  // average share of each beat, 2 decimals
  double takter_per_minutt = 0.0;        // bars per minute, 2 decimals
  double gjennomsnitt_takt_tid = 0.0;    // average bar length in seconds, 2 decimals
};

// The language texts of the counter, taken once when its window opens.
struct TaktTellerTexts {
  std::string average_result, none, average_percentage, average_time_per_bar, seconds_abbr,
      bars_list, none_registered;

  // The texts of the current language.
  static TaktTellerTexts current();
};

class TaktTeller {
 public:
  static constexpr int kMinTaktart = 1;
  static constexpr int kMaxTaktart = 12;

  // One tap at `moment` (seconds on the monotonic clock; an earlier moment than the previous
  // tap counts as the same moment). True when the tap completed a bar.
  bool registrer_slag(double moment);
  // Clears the count; the results of the last computation stay.
  void start_telling();
  void reset_telling() { start_telling(); }
  // Beats per bar one up or down within 1..12; false at the limit. A change during a count
  // resets it.
  bool change_taktart(int delta);

  // Averages over the completed bars (nothing without one).
  void beregn_prosent();
  // Bars per minute from every interval of the count (nothing without one).
  void beregn_takter_per_minutt();
  // With at least one completed bar: recomputes the averages and returns them.
  std::optional<TaktData> hent_taktsdata();

  // "3 / 4".
  std::string beat_display_text() const;
  // The bars per minute shown, one decimal, or "—".
  std::string rate_text() const;
  // The result line: shares and average bar length, two lines; or "Snittresultat: Ingen".
  std::string result_text(const TaktTellerTexts& texts) const;
  // One line per completed bar: "Takter 1: 0.52 sek, 0.48 sek, 0.5 sek, 0.5 sek".
  std::vector<std::string> bar_lines(const TaktTellerTexts& texts) const;
  // The bar list with no bar: "Takter: Ingen registrert".
  static std::string empty_bar_list_text(const TaktTellerTexts& texts);

  int taktart = 4;
  std::optional<double> start_tid;               // the previous tap of the count
  int slag_nummer = 0;                           // 1-based beat in the bar once tapping has begun
  std::vector<double> slag_tider;                // every interval of the count
  std::vector<double> aktiv_takt;                // intervals of the bar being tapped
  std::vector<std::vector<double>> alle_takter;  // completed bars of `taktart` intervals

  // Results of the last computation; they survive a reset.
  std::vector<double> snittprosent;
  std::optional<double> gjennomsnitt_takt_tid;
  std::optional<double> siste_cpm;  // unrounded

 private:
  std::optional<double> shown_rate_;  // what the rate display shows; none after a reset
};

}  // namespace movra
