#pragma once
// The EKG trace without a display: pulses stored as time envelopes, sampled at a fixed number
// of points per second into a list of points, and cut into coloured segments for drawing.
// Times are perf seconds (the monotonic clock), so a pulse enters at its tick's heard moment.
// One owner thread (the GUI thread).

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace movra {

// A colour as 0xRRGGBB.
using PackedRgb = std::uint32_t;
// Throws std::invalid_argument unless the text is "#" and six hexadecimal digits.
PackedRgb pack_rgb(std::string_view colour);

// The theme colours the trace uses.
struct EkgColours {
  PackedRgb wave;        // the line without a sounding pulse, and the palette's base
  PackedRgb background;  // the window behind the line
};

// One pulse: rises over `attack`, holds over `sustain`, falls over `decay`.
struct EkgEnvelope {
  double start_time;
  double end_time;  // start_time + attack + sustain + decay
  double attack;
  double sustain;
  double decay;
  double amplitude;  // peak deflection, pixels
  int direction;     // +1 down on the screen, -1 up
  PackedRgb colour;
  // The envelope's value 0..1 at time t; none while it does not sound.
  std::optional<double> shape(double t) const;
};

struct EkgPoint {
  double y;  // canvas pixels
  PackedRgb colour;
};

// One run of points of one colour, drawn as one smoothed line.
struct EkgSegment {
  PackedRgb colour;
  int width;
  std::vector<std::pair<double, double>> points;
};

class EkgTrace {
 public:
  static constexpr double kWindowSeconds = 3.0;  // time the trace's full width shows
  static constexpr PackedRgb kFirstBeatColour = 0xa555f5;

  explicit EkgTrace(double now) : last_stream_time_(now) {}

  // The per-beat palette: one shade of wave per beat (count beats; 4 when 0), then "#ff6b35",
  // "#4ecdc4" and the background.
  static std::vector<PackedRgb> build_palette(const EkgColours& colours, int num_beats);

  // Adds the pulse of tick (beat, sub) heard at perf time `start`. share: the beat's duration in
  // percent, none when the beat has none. The palette is built at the first pulse. A pulse whose
  // colour would be the background takes the wave colour instead, so that it never disappears.
  void add_pulse(int beat, int sub, std::optional<double> share, int num_beats, double start,
                 const EkgColours& colours);

  // Samples the envelopes from the last sampled time up to now at width / 3 points per second
  // on a canvas of width x height, and keeps the last `width` points. A gap longer than the
  // trace shows is skipped, so no frame samples more than `width` points and the trace always
  // spans 3 seconds, whatever the width and the frame rate.
  void sample(double now, int width, int height, PackedRgb wave);

  // `width` resting points on the midline; the sampling continues from now.
  void fill_resting(int width, int height, PackedRgb wave, double now);
  // Empties the trace (every start and stop begins it afresh).
  void clear() { points_.clear(); }

  // The segments of one drawing on a canvas of width x height: the whole line moved by the
  // breathing offset, each point trembling by up to a pixel, spread over 95 % of the width.
  std::vector<EkgSegment> segments(int width, int height);

  const std::deque<EkgPoint>& points() const { return points_; }
  const std::vector<EkgEnvelope>& envelopes() const { return envelopes_; }
  const std::vector<PackedRgb>& palette() const { return palette_; }
  int midline() const { return midline_; }

  bool breathe = true;  // the slow up-and-down movement
  bool jitter = true;   // the one-pixel trembling

 private:
  void push_point(double y, PackedRgb colour, int height);

  std::deque<EkgPoint> points_;
  std::vector<EkgEnvelope> envelopes_;
  std::vector<PackedRgb> palette_;
  double last_stream_time_;
  int midline_ = 100;
  double breathe_phase_ = 0.0;
  std::minstd_rand rng_;
};

}  // namespace movra
