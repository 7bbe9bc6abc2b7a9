// The pattern's limits: every setter takes a real, refuses NaN and limits everything else
// before it becomes a whole number.
#include "movra/model/beat_pattern.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace movra {
namespace {

// Checks the range limits of BeatPattern through its public setters and getters. A table pairs
// each setter with a getter and a list of inputs, and one loop runs every row on a new pattern,
// checking both the returned flag and the value read back. A second test feeds text to the
// subdivision setter and then checks the separate static parser, which has its own fallback.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// A limited input still counts as accepted: {-3, 0} expects true and a stored 0, whereas {kNaN,
// {}} expects false and no change.
struct Row {
  double input;
  std::optional<double> stored;  // nothing: refused, the value before stays
};

struct Field {
  const char* name;
  std::function<bool(BeatPattern&, double)> set;
  // Widens whatever the pattern stores to double, so one comparison serves text, integer and real
  // fields.
  std::function<double(const BeatPattern&)> get;
  std::vector<Row> rows;
};

// Beat 1 of a fresh three-beat pattern.
double subdivisions(const BeatPattern& p) {
  // std::stod throws if the stored text does not start with a number, which fails the test instead
  // of comparing a made-up value.
  return std::stod(p.subdivision_vars()[1]);
}

TEST(BeatPatternLimits, SettersLimitRealsBeforeTheyBecomeWholeNumbers) {
  // Lower limits differ by field: 0 becomes velocity 1 but -1 becomes note 0. Duration keeps one
  // decimal, so 12.34 reads back as 12.3, while cpm keeps 57.4 as given.
  const std::vector<Field> fields{
      {"subdivisions",
       [](BeatPattern& p, double v) { return p.set_subdivisions(1, v); },
       subdivisions,
       {{8, 8}, {8.9, 8}, {32.5, 32}, {-3, 0}, {1e12, 32}, {kInf, 32}, {-kInf, 0}, {kNaN, {}}}},
      {"note",
       [](BeatPattern& p, double v) { return p.set_note(1, v); },
       [](const BeatPattern& p) { return double(p.midi_notes()[1]); },
       {{61.7, 61}, {200, 127}, {-1, 0}, {kInf, 127}, {kNaN, {}}}},
      {"velocity",
       [](BeatPattern& p, double v) { return p.set_velocity(1, v); },
       [](const BeatPattern& p) { return double(p.midi_velocities()[1]); },
       {{63.9, 63}, {0, 1}, {1e12, 127}, {-kInf, 1}, {kNaN, {}}}},
      {"duration",
       [](BeatPattern& p, double v) { return p.set_duration(1, v); },
       [](const BeatPattern& p) { return p.sliders()[1]; },
       {{12.34, 12.3}, {0.5, 1}, {150, 100}, {kInf, 100}, {kNaN, {}}}},
      {"beats",
       [](BeatPattern& p, double v) { return p.set_num_beats(v); },
       [](const BeatPattern& p) { return double(p.num_beats()); },
       {{5.9, 5}, {-2, 0}, {1e12, 64}, {kInf, 64}, {kNaN, {}}}},
      {"cpm",
       [](BeatPattern& p, double v) { return p.set_cpm(v); },
       [](const BeatPattern& p) { return p.cpm(); },
       {{57.4, 57.4}, {0, 1}, {1e9, 200}, {kNaN, {}}}},
      {"master volume",
       [](BeatPattern& p, double v) { return p.set_master_volume(v); },
       [](const BeatPattern& p) { return p.master_volume(); },
       {{0.25, 0.25}, {2, 1}, {-1, 0}, {kNaN, {}}}},
      {"note of a beat that does not exist",
       [](BeatPattern& p, double v) { return p.set_note(3, v); },
       [](const BeatPattern& p) { return double(p.midi_notes().size()); },
       {{64, {}}}},
  };
  for (const Field& field : fields) {
    for (const Row& row : field.rows) {
      RtSnapshots rt;
      BeatPattern pattern{rt};
      // Three beats make index 1 valid and index 3 the first one past the end, which the last
      // table entry relies on.
      pattern.set_num_beats(3);
      // Must be read before the setter runs, since a refused row is compared with it.
      const double before = field.get(pattern);
      EXPECT_EQ(field.set(pattern, row.input), row.stored.has_value())
          << field.name << " " << row.input;
      EXPECT_DOUBLE_EQ(field.get(pattern), row.stored.value_or(before))
          << field.name << " " << row.input;
    }
  }
}

TEST(BeatPatternLimits, SubdivisionTextIsReadAsARealFirst) {
  struct Case {
    const char* text;
    const char* stored;  // nullptr: refused, the start value "1" stays
  };
  // "1e12" shows why the text is read as a real: an integer parse would stop at the "e" and give
  // 1, not 32.
  for (const Case c : {Case{"1000000000", "32"}, Case{" 12 ", "12"}, Case{"1e12", "32"},
                       Case{"-5", "0"}, Case{"inf", "32"}, Case{"7.8", "7"}, Case{"abc", nullptr},
                       Case{"", nullptr}, Case{"nan", nullptr}, Case{"3x", nullptr}}) {
    RtSnapshots rt;
    BeatPattern pattern{rt};
    pattern.set_num_beats(1);
    EXPECT_EQ(pattern.set_subdivisions_text(0, c.text), c.stored != nullptr) << c.text;
    EXPECT_EQ(pattern.subdivision_vars()[0], c.stored ? c.stored : "1") << c.text;
  }
  // The poll's reading of a text that no setter stores: decimal digits only, else 1.
  for (const char* text : {"", "-2", "abc"}) EXPECT_EQ(BeatPattern::parse_subdivisions(text), 1);
  // Zero is a valid count here, so it must not be confused with the fallback of 1.
  EXPECT_EQ(BeatPattern::parse_subdivisions("0"), 0);
}

}  // namespace
}  // namespace movra
