/*
 * Turns beat values into wedges for drawing and into slices for editing, and turns pointer
 * movement back into shares. An edit runs from slice_angles and edge_angles through edge_near,
 * which names the grabbed edge, to EdgeDrag::move_to and then shares_from_slices. With n slices,
 * edge n is the zero point between the last slice and the first. Angles repeat every turn, so
 * near_to brings them into the same turn before they are compared.
 */
#include "movra/picture/circle_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace movra {

namespace {

constexpr double kZeroPoint = kPi / 2.0;
constexpr double kCirclePadding = 24.0;
constexpr double kRingThickness = 0.28;
constexpr double kTickMarginDeg = 0.6;
constexpr double kHoleReach = 0.55;      // presses inside this fraction of R skip the edges
constexpr double kEdgeTolerance = 0.18;  // rad, for an edge between two average slices
constexpr double kMinSliceAngle = 0.1;   // rad, the smallest slice a drag leaves
constexpr int kBallRadiusPx = 12;

double deg_to_rad(double deg) {
  return deg * kPi / 180.0;
}

// angle plus or minus whole turns, so that it lies within pi of reference.
double near_to(double angle, double reference) {
  while (angle - reference > kPi) angle -= kTwoPi;
  while (angle - reference < -kPi) angle += kTwoPi;
  return angle;
}

// Limits n to 0..values.size() and raises each value to at least 1, so no beat loses its slice and
// the sum of a non-empty list is positive: 50, 0, 50 becomes 50, 1, 50.
std::vector<double> floored_shares(const std::vector<double>& values, int n) {
  const auto count = static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(values.size())));
  std::vector<double> shares(count);
  for (std::size_t i = 0; i < count; ++i) shares[i] = std::max(1.0, values[i]);
  return shares;
}

}  // namespace

std::vector<WedgeAngles> wedge_angles(const std::vector<double>& values, int n) {
  const std::vector<double> shares = floored_shares(values, n);
  const double total = std::max(1.0, std::accumulate(shares.begin(), shares.end(), 0.0));
  std::vector<WedgeAngles> wedges;
  wedges.reserve(shares.size());
  double before = 0.0;
  for (double p : shares) {
    // Both terms are subtracted because clockwise is negative in drawing degrees. Two equal values
    // give a start of -90 and then -270, each with an extent of -180.
    wedges.push_back({-90.0 - 360.0 * before / total, -360.0 * p / total});
    before += p;
  }
  return wedges;
}

std::pair<double, double> RingGeometry::point(double rho, double deg) const {
  const double a = deg_to_rad(deg);
  // The sine is subtracted because canvas y grows downwards: -90 degrees lands at cy + rho, the
  // bottom of the ring.
  return {cx + rho * std::cos(a), cy - rho * std::sin(a)};
}

RingGeometry ring_geometry(int width, int height) {
  // A 400 x 300 canvas gives 150 - 24 = 126 outside and 90.72 inside. When the shorter side is
  // below 108 pixels the radius stays at 30.
  const int outer = std::max(30, std::min(width, height) / 2 - static_cast<int>(kCirclePadding));
  return {width / 2, height / 2, outer, std::max(10.0, outer * (1.0 - kRingThickness))};
}

double ball_angle_deg(const WedgeAngles& w, double g) {
  const double angle = w.start_deg + w.extent_deg * g;
  if (g <= 0.0 || g >= 1.0) return angle;
  // extent_deg is negative, so the wedge's end is the lower bound and its start the upper one.
  const double low = w.start_deg + w.extent_deg + kTickMarginDeg;
  const double high = w.start_deg - kTickMarginDeg;
  // A wedge narrower than 1.2 degrees has no room for both margins, and std::clamp needs low <=
  // high, so the ball stays in the middle.
  if (low > high) return w.start_deg + w.extent_deg / 2.0;
  return std::clamp(angle, low, high);
}

int ball_radius_px(int velocity) {
  return std::max(5, static_cast<int>(kBallRadiusPx * (0.6 + 0.4 * velocity / 127.0)));
}

// Falls from 1 at age 0 to 0 at the end; halfway, x is 0.5 and the result 0.375. The first test
// also keeps a zero duration from being divided by.
double flash_curve(double age, double duration) {
  if (duration <= 0.0 || age < 0.0 || age > duration) return 0.0;
  const double x = 1.0 - age / duration;
  return x * x * (2.0 - x);
}

std::vector<double> slice_angles(const std::vector<double>& values, int n) {
  std::vector<double> slices = floored_shares(values, n);
  const double total = std::accumulate(slices.begin(), slices.end(), 0.0);
  for (double& s : slices) s = kTwoPi * s / total;
  return slices;
}

std::vector<double> edge_angles(const std::vector<double>& slices) {
  std::vector<double> edges(slices.size());
  double at = kZeroPoint;
  for (std::size_t k = 0; k < slices.size(); ++k) {
    edges[k] = at;
    at += slices[k];
  }
  return edges;
}

int slice_under(double theta, const std::vector<double>& slices) {
  if (slices.empty()) return 0;
  const double total = std::accumulate(slices.begin(), slices.end(), 0.0);
  // The difference lies within half a turn either way, and the loop below lifts negatives to 0..2
  // pi. Theta 0, at 3 o'clock, becomes 3 pi / 2, which is slice 1 of two equal ones.
  double rel = near_to(theta, kZeroPoint) - kZeroPoint;
  while (rel < 0.0) rel += kTwoPi;
  rel = std::fmod(rel, total);
  double start = 0.0;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    if (start <= rel && rel < start + slices[i]) return static_cast<int>(i);
    start += slices[i];
  }
  return static_cast<int>(slices.size()) - 1;
}

// For a single slice this can still return 1, the zero point, but move_to then gives none because
// a drag needs two slices.
std::optional<int> edge_near(double theta, double rho, double outer,
                             const std::vector<double>& slices, const std::vector<double>& edges) {
  const int n = static_cast<int>(std::min(slices.size(), edges.size()));
  if (n == 0 || rho <= kHoleReach * outer) return std::nullopt;
  const double average_pair = 2.0 * kTwoPi / n;
  std::optional<int> best;
  double best_distance = 0.0;
  // Starts at 1 because edge 0 is the zero point, tested after the loop under the name n. An inner
  // edge within its tolerance therefore wins over it.
  for (int k = 1; k < n; ++k) {
    const double pair =
        slices[static_cast<std::size_t>(k - 1)] + slices[static_cast<std::size_t>(k)];
    // Scales the reach with the two slices beside the edge, between 0.108 and 0.324 rad, so that
    // edges of narrow slices do not grab presses from far off.
    const double tolerance = kEdgeTolerance * std::clamp(pair / average_pair, 0.6, 1.8);
    const double distance = std::abs(theta - near_to(edges[static_cast<std::size_t>(k)], theta));
    if (distance <= tolerance && (!best || distance < best_distance)) {
      best = k;
      best_distance = distance;
    }
  }
  if (best) return best;
  if (std::abs(theta - near_to(edges[0] + kTwoPi, theta)) < kEdgeTolerance) return n;
  return std::nullopt;
}

namespace {

// The edge a drag moves and its two neighbours, as one stretch of angle prev < cur < next.
struct DraggedEdge {
  double prev;
  double cur;
  double next;
};

// Lifts the angles by whole turns until they ascend. With four equal slices, edge 4 gives 2 pi, 5
// pi / 2, 3 pi; for edge 3 the next edge is edge 0, lifted from pi / 2 to 5 pi / 2.
std::optional<DraggedEdge> dragged_edge(int k, const std::vector<double>& edges, int n) {
  if (n < 2 || k < 1 || k > n) return std::nullopt;
  const auto edge = [&](int i) { return edges[static_cast<std::size_t>(i)]; };
  const bool zero_point = k == n;
  DraggedEdge e{edge(k - 1), zero_point ? edge(0) + kTwoPi : edge(k),
                zero_point ? edge(1) + kTwoPi : edge((k + 1) % n)};
  while (e.cur <= e.prev) e.cur += kTwoPi;
  while (e.next <= e.cur) e.next += kTwoPi;
  return e;
}

}  // namespace

EdgeDrag::EdgeDrag(int k, double theta_at_press, std::vector<double> slices_at_press,
                   std::vector<double> edges_at_press)
    : k_(k),
      slices_(std::move(slices_at_press)),
      edges_(std::move(edges_at_press)),
      pointer_(theta_at_press) {
  const int n = static_cast<int>(std::min(slices_.size(), edges_.size()));
  // Puts the pointer in the same turn as the edge, since move_to clamps it against the edge's
  // neighbours as plain numbers.
  if (const auto e = dragged_edge(k_, edges_, n)) pointer_ = near_to(theta_at_press, e->cur);
}

std::optional<std::vector<double>> EdgeDrag::move_to(double theta) {
  // Measured from the previous pointer, not from the edge, so turns add up and motions must arrive
  // in order. A jump of over half a turn between two calls is taken as the shorter way round.
  pointer_ = near_to(theta, pointer_);
  const int n = static_cast<int>(std::min(slices_.size(), edges_.size()));
  const std::optional<DraggedEdge> e = dragged_edge(k_, edges_, n);
  // Both slices need 0.1 rad, so a stretch of 0.2 or less cannot be divided; it would also hand
  // std::clamp reversed bounds.
  if (!e || e->next - e->prev <= 2.0 * kMinSliceAngle) return std::nullopt;
  // For edge 1 of four equal slices the neighbours are at 1.571 and 4.712. A pointer at 6 stops at
  // 4.612, leaving slices of 3.042 and 0.1 with their sum unchanged.
  const double a = std::clamp(pointer_, e->prev + kMinSliceAngle, e->next - kMinSliceAngle);
  const double before = a - e->prev;
  const double after = e->next - a;
  if (before <= 0.0 || after <= 0.0) return std::nullopt;
  std::vector<double> slices(slices_.begin(), slices_.begin() + n);
  slices[static_cast<std::size_t>(k_ - 1)] = before;
  // For the zero point k_ equals n, so the modulo picks slice 0 as the one after the edge.
  slices[static_cast<std::size_t>(k_ % n)] = after;
  return slices;
}

std::vector<double> shares_from_slices(const std::vector<double>& slices) {
  const double total = std::accumulate(slices.begin(), slices.end(), 0.0);
  std::vector<double> shares(slices.size());
  for (std::size_t i = 0; i < slices.size(); ++i) {
    // A quarter turn gives 25. Raising small slices to 1 can bring the sum above 100.
    shares[i] = std::max(1.0, slices[i] / total * 100.0);
  }
  return shares;
}

int click_step(bool right_button, bool shift, bool alt, bool command) {
  int step = right_button || shift ? -1 : 1;
  if (alt) step *= 2;
  if (command) step *= 4;
  return step;
}

int stepped_count(int count, int step, int low, int high) {
  // std::clamp requires low <= high, so callers must pass the limits in that order.
  return std::clamp(count + step, low, high);
}

}  // namespace movra
