#pragma once
// The circle: the cycle as a ring of wedges sized by the beats' shares, subdivision ticks, a
// ball that runs through the heard beat, a ball in the centre that flashes on every beat, red
// flashes on the subdivision ticks, and a short-lived overlay of a changed subdivision count.
// It is also an editor: dragging the border between two wedges moves time between the two
// beats; clicks, the wheel and Space-and-drag change a beat's subdivisions.
//
// Positions are computed from the transport's clock at the moment a frame is made, and a
// frame repaints only what moved. Everything runs on the GUI thread.

#include <QBasicTimer>
#include <QPixmap>
#include <QPoint>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "movra/model/practice/silent_cycles.hpp"
#include "movra/picture/circle_geometry.hpp"
#include "movra/picture/flash_events.hpp"
#include "movra/picture/heard_cycle.hpp"

namespace movra {

class Metronome;

class CircleView : public QWidget {
 public:
  static constexpr int _update_interval_ms = 16;
  // While nothing moves (stopped, no flash or overlay fading), a frame every 100 ms catches
  // what was changed elsewhere (the beat cards, a preset, the theme).
  static constexpr int _rest_interval_ms = 100;
  static constexpr double _flash_dur = 0.16;
  static constexpr double _flash_dur_ball = 0.07;
  static constexpr int kClickMinSubdivisions = 0;
  static constexpr int kClickMaxSubdivisions = 16;
  static constexpr int kWheelMinSubdivisions = 1;
  static constexpr int kWheelMaxSubdivisions = 16;

  using Clock = std::function<double()>;

  // What one painted frame showed.
  struct FrameReport {
    double clock;         // perf time the frame was computed for
    int beat;             // the beat the running ball stands in
    double progress;      // how far through it, 0..1
    double centre_flash;  // the centre ball's flash, 0 (dark) .. 1
  };

  // Fills `canvas` (the view becomes its only child and ends with it), follows the metronome's
  // heard ticks and starts the frame timer. The metronome and theme_index (the theme in use)
  // must outlive the frames.
  CircleView(Metronome& metronome, QWidget* canvas, const int& theme_index);

  // Records a flash of tick (beat, sub) heard at perf time `time` and shows it at once, or 8 ms
  // after the last frame when that was made less than 8 ms ago.
  void add_flash_event(int beat_index, int sub_index, double time);
  // Called after each painted frame.
  void set_frame_listener(std::function<void(const FrameReport&)> listener) {
    frame_listener_ = std::move(listener);
  }
  // The clock frames are computed on (perf time); tests set their own.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // The frame timer's pace as the last frame asked for it, in ms.
  int frame_interval_ms() const { return next_interval_ms_; }
  // The ring as the current size gives it (circle_center, circle_radius).
  RingGeometry ring() const { return ring_geometry(width(), height()); }
  // Computes the frame for the clock's now and repaints what changed; the frame timer calls it
  // every 16 ms while something moves, every 100 ms while nothing does.
  void update_frame();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  // While the gesture is on: the Space release ends it wherever the keyboard focus is by then.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  // What the cached pictures (wedges, hole, ticks) show.
  struct StaticKey {
    QSize size;
    std::vector<WedgeAngles> wedges;
    std::vector<int> subdivisions;
    QRgb hole = 0;
    bool operator==(const StaticKey&) const = default;
  };
  struct Disc {
    QPoint centre;
    int radius;
    QRgb colour;
    bool operator==(const Disc&) const = default;
  };
  struct TickFlash {
    QPoint inner;
    QPoint outer;
    int width;
    int dot;
    bool operator==(const TickFlash&) const = default;
  };
  struct Overlay {
    QPoint at;
    QString text;
    int size;
    QRgb colour;
    bool operator==(const Overlay&) const = default;
  };
  // Everything one frame draws.
  struct Picture {
    StaticKey key;
    int active = -1;  // the lit wedge
    std::vector<TickFlash> flashes;
    std::vector<Disc> discs;  // halos and balls, in drawing order
    std::vector<Overlay> overlays;
    FrameReport report{};
    bool moving = false;  // the next frame will differ: the ball runs or something fades
  };

  bool shown() const;
  // Makes the frame for perf time `at` and repaints what changed.
  void show_frame(double at);
  // The frame for perf time `at` now, or as soon after the last as frames may follow.
  void frame_now(double at);
  // The next frame after first_ms, then one every next_interval_ms_.
  void start_frames(int first_ms);
  Picture make_picture(double now);
  void add_balls(Picture& picture, const RingGeometry& ring, double now);
  void add_tick_flashes(Picture& picture, const RingGeometry& ring, double now);
  void add_overlays(Picture& picture, const RingGeometry& ring, double now);
  // The region that differs between two pictures (all of it when the cached pictures change).
  QRegion changed_region(const Picture& before, const Picture& after) const;
  // Draws the cached pictures: every wedge passive, and every wedge active.
  void rebuild_caches(const StaticKey& key);
  // The passive picture with beat's wedge shown from the active one.
  void light_wedge(int beat);

  // Editing.
  std::pair<double, double> editing_polar(QPointF at) const;  // (angle, distance)
  void set_subdivisions(int beat, int count);
  void end_gesture();
  void edited();

  Metronome& metronome_;
  const int& theme_index_;
  Clock clock_;
  QBasicTimer frame_timer_;
  FlashEvents _flash_events;
  HeardCycle heard_cycle_;
  std::optional<Picture> picture_;
  // A wedge lights by showing the all-active picture through its share of the ring; the
  // result is kept until another beat lights.
  QPixmap passive_cache_;
  QPixmap active_cache_;
  QPixmap lit_cache_;
  std::optional<StaticKey> cache_key_;
  std::optional<int> lit_beat_;
  double last_frame_ = -1.0;                    // clock of the last frame made
  int frame_interval_ms_ = 0;                   // of the frame timer as last started
  int next_interval_ms_ = _update_interval_ms;  // what the last frame asks of the timer
  std::function<void(const FrameReport&)> frame_listener_;

  // The phase of the cycle heard last, and whether its beat was left out: while running, a
  // count-in or silent cycle is labelled and its balls take the phase's colour.
  CyclePhase practice_phase_;
  bool practice_muted_ = false;

  // beat -> (perf time, text) of a changed subdivision count, shown for 0.8 s.
  std::map<int, std::pair<double, QString>> _subdiv_feedback;

  std::optional<EdgeDrag> _dragging_edge;  // from the press that grabbed an edge to its release
  bool _gesture_scroll_active = false;
  int _gesture_scroll_start_y = 0;
  int _gesture_scroll_accum = 0;
  int wheel_accum_ = 0;  // angle delta not yet a whole notch
};

}  // namespace movra
