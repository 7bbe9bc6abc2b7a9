#pragma once
// The circle's geometry without a display: wedge angles from the beats' shares, the ring's size
// on a canvas, and the editing maths (which slice lies under the pointer, which edge it grabs,
// how a drag trades time between two beats). Pure functions; any thread.
//
// Two angle conventions describe the same picture. Drawing angles are degrees, counter-clockwise
// on the screen from 3 o'clock. Editing angles are radians from atan2(y - cy, x - cx) with y
// growing downwards, so they grow clockwise; pi/2 is the zero point at 6 o'clock.

#include <optional>
#include <utility>
#include <vector>

namespace movra {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;

// One beat's wedge in drawing degrees; extent is negative (clockwise).
struct WedgeAngles {
  double start_deg;
  double extent_deg;
  bool operator==(const WedgeAngles&) const = default;
};

// The wedges of the first n values: the shares are max(1, value) over max(1, their sum), the
// first wedge starts at 6 o'clock (-90 degrees) and the others follow clockwise.
std::vector<WedgeAngles> wedge_angles(const std::vector<double>& values, int n);

// The ring on a canvas of width x height pixels.
struct RingGeometry {
  int cx;
  int cy;
  int outer;     // R = max(30, min(w, h) div 2 - 24)
  double inner;  // r = max(10, R * (1 - 0.28))
  // The point at radius rho and drawing angle deg, in canvas coordinates.
  std::pair<double, double> point(double rho, double deg) const;
};
RingGeometry ring_geometry(int width, int height);

// Where the running ball stands in wedge w after the fraction g (0..1) of its beat: while
// 0 < g < 1 it keeps 0.6 degrees inside both borders.
double ball_angle_deg(const WedgeAngles& w, double g);

// The running ball's radius for a weight 1..127: 127 -> 12, 64 -> 9, 1 -> 7.
int ball_radius_px(int velocity);

// The eased value of a flash of the given age and duration: x * x * (2 - x) with
// x = 1 - age / duration, 0 before it starts and after it ends.
double flash_curve(double age, double duration);

// --- editing

// Editing angle of each of the first n values' slices (radians, summing to 2 pi).
std::vector<double> slice_angles(const std::vector<double>& values, int n);
// Edge k is the start of slice k: edge 0 at pi/2, then each slice added.
std::vector<double> edge_angles(const std::vector<double>& slices);
// The slice under editing angle theta (the last one when rounding leaves none).
int slice_under(double theta, const std::vector<double>& slices);

// The edge a press at angle theta and distance rho from the centre grabs on a ring of outer
// radius outer: an inner edge 1..n-1 within its tolerance, else the zero point as n when it is
// within 0.18 rad. None inside 0.55 x outer (well in the hole) or when nothing is near.
std::optional<int> edge_near(double theta, double rho, double outer,
                             const std::vector<double>& slices, const std::vector<double>& edges);

// One drag of edge k (as edge_near names it), measured from the slices and edges captured at
// the press, so motion events never compound. Only the two slices beside the edge change (for
// the zero point, the last and the first) and their sum stays; neither becomes smaller than
// 0.1 rad. The pointer is followed from the press through every motion, so a pointer that runs
// past a neighbouring edge leaves the edge stopped at that neighbour, however far it goes,
// until it comes back.
class EdgeDrag {
 public:
  EdgeDrag(int k, double theta_at_press, std::vector<double> slices_at_press,
           std::vector<double> edges_at_press);
  // The slices with the pointer at editing angle theta now; none when the edge does not exist
  // or n < 2.
  std::optional<std::vector<double>> move_to(double theta);

 private:
  int k_;
  std::vector<double> slices_;
  std::vector<double> edges_;
  double pointer_;  // the pointer's angle, followed without jumps of a whole turn
};

// The duration shares (percent, before the sliders' rounding) that slices stand for:
// max(1, slice / sum x 100).
std::vector<double> shares_from_slices(const std::vector<double>& slices);

// The subdivision step of a click: -1 for the right button or with Shift, else +1; doubled with
// Alt/Option and times 4 with Command, so both give 8.
int click_step(bool right_button, bool shift, bool alt, bool command);

// A subdivision count after a step, limited to low..high (a count set elsewhere beyond them
// comes back within them).
int stepped_count(int count, int step, int low, int high);

}  // namespace movra
