// The EKG trace without a display: pulse colours and sizes, sampling and segments.
#include "movra/picture/ekg_trace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace movra {
namespace {

const EkgColours kStartTheme{pack_rgb("#d2933f"), pack_rgb("#23000e")};

TEST(EkgTrace, PaletteAndTheColourOfEachPulse) {
  EXPECT_EQ(EkgTrace::build_palette(kStartTheme, 3),
            (std::vector<PackedRgb>{0xd29364, 0xba8064, 0xb87d64, 0xff6b35, 0x4ecdc4, 0x23000e}));
  struct Case {
    int beat;
    int sub;
    PackedRgb colour;
  };
  EkgTrace trace(0.0);
  for (const Case c : {Case{0, 0, 0xa555f5},     // the first beat's own colour
                       Case{0, 2, 0xd29364},     // its subdivisions take its palette colour
                       Case{2, 0, 0xb87d64},     //
                       Case{3, 0, 0xff6b35},     // a beat added after the palette was built
                       Case{5, 0, 0xd2933f},     // the background entry: the wave colour instead
                       Case{7, 0, 0xd2933f}}) {  // beyond the palette
    trace.add_pulse(c.beat, c.sub, 30.0, 3, 1.0, kStartTheme);
    EXPECT_EQ(trace.envelopes().back().colour, c.colour) << c.beat << "/" << c.sub;
  }
  // The palette is built once, at the first pulse: a later theme does not rebuild it.
  trace.add_pulse(1, 0, 30.0, 3, 1.0, EkgColours{pack_rgb("#00ffcc"), pack_rgb("#1e1e1e")});
  EXPECT_EQ(trace.envelopes().back().colour, 0xba8064u);
}

TEST(EkgTrace, AmplitudeFromTheBeatsShareAndDirectionFromItsIndex) {
  struct Case {
    int beat;
    int sub;
    std::optional<double> share;
    double amplitude;
    int direction;
    double length;
  };
  for (const Case c : {Case{0, 0, 100.0, 80.0, 1, 0.355}, Case{0, 0, 33.0, 48.0, 1, 0.355},
                       Case{1, 0, 33.9, 33.0, -1, 0.355}, Case{1, 0, 100.0, 55.0, -1, 0.355},
                       Case{2, 0, std::nullopt, 55.0, 1, 0.355}, Case{0, 2, 100.0, 22.0, 1, 0.245},
                       Case{1, 2, 80.0, 17.6, -1, 0.245}}) {
    EkgTrace trace(0.0);
    trace.add_pulse(c.beat, c.sub, c.share, 3, 2.0, kStartTheme);
    const EkgEnvelope& e = trace.envelopes().back();
    EXPECT_NEAR(e.amplitude, c.amplitude, 1e-9) << c.beat << "/" << c.sub;
    EXPECT_EQ(e.direction, c.direction) << c.beat;
    EXPECT_DOUBLE_EQ(e.start_time, 2.0);
    EXPECT_NEAR(e.end_time - e.start_time, c.length, 1e-12);
  }
}

// The fault this guards: a fixed cap of 8 samples per frame is below 267 points per second at
// 800 px and 30 frames per second, so the trace ran slow and its span changed with the width.
TEST(EkgTrace, TraceSpansThreeSecondsAtAnyWidthAndFrameRate) {
  for (const int width : {200, 800, 1920}) {
    for (const double frame : {0.016, 0.033, 0.05}) {
      EkgTrace trace(0.0);
      double now = 0.0;
      while (now < 1.5) {
        now += frame;
        trace.sample(now, width, 200, 0xd2933f);
      }
      const double expected = std::floor(now * width / EkgTrace::kWindowSeconds);
      EXPECT_NEAR(static_cast<double>(trace.points().size()), expected, 1.0)
          << width << " px, " << frame << " s frames";
      // A long pause (a minimised window) refills the width, no more.
      trace.sample(now + 10.0, width, 200, 0xd2933f);
      EXPECT_EQ(trace.points().size(), static_cast<std::size_t>(width));
    }
  }
}

TEST(EkgTrace, LargeJumpGetsAHalfwayPointAndSegmentsFollowTheColours) {
  EkgTrace trace(0.0);
  trace.breathe = false;
  trace.jitter = false;
  trace.add_pulse(0, 0, 100.0, 3, 0.15, kStartTheme);  // 80 px downwards
  trace.sample(0.3, 30, 400, 0xd2933f);                // 10 points per second: 0.1, 0.2, 0.3
  const auto& points = trace.points();
  ASSERT_EQ(points.size(), 4u);
  const double decayed = 80.0 * std::pow(1.0 - 0.075 / 0.28, 1.6);
  const std::vector<double> ys{200.0, 240.0, 280.0, 200.0 + decayed};
  for (std::size_t i = 0; i < ys.size(); ++i) EXPECT_NEAR(points[i].y, ys[i], 1e-9) << i;
  EXPECT_EQ(points[0].colour, 0xd2933fu);  // nothing sounds: the wave colour
  EXPECT_EQ(points[1].colour, EkgTrace::kFirstBeatColour);

  // The resting point alone makes no line; the pulse's own segment starts at its first point
  // and spreads to 95 % of the width, as thick as it strays from the middle.
  const std::vector<EkgSegment> segments = trace.segments(30, 400);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].colour, EkgTrace::kFirstBeatColour);
  const std::vector<std::pair<double, double>> expected{
      {9.0, 240.0}, {19.0, 280.0}, {28.0, 200.0 + decayed}};
  ASSERT_EQ(segments[0].points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_DOUBLE_EQ(segments[0].points[i].first, expected[i].first) << i;
    EXPECT_NEAR(segments[0].points[i].second, expected[i].second, 1e-9) << i;
  }
  EXPECT_EQ(segments[0].width, static_cast<int>((40.0 + 80.0 + decayed) / 3.0 / 12.0) + 1);
}

}  // namespace
}  // namespace movra
