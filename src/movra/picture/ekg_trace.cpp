/*
 * Draws beats as pulses on a scrolling line. add_pulse stores an envelope per tick, sample adds up
 * the envelopes at even time steps since its last call and appends coloured points, and segments
 * turns the points into runs of one colour with a line width. The times given to add_pulse, sample
 * and fill_resting must come from the same clock, because envelopes and last_stream_time_ are
 * compared with them. segments also changes state: it advances the breathing phase and draws
 * random numbers.
 */
#include "movra/picture/ekg_trace.hpp"

#include <algorithm>
#include <cmath>

#include "movra/utils/colour_utils.hpp"

namespace movra {

namespace {

constexpr double kScale = 40.0;  // amplitude reference for a beat's duration share
constexpr double kJumpForHalfway = 35.0;
constexpr double kBreatheSpeed = 0.35;
constexpr double kBreatheStep = 0.016;
constexpr double kSpreadOfWidth = 0.95;

// Three durations in seconds and a height factor. A beat pulse lasts 0.355 s in all; a subdivision
// pulse lasts 0.245 s at 0.4 of the height.
struct PulseShape {
  double attack;
  double sustain;
  double decay;
  double factor;
};
constexpr PulseShape kBeatPulse{0.045, 0.03, 0.28, 1.0};
constexpr PulseShape kSubdivisionPulse{0.03, 0.015, 0.2, 0.4};

// The channels are not masked, so each must be within 0..255 or it would spill into its
// neighbour's bits.
PackedRgb pack(const Rgb& rgb) {
  return static_cast<PackedRgb>((rgb[0] << 16) | (rgb[1] << 8) | rgb[2]);
}

Rgb unpack(PackedRgb colour) {
  return {static_cast<int>((colour >> 16) & 0xff), static_cast<int>((colour >> 8) & 0xff),
          static_cast<int>(colour & 0xff)};
}

}  // namespace

PackedRgb pack_rgb(std::string_view colour) {
  return pack(hex_to_rgb(colour));
}

// Gives 0..1 while the pulse lasts and none outside it, so a pulse that is not sounding adds
// neither height nor colour in sample.
std::optional<double> EkgEnvelope::shape(double t) const {
  const double rel = t - start_time;
  if (rel < 0.0 || rel > attack + sustain + decay) return std::nullopt;
  if (rel <= attack) return 1.0 - std::pow(1.0 - rel / attack, 1.8);
  if (rel <= attack + sustain) return 1.0;
  // Rounding at the very end can push the base just below 0, and a fractional power of a negative
  // number is NaN.
  return std::pow(std::max(0.0, 1.0 - (rel - attack - sustain) / decay), 1.6);
}

std::vector<PackedRgb> EkgTrace::build_palette(const EkgColours& colours, int num_beats) {
  const Rgb base = unpack(colours.wave);
  const int count = num_beats <= 0 ? 4 : num_beats;
  std::vector<PackedRgb> palette;
  palette.reserve(static_cast<std::size_t>(count) + 3);
  for (int i = 0; i < count; ++i) {
    // Beat 0 keeps full intensity, beat 1 has 0.85, and from beat 5 on it stays at 0.65. The lift
    // grows with the beat: a red of 101 at beat 1 gives 85.85 + 8, cut to 93. The lower limits
    // keep dark base colours visible.
    const double intensity = i == 0 ? 1.0 : std::max(0.65, 0.9 - 0.05 * i);
    const double shift = 0.2 * i;
    const auto channel = [&](int c, double lift, double low) {
      return static_cast<int>(
          std::clamp(base[static_cast<std::size_t>(c)] * intensity + lift * shift, low, 255.0));
    };
    palette.push_back(
        pack({channel(0, 40.0, 80.0), channel(1, 20.0, 80.0), channel(2, 30.0, 100.0)}));
  }
  // These three entries follow the beat colours, so a beat number past the palette's count still
  // finds a colour in them.
  palette.push_back(0xff6b35);
  palette.push_back(0x4ecdc4);
  palette.push_back(colours.background);
  return palette;
}

void EkgTrace::add_pulse(int beat, int sub, std::optional<double> share, int num_beats,
                         double start, const EkgColours& colours) {
  std::erase_if(envelopes_, [start](const EkgEnvelope& e) { return e.end_time < start; });
  const bool subdivision = sub > 0;
  const bool first_beat = beat == 0 && sub == 0;
  // A share of 75.9 is cut to 75 and gives 30, a weight of 0.75; a share of 25 gives 10, which the
  // clamp below lifts from 0.25 to 0.6. Without a share the weight is 1.
  const int amplitude_ref =
      share ? static_cast<int>(kScale * (std::trunc(*share) / 100.0)) : static_cast<int>(kScale);
  const PulseShape& shape = subdivision ? kSubdivisionPulse : kBeatPulse;
  const double base = first_beat ? 80.0 : 55.0;
  const double weight = std::clamp(amplitude_ref / kScale, 0.6, 1.0);

  // Built just while empty, so other colours or another beat count in a later call do not alter a
  // palette already there.
  if (palette_.empty()) palette_ = build_palette(colours, num_beats);
  PackedRgb colour = colours.wave;
  if (first_beat) {
    colour = kFirstBeatColour;
  } else if (beat >= 0 && static_cast<std::size_t>(beat) < palette_.size()) {
    colour = palette_[static_cast<std::size_t>(beat)];
  }
  // A pulse in the background colour would be invisible; the palette's last entry is that very
  // colour.
  if (colour == colours.background) colour = colours.wave;

  // Even and odd beats get opposite directions, so neighbouring beats swing to different sides of
  // the midline.
  envelopes_.push_back({start, start + shape.attack + shape.sustain + shape.decay, shape.attack,
                        shape.sustain, shape.decay, base * shape.factor * weight,
                        beat % 2 == 0 ? 1 : -1, colour});
}

void EkgTrace::sample(double now, int width, int height, PackedRgb wave) {
  if (width <= 0 || height <= 0) return;
  midline_ = height / 2;
  std::erase_if(envelopes_, [now](const EkgEnvelope& e) { return e.end_time < now; });
  const double points_per_second = width / kWindowSeconds;
  const double step = 1.0 / points_per_second;
  // After a long pause just the last window is sampled, which bounds the loop to about width
  // steps.
  last_stream_time_ = std::max(last_stream_time_, now - kWindowSeconds);
  const auto samples = static_cast<long>(std::floor((now - last_stream_time_) * points_per_second));
  std::optional<double> earlier;
  for (long i = 1; i <= samples; ++i) {
    const double t = last_stream_time_ + static_cast<double>(i) * step;
    double sum = 0.0;
    double strongest = 0.0;
    std::optional<PackedRgb> colour;
    for (const EkgEnvelope& e : envelopes_) {
      const std::optional<double> value = e.shape(t);
      if (!value) continue;
      sum += *value * e.amplitude * e.direction;
      // Compares the envelopes' 0..1 values, not their heights, so a subdivision at its peak takes
      // the colour from a louder beat that is fading. On a tie the earlier envelope keeps it.
      if (!colour || *value > strongest) {
        strongest = *value;
        colour = e.colour;
      }
    }
    const PackedRgb drawn = colour.value_or(wave);
    // A swing of more than 35 gets an extra point midway: from -10 to 30 adds one at 10. earlier
    // starts empty in each call, so the first sample never gets one.
    if (earlier && std::abs(sum - *earlier) > kJumpForHalfway) {
      push_point(midline_ + *earlier + (sum - *earlier) / 2.0, drawn, height);
    }
    push_point(midline_ + sum, drawn, height);
    earlier = sum;
  }
  // Advances by whole samples and leaves the remainder for the next call: 2.7 steps give two
  // points and carry 0.7 over. Setting it to now would lose that time.
  last_stream_time_ += static_cast<double>(samples) * step;
  while (points_.size() > static_cast<std::size_t>(width)) points_.pop_front();
}

void EkgTrace::push_point(double y, PackedRgb colour, int height) {
  // The inner max keeps the upper bound from falling below 1 on a very low canvas, as std::clamp
  // requires.
  points_.push_back({std::clamp(y, 1.0, std::max(1.0, height - 2.0)), colour});
}

// Replaces the points with a flat line as long as the canvas is wide and restarts sampling at now,
// so the time before is not drawn. Stored envelopes remain.
void EkgTrace::fill_resting(int width, int height, PackedRgb wave, double now) {
  midline_ = height > 0 ? height / 2 : midline_;
  points_.assign(static_cast<std::size_t>(std::max(0, width)), EkgPoint{double(midline_), wave});
  last_stream_time_ = now;
}

std::vector<EkgSegment> EkgTrace::segments(int width, int height) {
  int offset = 0;
  if (breathe) {
    // The phase moves by 0.0056 per call whatever time has passed, so the breathing speed follows
    // the call rate; one cycle takes about 1122 calls.
    breathe_phase_ += kBreatheSpeed * kBreatheStep;
    offset = static_cast<int>(3.0 * std::sin(breathe_phase_));
  }
  const double mid = midline_ + offset;
  std::uniform_int_distribution<int> tremble(-1, 1);
  std::vector<EkgSegment> segments;
  const std::size_t n = points_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const EkgPoint& p = points_[i];
    // Spreads the points over 95 percent of the width, the newest at the right end; a lone point
    // stays at 0 to avoid dividing by zero.
    const double x = n > 1 ? std::trunc(static_cast<double>(i) / static_cast<double>(n - 1) *
                                        width * kSpreadOfWidth)
                           : 0.0;
    const double y =
        std::clamp(p.y + offset + (jitter ? tremble(rng_) : 0), 1.0, std::max(1.0, height - 1.0));
    if (segments.empty() || segments.back().colour != p.colour) {
      segments.push_back({p.colour, 1, {}});
    }
    segments.back().points.emplace_back(x, y);
  }
  // A line needs two points, so runs of one are dropped. This also keeps the division below from
  // meeting an empty run.
  std::erase_if(segments, [](const EkgSegment& s) { return s.points.size() < 2; });
  for (EkgSegment& s : segments) {
    double spread = 0.0;
    for (const auto& [x, y] : s.points) spread += std::abs(y - mid);
    spread /= static_cast<double>(s.points.size());
    // Thickness follows the mean distance from the shifted midline: a mean of 30 gives 2 + 1 = 3,
    // and from 60 on it stays at 6.
    s.width = std::clamp(static_cast<int>(spread / 12.0) + 1, 1, 6);
  }
  return segments;
}

}  // namespace movra
