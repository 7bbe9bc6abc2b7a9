// The bar counter's maths without a window: number printing, tap timing, the analysis of tap
// sequences, the text report and the MIDI file (read back by midicsv).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "movra/model/bar_counter/number_format.hpp"
#include "movra/model/bar_counter/smf_writer.hpp"
#include "movra/model/bar_counter/takt_teller.hpp"
#include "movra/model/bar_counter/tap_clock.hpp"
#include "movra/model/bar_counter/tap_report.hpp"
#include "movra/model/language.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;

TEST(NumberFormat, RoundsTheBinaryValueThenPrintsTheShortestForm) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // 2.835 has no exact binary form and is stored slightly below itself, so two decimals give 2.83
  // and not 2.84. 0.125 is exact, a true tie, and goes to the even digit: 0.12. Trailing zeros are
  // dropped down to one decimal, so 42 prints as 42.0, and 29.99 at one decimal carries over to
  // 30.0.
  for (const Case c :
       {Case{2.835, 2, "2.83"}, Case{42.0, 2, "42.0"}, Case{1.84, 2, "1.84"}, Case{0.5, 2, "0.5"},
        Case{3.3333, 2, "3.33"}, Case{0.125, 2, "0.12"}, Case{29.99, 1, "30.0"},
        Case{0.0005, 3, "0.001"}, Case{7.0, 3, "7.0"}, Case{123456.789, 2, "123456.79"}}) {
    EXPECT_EQ(format_rounded(c.value, c.decimals), c.text) << c.value;
  }
  // The numeric rounding has to agree with the printed one, hence the same 2.835 again.
  EXPECT_EQ(round_decimals(2.835, 2), 2.83);
  EXPECT_EQ(round_decimals(35.294117647, 2), 35.29);
}

// The first stamp is tied to its delivery time, and later taps are placed by the difference
// between stamps. The second tap lands at 50.040 + 0.420 = 50.460 although it was handled at
// 50.420, so a late event loop does not distort the rhythm.
TEST(TapClock, TapsKeepTheirEventsDistanceHoweverLateTheyAreHandled) {
  TapClock clock;
  // Stamps 420 ms and 350 ms apart, handled 40 ms late, then at once, then 5 ms late.
  const double first = clock.moment(1'000'000, 50.040);
  EXPECT_DOUBLE_EQ(first, 50.040);
  EXPECT_NEAR(clock.moment(1'000'420, 50.420) - first, 0.420, 1e-9);
  EXPECT_NEAR(clock.moment(1'000'770, 50.775) - first, 0.770, 1e-9);
  // The 32-bit millisecond counter wraps between two taps.
  TapClock wrapping;
  // The second stamp has already been extended past 32 bits: 0x100000064 - 0xFFFFFF00 = 0x164, or
  // 356 ms.
  const double before = wrapping.moment(0xFFFFFF00u, 10.0);
  EXPECT_NEAR(wrapping.moment(0x100000064ull, 10.356) - before, 0.356, 1e-9);
  // An event without a stamp counts at delivery; a stamp behind the last one starts again
  // from delivery, never before the previous tap.
  TapClock mixed;
  EXPECT_DOUBLE_EQ(mixed.moment(0, 3.0), 3.0);
  EXPECT_DOUBLE_EQ(mixed.moment(5000, 3.5), 3.5);
  // Stamp 4000 lies behind 5000, and delivery at 3.2 lies before the previous tap at 3.5, so the
  // result is held at 3.5. That pair becomes the new anchor: stamp 4100 then gives 3.5 + 0.1 =
  // 3.6, not its delivery time 3.7.
  EXPECT_DOUBLE_EQ(mixed.moment(4000, 3.2), 3.5);
  EXPECT_DOUBLE_EQ(mixed.moment(4100, 3.7), 3.6);
}

// One step of a tap sequence: a tap at a moment, or beats per bar one up or down.
struct Step {
  double tap = 0.0;
  // Zero marks a tap; with another value the step changes the beats per bar and the tap moment is
  // ignored.
  int taktart_delta = 0;
};
Step tap(double t) {
  return {t, 0};
}
Step taktart(int delta) {
  return {0.0, delta};
}

struct Expected {
  const char* beat_display;
  const char* rate;
  std::string result;
  // One line per finished bar. Empty also means that hent_taktsdata() must return nothing.
  std::vector<std::string> bars;
};

TEST(TaktTellerAnalysis, TapSequences) {
  ASSERT_TRUE(set_language("nn"));
  struct Case {
    const char* name;
    int taktart;
    std::vector<Step> steps;
    Expected expected;
  };
  const std::string none = "Snittresultat: Ingen";
  std::vector<Step> even;
  // Nine taps enclose eight intervals, two full 4/4 bars. The ninth also opens the third bar, so
  // the display reads 1 / 4.
  for (int i = 0; i < 9; ++i) even.push_back(tap(10.0 + 0.5 * i));
  // The rate is 60 s divided by the mean interval times the beats per bar, and an unfinished bar
  // counts too: six taps over 2.6 s in 4/4 give 60 / (2.6 / 5 * 4) = 28.8. The percentages use
  // finished bars and average the bars' shares, not their seconds: first beats of 42% and 45% give
  // 43.5%, while pooling 1.32 s out of 3.0 s would give 44%.
  const std::vector<Case> cases{
      {"even 4/4, nine taps",
       4,
       even,
       {"1 / 4",
        "30.0",
        "Snittprosent: [25.0, 25.0, 25.0, 25.0]\nGjennomsnittlig tid per takt: 2.0 sek",
        {"Takter 1: 0.5 sek, 0.5 sek, 0.5 sek, 0.5 sek",
         "Takter 2: 0.5 sek, 0.5 sek, 0.5 sek, 0.5 sek"}}},
      {"fifth tap already covers bar 1",
       4,
       {tap(0), tap(0.52), tap(1.0), tap(1.5), tap(2.0), tap(2.6)},
       {"2 / 4",
        "28.8",
        "Snittprosent: [26.0, 24.0, 25.0, 25.0]\nGjennomsnittlig tid per takt: 2.0 sek",
        {"Takter 1: 0.52 sek, 0.48 sek, 0.5 sek, 0.5 sek"}}},
      {"one springar bar",
       3,
       {tap(0), tap(0.42), tap(0.77), tap(1.0)},
       {"1 / 3",
        "60.0",
        "Snittprosent: [42.0, 35.0, 23.0]\nGjennomsnittlig tid per takt: 1.0 sek",
        {"Takter 1: 0.42 sek, 0.35 sek, 0.23 sek"}}},
      {"two springar bars of different shape",
       3,
       {tap(0), tap(0.42), tap(0.77), tap(1.0), tap(1.9), tap(2.5), tap(3.0)},
       {"1 / 3",
        "40.0",
        "Snittprosent: [43.5, 32.5, 24.0]\nGjennomsnittlig tid per takt: 1.5 sek",
        {"Takter 1: 0.42 sek, 0.35 sek, 0.23 sek", "Takter 2: 0.9 sek, 0.6 sek, 0.5 sek"}}},
      {"beats per bar changed mid-way resets the count",
       4,
       {tap(0), tap(0.5), tap(1.0), taktart(-1), tap(5.0), tap(5.4), tap(5.8), tap(6.2)},
       {"1 / 3",
        "50.0",
        "Snittprosent: [33.33, 33.33, 33.33]\nGjennomsnittlig tid per takt: 1.2 sek",
        {"Takter 1: 0.4 sek, 0.4 sek, 0.4 sek"}}},
      {"limits change nothing, a change before the first tap keeps the count",
       1,
       {taktart(-1), taktart(+1), tap(0), tap(0.5)},
       {"2 / 2", "60.0", none, {}}},
      {"a single tap", 4, {tap(7.0)}, {"1 / 4", "\u2014", none, {}}},
      {"long gaps",
       2,
       {tap(0), tap(20.0), tap(20.5)},
       {"1 / 2",
        "2.9",
        "Snittprosent: [97.56, 2.44]\nGjennomsnittlig tid per takt: 20.5 sek",
        {"Takter 1: 20.0 sek, 0.5 sek"}}},
  };
  // Fetched after set_language(), because the expected strings are Norwegian.
  const TaktTellerTexts texts = TaktTellerTexts::current();
  for (const Case& c : cases) {
    TaktTeller teller;
    teller.taktart = c.taktart;
    for (const Step& step : c.steps) {
      if (step.taktart_delta != 0) {
        teller.change_taktart(step.taktart_delta);
      } else {
        teller.registrer_slag(step.tap);
      }
    }
    EXPECT_EQ(teller.beat_display_text(), c.expected.beat_display) << c.name;
    EXPECT_EQ(teller.rate_text(), c.expected.rate) << c.name;
    EXPECT_EQ(teller.result_text(texts), c.expected.result) << c.name;
    EXPECT_EQ(teller.bar_lines(texts), c.expected.bars) << c.name;
    EXPECT_EQ(teller.hent_taktsdata().has_value(), !c.expected.bars.empty()) << c.name;
  }
}

TEST(TaktTellerAnalysis, ResetClearsTheCountButKeepsTheResults) {
  TaktTeller teller;
  teller.taktart = 12;
  // 12 is the upper limit: the change is refused, which the return value reports.
  EXPECT_FALSE(teller.change_taktart(+1));
  teller.taktart = 2;
  for (double t : {0.0, 0.6, 1.0}) teller.registrer_slag(t);
  // The intervals 0.6 s and 0.4 s fill one bar of two beats. The reset empties the taps, so the
  // texts and hent_taktsdata() fall back to nothing, while snittprosent and siste_cpm still hold
  // that bar's 60/40 split and 60 bars per minute.
  teller.start_telling();
  EXPECT_EQ(teller.beat_display_text(), "0 / 2");
  EXPECT_EQ(teller.rate_text(), "\u2014");
  EXPECT_EQ(teller.result_text(TaktTellerTexts::current()), "Snittresultat: Ingen");
  EXPECT_EQ(TaktTeller::empty_bar_list_text(TaktTellerTexts::current()),
            "Takter: Ingen registrert");
  EXPECT_FALSE(teller.hent_taktsdata());
  EXPECT_EQ(teller.snittprosent, (std::vector<double>{60.0, 40.0}));
  EXPECT_DOUBLE_EQ(*teller.siste_cpm, 60.0);
}

// Binary mode keeps the line endings as they are on disk, which a byte-for-byte comparison needs.
// A file that can't be opened gives an empty string, so the caller checks for that first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two 3/4 bars of a springar, tapped at whole and fractional milliseconds.
TaktTeller springar_count() {
  TaktTeller teller;
  teller.taktart = 3;
  // Seven taps close two bars, of 1.0 s and 1.9 s. Intervals such as 0.4215 s carry half
  // milliseconds, so the report has something to round.
  for (double t : {12.0, 12.4215, 12.7705, 13.0, 13.8335, 14.4685, 14.9}) {
    teller.registrer_slag(t);
  }
  return teller;
}

TEST(TapReport, MatchesTheFixtureByteForByte) {
  const TaktTeller teller = springar_count();
  const std::string fixture = read_file(fs::path(MOVRA_TEST_FIXTURE_DIR) / "tap_report.txt");
  ASSERT_FALSE(fixture.empty());
  // The time is passed in as text, so the output does not depend on the clock.
  EXPECT_EQ(build_tap_report(teller, "2025-03-01 14:05:09"), fixture);
  // Saved while English is on screen, the report is in English.
  ASSERT_TRUE(set_language("en"));
  const std::string english = build_tap_report(teller, "2025-03-01 14:05:09");
  // The language is shared by the whole program, so it is put back for whatever runs next.
  ASSERT_TRUE(set_language("nn"));
  EXPECT_TRUE(english.find("TAP TEMPO REPORT\n") != std::string::npos);
  EXPECT_TRUE(english.find("Bars per minute (CPM): ") != std::string::npos);
  EXPECT_TRUE(english.ends_with("End of report\n" + std::string(70, '=')));
}

TEST(TapReport, FileNameGetsTxtUnlessItEndsInTxtInAnyCase) {
  // Just the last four characters decide: takt.txt.bak still gets the ending, and so does a name
  // that is txt without a dot. The folder part stays as given.
  const std::pair<std::string, std::string> cases[] = {{"takt", "takt.txt"},
                                                       {"takt.txt", "takt.txt"},
                                                       {"takt.TXT", "takt.TXT"},
                                                       {"takt.Txt", "takt.Txt"},
                                                       {"takt.v2", "takt.v2.txt"},
                                                       {"takt.txt.bak", "takt.txt.bak.txt"},
                                                       {"/tmp/a b/txt", "/tmp/a b/txt.txt"},
                                                       {"", ".txt"}};
  for (const auto& [chosen, written] : cases)
    EXPECT_EQ(report_file_name(chosen), written) << chosen;
}

TEST(TapMidi, ReadBackByAnIndependentReader) {
  // The tempo is in microseconds per quarter note, so 0.42 s becomes 420000. Zero and NaN fall
  // back to 500000, MIDI's default of 120 beats per minute; the very long and very short intervals
  // are held at the 24-bit maximum and at 1.
  EXPECT_EQ(tempo_for_interval(0.42), 420000u);
  EXPECT_EQ(tempo_for_interval(0.0), 500000u);
  EXPECT_EQ(tempo_for_interval(std::numeric_limits<double>::quiet_NaN()), 500000u);
  EXPECT_EQ(tempo_for_interval(20.0), kMaxMidiTempo);  // 24 bits: 16.78 s at most
  EXPECT_EQ(tempo_for_interval(1e-9), 1u);

  // One springar bar and one with a 20 s pause in it; the bar being tapped is not written.
  const std::vector<std::vector<double>> bars{{0.42, 0.35, 0.23}, {20.0, 0.5, 0.25}};
  const fs::path file = fs::temp_directory_path() / "movra-tap-test.mid";
  {
    // The inner block closes the stream, so the bytes are on disk before midicsv opens the file.
    std::ofstream out(file, std::ios::binary);
    out << tap_midi_file(bars, 3);
  }
  // The error output is merged in so that the reader's complaints appear in the failure message.
  const std::string command = "midicsv '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string csv;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) csv += buffer;
  // popen() can succeed even when the shell does not find the program; that shows up in the exit
  // status instead.
  ASSERT_EQ(::pclose(pipe), 0) << "midicsv (package midicsv) failed:\n" << csv;
  fs::remove(file);

  // In the time signature the second number is a power of two, so 3, 2 means 3/4.
  std::string expected =
      "0, 0, Header, 1, 1, 480\n"
      "1, 0, Start_track\n"
      "1, 0, Time_signature, 3, 2, 24, 8\n";
  // A beat takes 480 ticks, one quarter note, whatever its real length; the seconds sit in the
  // tempo set at its start. The 20 s pause is capped at 16777215. Six beats of 480 ticks end the
  // track at 2880.
  int at = 0;
  for (const char* tempo : {"420000", "350000", "230000", "16777215", "500000", "250000"}) {
    const std::string t = std::to_string(at);
    expected += "1, " + t + ", Tempo, " + tempo + "\n";
    expected += "1, " + t + ", Note_on_c, 0, 60, 64\n";
    at += 480;
    expected += "1, " + std::to_string(at) + ", Note_off_c, 0, 60, 0\n";
  }
  expected += "1, 2880, End_track\n0, 0, End_of_file\n";
  EXPECT_EQ(csv, expected);
}

}  // namespace
}  // namespace movra
