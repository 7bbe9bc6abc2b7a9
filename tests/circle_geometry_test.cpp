// The circle's maths without a display: wedges, ring, editing, flashes and the heard position.
#include "movra/picture/circle_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "movra/picture/flash_events.hpp"
#include "movra/picture/heard_cycle.hpp"

namespace movra {
namespace {

struct WedgeCase {
  const char* name;
  std::vector<double> values;
  int n;
  std::vector<WedgeAngles> wedges;
};

class WedgeTable : public ::testing::TestWithParam<WedgeCase> {};

TEST_P(WedgeTable, StartAndExtentFollowTheShares) {
  const WedgeCase& c = GetParam();
  const std::vector<WedgeAngles> wedges = wedge_angles(c.values, c.n);
  ASSERT_EQ(wedges.size(), c.wedges.size());
  double next_start = -90.0;
  for (std::size_t i = 0; i < wedges.size(); ++i) {
    EXPECT_NEAR(wedges[i].start_deg, c.wedges[i].start_deg, 1e-9) << i;
    EXPECT_NEAR(wedges[i].extent_deg, c.wedges[i].extent_deg, 1e-9) << i;
    EXPECT_NEAR(wedges[i].start_deg, next_start, 1e-9) << i;  // no gaps, clockwise
    next_start = wedges[i].start_deg + wedges[i].extent_deg;
  }
  EXPECT_NEAR(next_start, -450.0, 1e-9);  // once round
}

std::vector<WedgeAngles> sixteen_equal() {
  std::vector<WedgeAngles> w;
  for (int i = 0; i < 16; ++i) w.push_back({-90.0 - 22.5 * i, -22.5});
  return w;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WedgeTable,
    ::testing::Values(
        WedgeCase{"start", {33.3, 33.3, 33.3}, 3, {{-90, -120}, {-210, -120}, {-330, -120}}},
        WedgeCase{"springar", {42, 35, 23}, 3, {{-90, -151.2}, {-241.2, -126}, {-367.2, -82.8}}},
        // A zero share counts as 1: the beat keeps a sliver and its neighbours shrink.
        WedgeCase{"zero_share",
                  {50, 0, 50},
                  3,
                  {{-90, -360 * 50 / 101.0},
                   {-90 - 360 * 50 / 101.0, -360 / 101.0},
                   {-90 - 360 * 51 / 101.0, -360 * 50 / 101.0}}},
        WedgeCase{"sixteen", std::vector<double>(16, 6.25), 16, sixteen_equal()},
        WedgeCase{"one_beat", {100}, 1, {{-90, -360}}},
        WedgeCase{"more_values_than_beats", {50, 50, 50}, 2, {{-90, -180}, {-270, -180}}}),
    [](const auto& info) { return info.param.name; });

TEST(RingGeometry, CentreAndRadiiFromTheCanvas) {
  const RingGeometry wide = ring_geometry(300, 200);
  EXPECT_EQ(wide.cx, 150);
  EXPECT_EQ(wide.cy, 100);
  EXPECT_EQ(wide.outer, 76);
  EXPECT_NEAR(wide.inner, 54.72, 1e-9);
  EXPECT_EQ(ring_geometry(50, 50).outer, 30);
  EXPECT_NEAR(ring_geometry(50, 50).inner, 21.6, 1e-9);
  // Drawing angles run counter-clockwise from 3 o'clock on a screen whose y grows downwards.
  const auto [x, y] = wide.point(10.0, -90.0);
  EXPECT_NEAR(x, 150.0, 1e-9);
  EXPECT_NEAR(y, 110.0, 1e-9);
}

TEST(RunningBall, RadiusFromWeightAndAngleInsideItsWedge) {
  EXPECT_EQ(ball_radius_px(127), 12);
  EXPECT_EQ(ball_radius_px(64), 9);
  EXPECT_EQ(ball_radius_px(1), 7);
  const WedgeAngles w{-90.0, -120.0};
  EXPECT_DOUBLE_EQ(ball_angle_deg(w, 0.0), -90.0);
  EXPECT_DOUBLE_EQ(ball_angle_deg(w, 1.0), -210.0);
  EXPECT_DOUBLE_EQ(ball_angle_deg(w, 0.5), -150.0);
  EXPECT_DOUBLE_EQ(ball_angle_deg(w, 0.001), -90.6);  // kept 0.6 degrees off the borders
  EXPECT_DOUBLE_EQ(ball_angle_deg(w, 0.999), -209.4);
}

// Editing angle of a drawing angle (clockwise radians against counter-clockwise degrees).
double editing(double drawing_deg) {
  return -drawing_deg * kPi / 180.0;
}

TEST(CircleEditing, SlicesEdgesAndTheSliceUnderThePointer) {
  const std::vector<double> slices = slice_angles({42, 35, 23}, 3);
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_NEAR(std::accumulate(slices.begin(), slices.end(), 0.0), kTwoPi, 1e-12);
  const std::vector<double> edges = edge_angles(slices);
  EXPECT_NEAR(edges[0], kPi / 2, 1e-12);
  EXPECT_NEAR(edges[1], kPi / 2 + 0.42 * kTwoPi, 1e-12);
  EXPECT_NEAR(edges[2], kPi / 2 + 0.77 * kTwoPi, 1e-12);
  // Wedge middles (drawing degrees) lie in their slices, whatever turn the angle is given in.
  EXPECT_EQ(slice_under(editing(-90 - 75.6), slices), 0);
  EXPECT_EQ(slice_under(editing(-241.2 - 63) - kTwoPi, slices), 1);
  EXPECT_EQ(slice_under(editing(-367.2 - 41.4) + 4 * kTwoPi, slices), 2);
}

TEST(CircleEditing, PressFindsTheNearestEdgeOrTheZeroPoint) {
  const std::vector<double> slices = slice_angles({33.3, 33.3, 33.3}, 3);
  const std::vector<double> edges = edge_angles(slices);
  const double ring = 100.0;
  EXPECT_EQ(edge_near(edges[1] + 0.1, 80.0, ring, slices, edges), 1);
  EXPECT_EQ(edge_near(edges[2] - 0.17, 80.0, ring, slices, edges), 2);
  EXPECT_EQ(edge_near(kPi / 2 - 0.1, 80.0, ring, slices, edges), 3);  // the zero point
  EXPECT_FALSE(edge_near(edges[1] + 0.3, 80.0, ring, slices, edges));
  EXPECT_FALSE(edge_near(edges[1], 55.0, ring, slices, edges));  // well inside the hole
  // One beat: no inner edge, but the zero point can be grabbed; dragging it does nothing.
  const std::vector<double> one = slice_angles({100}, 1);
  EXPECT_EQ(edge_near(kPi / 2, 80.0, ring, one, edge_angles(one)), 1);
  EXPECT_FALSE(EdgeDrag(1, kPi / 2, one, edge_angles(one)).move_to(kPi));
}

TEST(CircleEditing, DragTradesTimeBetweenTheTwoBeatsBesideTheEdge) {
  const std::vector<double> press = slice_angles({25, 25, 25, 25}, 4);
  const std::vector<double> edges = edge_angles(press);
  // Edge 2 (between beats 1 and 2) dragged forwards: only those two change.
  const auto moved = EdgeDrag(2, edges[2], press, edges).move_to(edges[2] + 0.3);
  ASSERT_TRUE(moved);
  EXPECT_NEAR((*moved)[0], press[0], 1e-12);
  EXPECT_NEAR((*moved)[1], press[1] + 0.3, 1e-12);
  EXPECT_NEAR((*moved)[2], press[2] - 0.3, 1e-12);
  EXPECT_NEAR((*moved)[3], press[3], 1e-12);
  // Far past the next edge: stopped 0.1 rad short of it.
  EdgeDrag drag(2, edges[2], press, edges);
  drag.move_to(edges[3] - 0.2);
  const auto far = drag.move_to(edges[3] + 0.5);
  ASSERT_TRUE(far);
  EXPECT_NEAR((*far)[2], 0.1, 1e-12);
  const std::vector<double> shares = shares_from_slices(*far);
  EXPECT_NEAR(std::accumulate(shares.begin(), shares.end(), 0.0), 100.0, 1e-9);
  EXPECT_NEAR(shares[0], 25.0, 1e-9);
}

TEST(CircleEditing, ZeroPointDragIsMeasuredFromThePressAndNeverCompounds) {
  const std::vector<double> press = slice_angles({40, 30, 30}, 3);
  const std::vector<double> edges = edge_angles(press);
  const double pointer = kPi / 2 - 0.2;  // 0.2 rad before 6 o'clock: the last beat shrinks
  EdgeDrag drag(3, kPi / 2, press, edges);
  const auto first = drag.move_to(pointer);
  const auto again = drag.move_to(pointer);  // the next motion event, same place
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
  EXPECT_NEAR((*first)[2], press[2] - 0.2, 1e-12);
  EXPECT_NEAR((*first)[0], press[0] + 0.2, 1e-12);
  EXPECT_NEAR((*first)[1], press[1], 1e-12);
}

// The pointer runs on past the neighbouring edge, round the circle to the far side of the
// grabbed edge: the edge stays stopped at the neighbour and the beats keep their order.
TEST(CircleEditing, EdgeDraggedPastItsNeighbourStopsThereHoweverFarThePointerGoes) {
  const std::vector<double> press = slice_angles({65.1, 1.6, 33.3}, 3);
  const std::vector<double> edges = edge_angles(press);
  EdgeDrag drag(1, edges[1], press, edges);
  std::optional<std::vector<double>> slices;
  for (double step = 0.0; step <= 5.0; step += 0.05) slices = drag.move_to(edges[1] + step);
  ASSERT_TRUE(slices);
  const std::vector<double> shares = shares_from_slices(*slices);
  EXPECT_NEAR((*slices)[1], 0.1, 1e-12);
  EXPECT_GT(shares[0], 60.0);
  EXPECT_NEAR(shares[2], 33.3, 0.05);
  // Back within the neighbours, the edge follows the pointer again.
  for (double step = 5.0; step >= -0.3; step -= 0.05) slices = drag.move_to(edges[1] + step);
  EXPECT_NEAR((*slices)[0], press[0] - 0.3, 1e-9);
}

TEST(CircleEditing, ClickStepsAndLimits) {
  EXPECT_EQ(click_step(false, false, false, false), 1);
  EXPECT_EQ(click_step(true, false, false, false), -1);
  EXPECT_EQ(click_step(false, true, false, false), -1);
  EXPECT_EQ(click_step(false, false, true, false), 2);
  EXPECT_EQ(click_step(false, false, false, true), 4);
  EXPECT_EQ(click_step(true, false, true, true), -8);
  struct Case {
    int count, step, low, high, expected;
  };
  for (const Case c : {Case{16, 1, 0, 16, 16}, Case{0, -1, 0, 16, 0}, Case{15, 4, 0, 16, 16},
                       // The wheel's 1..16 from 0, and counts above 16 set on the cards.
                       Case{0, 1, 1, 16, 1}, Case{0, -1, 1, 16, 1}, Case{20, 1, 0, 16, 16},
                       Case{20, -1, 1, 16, 16}, Case{3, -8, 0, 16, 0}}) {
    EXPECT_EQ(stepped_count(c.count, c.step, c.low, c.high), c.expected)
        << c.count << " " << c.step << " in " << c.low << ".." << c.high;
  }
}

TEST(FlashEvents, TickFlashOutlastsTheBallFlashAndTheListStaysSmall) {
  FlashEvents flashes;
  flashes.add(0, 0, 10.0);
  flashes.add(0, 2, 10.0);
  EXPECT_DOUBLE_EQ(flashes.intensity(0, 0, 0.07, 10.0), 1.0);
  EXPECT_GT(flashes.intensity(0, 2, 0.16, 10.1), 0.0);  // the ball flash of that moment is over
  EXPECT_EQ(flashes.intensity(0, 0, 0.07, 10.1), 0.0);
  EXPECT_EQ(flashes.intensity(0, 0, 0.07, 9.99), 0.0);  // never before its moment
  EXPECT_NEAR(flashes.intensity(0, 2, 0.16, 10.08), 0.5 * 0.5 * 1.5, 1e-12);
  // Nothing is drawn for a long time (a hidden window): the events still stay few.
  for (int i = 0; i < 100000; ++i) flashes.add(i % 16, 0, 20.0 + i * 0.001);
  EXPECT_LE(flashes.size(), 161u);
  for (int i = 0; i < 1000; ++i) flashes.add(1, i, 500.0);  // a burst at one moment: capped
  EXPECT_EQ(flashes.size(), FlashEvents::kCap);
}

// 42/35/23 at 40 CPM (1.5 s), beat 1 divided in 2.
Schedule springar() {
  return {{0, 0, 0.0}, {1, 0, 0.63}, {1, 1, 0.8925}, {2, 0, 1.155}};
}

TEST(HeardCycle, PositionWithinTheCycle) {
  const Schedule s = springar();
  struct Case {
    double t_rel;
    int beat;
    double progress;
  };
  for (const Case c : {Case{0.0, 0, 0.0}, Case{0.315, 0, 0.5}, Case{0.9, 1, 0.27 / 0.525},
                       Case{1.4, 2, 0.245 / 0.345}}) {
    const auto p = beat_position(s, 1.5, c.t_rel);
    ASSERT_TRUE(p) << c.t_rel;
    EXPECT_EQ(p->beat, c.beat) << c.t_rel;
    EXPECT_NEAR(p->progress, c.progress, 1e-9) << c.t_rel;
  }
  EXPECT_FALSE(beat_position(s, 1.5, 1.5));
  EXPECT_FALSE(beat_position(s, 1.5, -0.01));
}

TEST(HeardCycle, NextCycleHandedOverEarlyDoesNotCutTheHeardOneShort) {
  const auto schedule = std::make_shared<const Schedule>(springar());
  HeardCycle heard;
  // A run's first cycle handed over before it is heard: nothing is heard yet.
  EXPECT_FALSE(heard.at(99.99, {100.0, 1.5, schedule}));
  ASSERT_TRUE(heard.at(101.0, {100.0, 1.5, schedule}));
  // The next cycle (at a new tempo, 2.0 s) is handed over while the last beat is still heard.
  const auto late = heard.at(101.45, {101.5, 2.0, schedule});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->beat, 2);
  EXPECT_NEAR(late->progress, 0.295 / 0.345, 1e-9);
  const auto next = heard.at(101.6, {101.5, 2.0, schedule});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->beat, 0);
  EXPECT_NEAR(next->progress, 0.1 / 0.63, 1e-9);
  heard.reset();  // stopped, then started again
  EXPECT_FALSE(heard.at(199.9, {200.0, 1.5, schedule}));
}

}  // namespace
}  // namespace movra
