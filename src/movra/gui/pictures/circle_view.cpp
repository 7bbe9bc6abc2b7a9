/*
 * Draws the beats as a ring of wedges with a moving ball, flashes and fading labels, and turns
 * mouse, wheel and Space gestures into edits of the beat pattern. The timer, a tick and an edit
 * all lead to show_frame, which has make_picture describe the moment as a Picture, compares it
 * with the previous one and repaints only what differs. paintEvent then draws the stored Picture
 * over cached pixmaps, which are rebuilt only when the Picture's key changes. show_frame also
 * chooses the pace of the timer: quick while something moves, slow at rest.
 */
#include "movra/gui/pictures/circle_view.hpp"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <string>

#include "movra/gui/practice/practice_look.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/themes.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "CircleView";

// The circle's own palette: the wedges and balls keep it in every theme.
constexpr QRgb kWedgeActive = 0xffd2933f;
constexpr QRgb kWedgePassive = 0xffd8b586;
constexpr QRgb kBallOn = 0xffff0000;
constexpr QRgb kBallOff = 0xff000000;
constexpr QRgb kHalo = 0xffc81515;
constexpr QRgb kTickColour = 0xff000000;
constexpr QRgb kTickFlash = 0xffff0000;

constexpr double kWedgeGapDeg = 0.8;
constexpr int kCentreBallPx = 12;
constexpr double kOverlaySeconds = 0.8;
constexpr int kWheelNotch = 120;
constexpr double kGesturePixelsPerStep = 40.0;
constexpr int kPaintMargin = 2;         // room for antialiased edges
constexpr double kMinFrameGap = 0.008;  // seconds

// Gives the colour of the hole and the background. An index outside the theme table falls back to
// the first theme.
QRgb theme_hole(int theme_index) {
  const ThemeRecord& theme =
      color_themes()[static_cast<std::size_t>(is_theme_index(theme_index) ? theme_index : 0)];
  return QColor(QString::fromUtf8(theme.ekg_bg.data(), static_cast<qsizetype>(theme.ekg_bg.size())))
      .rgb();
}

QPoint truncated(const std::pair<double, double>& p) {
  return {static_cast<int>(p.first), static_cast<int>(p.second)};
}

QPoint rounded(const std::pair<double, double>& p) {
  return {static_cast<int>(std::lround(p.first)), static_cast<int>(std::lround(p.second))};
}

// The subdivision tick lines of a ring: their radii and widths.
struct TickStyle {
  double from;
  double to;
  int width;  // the line's core width
  int dot;    // radius of the dot at its outer end
};

TickStyle tick_style(const RingGeometry& ring) {
  const double span = ring.outer - ring.inner;
  // The lower bounds keep ticks visible on a small ring. With a span of 110 a tick runs from 66 to
  // 107.8 beyond the inner radius, 6 wide (6.6 cut) with a dot of radius 4 (4.8 cut).
  const int width = std::max(3, static_cast<int>(span * 0.06));
  return {ring.inner + 0.6 * span, ring.inner + 0.98 * span, width,
          std::max(2, static_cast<int>(width * 0.8))};
}

// Tick m of c in wedge w: its inner and outer end.
std::pair<QPoint, QPoint> tick_ends(const RingGeometry& ring, const TickStyle& style,
                                    const WedgeAngles& w, int m, int c) {
  // The ticks divide the wedge evenly: with a start of 90, an extent of -90 and c = 3, tick 1 lies
  // at 60 degrees and tick 2 at 30. Callers begin at m = 1, since 0 is the beat's own start.
  const double angle = w.start_deg + w.extent_deg * m / c;
  return {rounded(ring.point(style.from, angle)), rounded(ring.point(style.to, angle))};
}

// Beat's whole share of the ring, out to just beyond it: its borders run through the middle
// of the gaps, where every cached picture is the same. None for a beat without a wedge.
std::optional<QPainterPath> wedge_share(const std::vector<WedgeAngles>& wedges, QSize size,
                                        int beat) {
  if (beat < 0 || static_cast<std::size_t>(beat) >= wedges.size()) return std::nullopt;
  const RingGeometry ring = ring_geometry(size.width(), size.height());
  const double reach = ring.outer + kPaintMargin;
  const WedgeAngles& w = wedges[static_cast<std::size_t>(beat)];
  QPainterPath path(QPointF(ring.cx, ring.cy));
  path.arcTo(QRectF(ring.cx - reach, ring.cy - reach, 2.0 * reach, 2.0 * reach), w.start_deg,
             w.extent_deg);
  path.closeSubpath();
  return path;
}

QFont overlay_font(int size) {
  QFont font(QStringLiteral("Helvetica"));
  font.setPixelSize(size);
  font.setBold(true);
  return font;
}

// Both the drawing and changed_region take the box from here, so the area repainted is the area
// the text was drawn in. A second formula could leave remains of old labels.
QRect overlay_rect(const QPoint& at, const QString& text, int size) {
  QRect box = QFontMetrics(overlay_font(size)).boundingRect(text);
  box.moveCenter(at);
  return box.adjusted(-kPaintMargin, -kPaintMargin, kPaintMargin, kPaintMargin);
}

QRect disc_rect(const QPoint& centre, int radius) {
  // A disc of radius 12 reaches 14 pixels from its centre and gives a square of 29, the centre
  // pixel included.
  const int reach = radius + kPaintMargin;
  return {centre.x() - reach, centre.y() - reach, 2 * reach + 1, 2 * reach + 1};
}

void draw_disc(QPainter& painter, const QPoint& centre, int radius, QRgb colour) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgb(colour));
  painter.drawEllipse(QPointF(centre), radius, radius);
}

void draw_tick(QPainter& painter, const QPoint& inner, const QPoint& outer, int width, int dot,
               QRgb colour) {
  QPen pen{QColor::fromRgb(colour)};
  pen.setWidth(width);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawLine(inner, outer);
  draw_disc(painter, outer, dot, colour);
}

}  // namespace

CircleView::CircleView(Metronome& metronome, QWidget* canvas, const int& theme_index)
    : QWidget(canvas), metronome_(metronome), theme_index_(theme_index), clock_(&perf_now) {
  auto* layout = new QVBoxLayout(canvas);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(this);
  // Qt no longer clears the background before painting, so paintEvent has to cover the whole
  // widget. It does so with lit_cache_, which is filled with the hole's colour from edge to edge.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  // The observer stays with the metronome; it forgets a view that is gone.
  QPointer<CircleView> self(this);
  metronome_.tick_path().add_tick_observer([self](const TickPath::VisualTick& tick) {
    if (!self) return;
    // The practice state is stored before the flash is added, because add_flash_event may paint a
    // frame at once and that frame reads both fields.
    self->practice_phase_ = tick.phase;
    self->practice_muted_ = tick.muted;
    self->add_flash_event(tick.beat, tick.sub, tick.moment);
  });
  start_frames(_update_interval_ms);
}

void CircleView::add_flash_event(int beat_index, int sub_index, double time) {
  _flash_events.add(beat_index, sub_index, time);
  // The flash starts when the tick is heard, not at the next turn of the frame timer. The tick
  // may be handed over up to a millisecond before its moment: the frame shows the moment.
  frame_now(std::max(clock_(), time));
}

void CircleView::frame_now(double at) {
  const double since = at - last_frame_;
  // A tick 2.5 ms after the last frame leaves 5.5 ms of the gap, so the timer is set to 6 ms.
  // Nothing is dropped: the flash or edit is already stored, and the delayed frame picks it up.
  if (since < kMinFrameGap) {
    // A frame was made a moment ago: the next follows it after the smallest gap.
    start_frames(static_cast<int>(std::ceil((kMinFrameGap - since) * 1000.0)));
    return;
  }
  show_frame(at);
  // Restarting the timer counts the next interval from this frame, so a timer frame does not
  // follow right behind it.
  start_frames(next_interval_ms_);
}

void CircleView::start_frames(int first_ms) {
  // The timer keeps repeating at this period until it is started anew. The value is kept so that
  // timerEvent can tell whether the period still fits.
  frame_interval_ms_ = first_ms;
  frame_timer_.start(first_ms, Qt::PreciseTimer, this);
}

bool CircleView::shown() const {
  const QWidget* top = window();
  if (!isVisible() || top->isMinimized()) return false;
  const QWindow* handle = top->windowHandle();
  // A window without a native handle counts as shown; one with a handle must be exposed, so no
  // frames are made while the system keeps it off the screen.
  return handle == nullptr || handle->isExposed();
}

void CircleView::timerEvent(QTimerEvent* event) {
  if (event->timerId() != frame_timer_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  update_frame();
  // Brings the timer back to its normal period after the short wait set by frame_now, and switches
  // between the moving and the resting pace. An unchanged period is left running without a
  // restart.
  if (frame_interval_ms_ != next_interval_ms_) start_frames(next_interval_ms_);
}

void CircleView::update_frame() {
  show_frame(clock_());
}

void CircleView::show_frame(double at) {
  // The resting pace is set before anything can return or throw, so a hidden view, an empty
  // pattern or a failed frame leaves the timer slow.
  next_interval_ms_ = _rest_interval_ms;
  if (!shown()) {
    picture_.reset();  // the first frame after a return is made afresh
    return;
  }
  try {
    last_frame_ = at;
    Picture next = make_picture(at);
    if (next.key.wedges.empty()) return;  // no beats: the previous picture stays
    if (next.moving) next_interval_ms_ = _update_interval_ms;
    const QRegion changed = picture_ ? changed_region(*picture_, next) : QRegion(rect());
    // repaint calls paintEvent before it returns, so the new picture must be in place by then. The
    // changed region is worked out before this, while the old picture still exists.
    picture_ = std::move(next);
    if (!changed.isEmpty()) repaint(changed);
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Error in circle_view.update(): ") + e.what());
  }
}

CircleView::Picture CircleView::make_picture(double now) {
  const BeatPattern& pattern = metronome_.pattern();
  Picture picture;
  // The key holds what the cached pixmaps are drawn from: size, wedges, subdivisions and hole
  // colour. Something new drawn into the caches must be added to it, or a change would go on
  // showing the old pixmaps.
  picture.key.size = size();
  picture.key.wedges = wedge_angles(pattern.sliders(), pattern.num_beats());
  for (std::size_t i = 0; i < picture.key.wedges.size(); ++i) {
    picture.key.subdivisions.push_back(pattern.subdivisions(static_cast<int>(i)));
  }
  picture.key.hole = theme_hole(theme_index_);
  const RingGeometry ring = this->ring();
  add_tick_flashes(picture, ring, now);
  add_balls(picture, ring, now);
  // The overlays come after the balls because add_balls clears the practice phase when nothing is
  // heard, and the practice label is made from that phase.
  add_overlays(picture, ring, now);
  return picture;
}

void CircleView::add_tick_flashes(Picture& picture, const RingGeometry& ring, double now) {
  const TickStyle style = tick_style(ring);
  for (std::size_t i = 0; i < picture.key.wedges.size(); ++i) {
    const int c = picture.key.subdivisions[i];
    // Sub-tick 0 is left out here; add_balls asks for its intensity and shows it on the ball.
    for (int m = 1; m < c; ++m) {
      const double f = _flash_events.intensity(static_cast<int>(i), m, _flash_dur, now);
      if (f <= 0.0) continue;
      const auto [inner, outer] = tick_ends(ring, style, picture.key.wedges[i], m, c);
      // The flash is at least one pixel wider than the black tick under it, so it covers the tick
      // even when faint: an intensity of 1 adds 4 pixels, 0.1 adds 1.
      picture.flashes.push_back(
          {inner, outer, style.width + std::max(1, static_cast<int>(4.0 * f)), style.dot + 1});
      picture.moving = true;
    }
  }
}

void CircleView::add_balls(Picture& picture, const RingGeometry& ring, double now) {
  // The heard beat and how far through it, from the transport's clock; at rest, the beat last
  // shown: at its start before any beat was heard, else at its end.
  std::optional<BeatPosition> heard;
  if (metronome_.flags().running && metronome_.flags().transport_running) {
    // The heard delay is subtracted so that the ball follows the sound and not the moment the
    // transport planned it.
    heard = heard_cycle_.at(now - metronome_.tick_path().heard_delay(),
                            metronome_.tick_path().current_cycle());
  } else {
    heard_cycle_.reset();
  }
  const int active = heard ? heard->beat : metronome_.tick_path().active_beat_index;
  const double g = heard                                            ? heard->progress
                   : metronome_.tick_path().current_beat_start_time ? 1.0
                                                                    : 0.0;
  picture.active = active;

  const auto& wedges = picture.key.wedges;
  const bool is_wedge = active >= 0 && static_cast<std::size_t>(active) < wedges.size();
  // An active index without a wedge, for example after beats were removed, gets the whole circle
  // as its wedge, so the ball still has a place and nothing is read out of range.
  const WedgeAngles wedge =
      is_wedge ? wedges[static_cast<std::size_t>(active)] : WedgeAngles{-90.0, -360.0};
  const QPoint at =
      truncated(ring.point(ring.inner + 0.5 * (ring.outer - ring.inner), ball_angle_deg(wedge, g)));
  const auto& velocities = metronome_.pattern().midi_velocities();
  const int velocity = active >= 0 && static_cast<std::size_t>(active) < velocities.size()
                           ? velocities[static_cast<std::size_t>(active)]
                           : 100;
  const int radius = ball_radius_px(velocity);

  double duration = _flash_dur_ball;
  if (metronome_.tick_path().current_beat_duration > 0.0) {
    // The flash takes at most 30 percent of the beat, so it is over well before the next one: a
    // beat of 0.2 s allows 0.06 s. A beat duration of zero leaves the default.
    duration = std::min(duration, 0.3 * metronome_.tick_path().current_beat_duration);
  }
  const double f = _flash_events.intensity(active, 0, duration, now);
  // Keeps 0 and 1 in place and pulls the values between down, so the flash drops off quickly: 0.5
  // becomes 0.25 * 1.5 = 0.375.
  const double eased = f * f * (2.0 - f);
  const QPoint centre(ring.cx, ring.cy);
  // No ticks arrive at rest to update the practice state, so it is cleared here; otherwise a
  // count-in colour or label would stay after a stop.
  if (!heard) {
    practice_phase_ = {};
    practice_muted_ = false;
  }
  // A count-in lights in its own colour; a beat left out shows its place without lighting.
  const bool count_in = practice_phase_.kind == CyclePhase::Kind::count_in;
  const QRgb ball_on = count_in ? kCountInColour : kBallOn;
  const QRgb halo_colour = count_in ? kCountInColour : kHalo;
  if (practice_muted_) {
    picture.discs = {{at, radius, kSilentColour}, {centre, kCentreBallPx, kSilentColour}};
  } else if (eased > 0.0) {
    const int halo = std::max(3, static_cast<int>(6.0 * eased));
    const int lit = std::max(radius + 1, static_cast<int>(radius * (1.0 + 0.7 * eased)));
    const int centre_lit =
        std::max(kCentreBallPx + 1, static_cast<int>(kCentreBallPx * (1.0 + 0.7 * eased)));
    // Discs are painted in list order, so each halo comes before the disc that lies on it. At full
    // strength a ball of radius 12 grows to 20 with a halo of 6, so its halo disc has radius 26.
    picture.discs = {{at, lit + halo, halo_colour},
                     {at, lit, ball_on},
                     {centre, centre_lit + halo, halo_colour},
                     {centre, centre_lit, ball_on}};
  } else {
    picture.discs = {{at, radius, kBallOff}, {centre, kCentreBallPx, kBallOff}};
  }
  picture.report = {now, active, g, eased};
  picture.moving = heard.has_value() || eased > 0.0;
}

void CircleView::add_overlays(Picture& picture, const RingGeometry& ring, double now) {
  if (const QString label = practice_label(practice_phase_); !label.isEmpty()) {
    const bool count_in = practice_phase_.kind == CyclePhase::Kind::count_in;
    picture.overlays.push_back({QPoint(ring.cx, ring.cy - static_cast<int>(ring.inner * 0.5)),
                                label, std::max(12, static_cast<int>(ring.inner * 0.16)),
                                count_in ? kCountInColour : kSilentColour});
  }
  const auto& wedges = picture.key.wedges;
  for (auto it = _subdiv_feedback.begin(); it != _subdiv_feedback.end();) {
    const auto& [beat, entry] = *it;
    const double age = now - entry.first;
    if (age > kOverlaySeconds) {
      // erase returns the following entry, so the loop continues from there without advancing the
      // iterator again.
      it = _subdiv_feedback.erase(it);
      continue;
    }
    // A label whose beat has since been removed is not drawn, but it stays in the map until its
    // time runs out.
    if (beat >= 0 && static_cast<std::size_t>(beat) < wedges.size()) {
      const WedgeAngles& w = wedges[static_cast<std::size_t>(beat)];
      // The label fades from white to black and shrinks, without using transparency: at 0.4 s
      // alpha is 0.5, which gives grey 127 and size 14.
      const double alpha = std::max(0.0, 1.0 - age / kOverlaySeconds);
      const int grey = static_cast<int>(255.0 * alpha);
      picture.overlays.push_back(
          {truncated(ring.point(ring.inner + 0.55 * (ring.outer - ring.inner),
                                w.start_deg + w.extent_deg / 2.0)),
           entry.second, std::max(10, static_cast<int>(12.0 + 4.0 * alpha)),
           qRgb(grey, grey, grey)});
      picture.moving = true;
    }
    ++it;
  }
}

QRegion CircleView::changed_region(const Picture& before, const Picture& after) const {
  // With another size, wedge layout or theme the old and new pictures share no positions worth
  // comparing, so everything is repainted.
  if (!(before.key == after.key)) return QRegion(rect());
  QRegion region;
  if (before.active != after.active) {
    // Both wedges change colour: the one left goes back to passive and the new one lights up. An
    // index without a wedge adds nothing.
    for (const int beat : {before.active, after.active}) {
      if (const auto path = wedge_share(after.key.wedges, after.key.size, beat)) {
        region += QRegion(path->toFillPolygon().toPolygon());
      }
    }
  }
  // Discs that stay as they were (the centre ball between flashes) are not painted again.
  for (const auto* picture : {&before, &after}) {
    // Each disc is looked up in the other picture, so a moved ball adds both its old place, to be
    // wiped, and its new one, to be drawn.
    const auto& others = picture == &before ? after.discs : before.discs;
    for (const Disc& d : picture->discs) {
      if (std::find(others.begin(), others.end(), d) == others.end()) {
        region += disc_rect(d.centre, d.radius);
      }
    }
  }
  if (before.flashes != after.flashes) {
    for (const auto* picture : {&before, &after}) {
      for (const TickFlash& f : picture->flashes) {
        const int reach = f.width + f.dot + kPaintMargin;
        // The outer end may lie left of or above the inner one, so the rectangle is normalized
        // before it is widened by the line and its dot.
        region += QRect(f.inner, f.outer).normalized().adjusted(-reach, -reach, reach, reach);
      }
    }
  }
  if (before.overlays != after.overlays) {
    for (const auto* picture : {&before, &after}) {
      for (const Overlay& o : picture->overlays) region += overlay_rect(o.at, o.text, o.size);
    }
  }
  return region;
}

void CircleView::rebuild_caches(const StaticKey& key) {
  const qreal ratio = devicePixelRatioF();
  const RingGeometry ring = ring_geometry(key.size.width(), key.size.height());
  const QRectF box(ring.cx - ring.outer, ring.cy - ring.outer, 2.0 * ring.outer, 2.0 * ring.outer);
  const TickStyle style = tick_style(ring);
  for (const auto& [cache, wedge_colour] :
       {std::pair{&passive_cache_, kWedgePassive}, std::pair{&active_cache_, kWedgeActive}}) {
    *cache = QPixmap(key.size * ratio);
    // The pixmap has device pixels but is painted in logical ones. At a ratio of 2, a 300x300 view
    // gets 600x600 pixels and the ring's coordinates stay as they are.
    cache->setDevicePixelRatio(ratio);
    cache->fill(QColor::fromRgb(key.hole));
    QPainter painter(cache);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgb(kTickColour), 1));
    painter.setBrush(QColor::fromRgb(wedge_colour));
    for (const WedgeAngles& w : key.wedges) {
      // drawPie takes sixteenths of a degree. Half the gap comes off each end: a wedge from 90
      // with an extent of -90 is drawn from 89.6 to 0.4 degrees.
      painter.drawPie(box, static_cast<int>(std::lround((w.start_deg - kWedgeGapDeg / 2.0) * 16.0)),
                      static_cast<int>(std::lround((w.extent_deg + kWedgeGapDeg) * 16.0)));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgb(key.hole));
    // The pies reach to the centre; covering their tips with the hole's colour turns them into a
    // ring. The ticks follow afterwards.
    painter.drawEllipse(QPointF(ring.cx, ring.cy), ring.inner, ring.inner);
    for (std::size_t i = 0; i < key.wedges.size(); ++i) {
      const int c = key.subdivisions[i];
      for (int m = 1; m < c; ++m) {
        const auto [inner, outer] = tick_ends(ring, style, key.wedges[i], m, c);
        draw_tick(painter, inner, outer, style.width, style.dot, kTickColour);
      }
    }
  }
  cache_key_ = key;
  // The lit pixmap was made from the old caches. Clearing the beat forces paintEvent to make it
  // again, even when the active beat is the same.
  lit_beat_.reset();
}

void CircleView::light_wedge(int beat) {
  // The copy leaves the passive cache intact for the next beat. The active picture is then drawn
  // through the beat's share as a clip; for a beat without a wedge the ring stays wholly passive.
  lit_cache_ = passive_cache_.copy();
  if (const auto path = wedge_share(cache_key_->wedges, cache_key_->size, beat)) {
    QPainter painter(&lit_cache_);
    painter.setClipPath(*path);
    painter.drawPixmap(0, 0, active_cache_);
  }
  lit_beat_ = beat;
}

void CircleView::paintEvent(QPaintEvent* /*event*/) {
  try {
    // Qt can ask for painting before a frame was made or right after a resize. The stored picture
    // would then be absent or have the wrong size, so one is made on the spot.
    if (!picture_ || picture_->key.size != size()) picture_ = make_picture(clock_());
    if (!cache_key_ || !(*cache_key_ == picture_->key)) rebuild_caches(picture_->key);
    // This must follow the rebuild, which empties lit_beat_; an empty optional differs from every
    // beat, so the lit pixmap is made afresh.
    if (lit_beat_ != picture_->active) light_wedge(picture_->active);
    QPainter painter(this);
    painter.drawPixmap(0, 0, lit_cache_);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const TickFlash& f : picture_->flashes) {
      draw_tick(painter, f.inner, f.outer, f.width, f.dot, kTickFlash);
    }
    for (const Disc& d : picture_->discs) draw_disc(painter, d.centre, d.radius, d.colour);
    for (const Overlay& o : picture_->overlays) {
      painter.setFont(overlay_font(o.size));
      painter.setPen(QColor::fromRgb(o.colour));
      painter.drawText(overlay_rect(o.at, o.text, o.size), Qt::AlignCenter, o.text);
    }
    // The painter is closed before the listener hears of the frame, so the report stands for a
    // drawing that is finished.
    painter.end();
    if (frame_listener_) frame_listener_(picture_->report);
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Error in circle_view.update(): ") + e.what());
  }
}

// ---------------------------------------------------------------- editing

std::pair<double, double> CircleView::editing_polar(QPointF at) const {
  const RingGeometry r = ring();
  const double dx = at.x() - r.cx;
  const double dy = at.y() - r.cy;
  // Widget y grows downwards, so this angle grows clockwise on screen: a pointer straight below
  // the centre gives pi/2. The wedges drawn by QPainter use degrees that grow the other way.
  return {std::atan2(dy, dx), std::hypot(dx, dy)};
}

void CircleView::set_subdivisions(int beat, int count) {
  metronome_.pattern().set_subdivisions(beat, count);
  // The count is read back from the pattern, so the label shows what the pattern holds and not
  // what was asked for. It is stored before edited makes the frame that shows it.
  _subdiv_feedback[beat] = {clock_(), QString::number(metronome_.pattern().subdivisions(beat))};
  edited();
}

void CircleView::edited() {
  frame_now(clock_());
  // edited runs inside Qt's event handlers, which an exception must not leave, so a failure here
  // is logged and the edit stands.
  try {
    metronome_._show_pattern_values();  // the cards and the total follow at once
  } catch (const std::exception& e) {
    log_error(kComponent, "Showing an edit failed", &e);
  }
}

void CircleView::mousePressEvent(QMouseEvent* event) {
  const bool right = event->button() == Qt::RightButton;
  if (!right && event->button() != Qt::LeftButton) return;
  BeatPattern& pattern = metronome_.pattern();
  const auto [theta, rho] = editing_polar(event->position());
  const std::vector<double> slices = slice_angles(pattern.sliders(), pattern.num_beats());
  if (slices.empty()) return;
  const std::vector<double> edges = edge_angles(slices);
  if (const std::optional<int> edge = edge_near(theta, rho, ring().outer, slices, edges)) {
    // A press near a border takes hold of it and changes no count. The slices and borders as they
    // were at the press go into the drag.
    _dragging_edge.emplace(*edge, theta, slices, edges);
    return;
  }
  const int beat = slice_under(theta, slices);
  const Qt::KeyboardModifiers mods = event->modifiers();
  // Command is Qt's Control modifier on macOS (and Control elsewhere); the Mac's Control key
  // (Qt's Meta) has no effect.
  const int step = click_step(right, mods.testFlag(Qt::ShiftModifier),
                              mods.testFlag(Qt::AltModifier), mods.testFlag(Qt::ControlModifier));
  const int count = pattern.subdivisions(beat);
  const int next = stepped_count(count, step, kClickMinSubdivisions, kClickMaxSubdivisions);
  // At a limit the stepped count equals the old one, so neither an edit nor a label follows.
  if (next != count) set_subdivisions(beat, next);
}

void CircleView::mouseMoveEvent(QMouseEvent* event) {
  if (!event->buttons().testFlag(Qt::LeftButton)) return;
  BeatPattern& pattern = metronome_.pattern();
  if (_gesture_scroll_active) {
    // With Space held and the left button down, 40 pixels make one step. From y 500 to 410 is
    // -2.25, so steps is -2 and the accumulator becomes -2; at 400 only -0.5 is left and nothing
    // happens. Moving up raises the count, by one step per event.
    const double ticks =
        (event->globalPosition().y() - _gesture_scroll_start_y) / kGesturePixelsPerStep;
    const int steps = static_cast<int>(std::trunc(ticks - _gesture_scroll_accum));
    if (steps != 0) {
      const std::vector<double> slices = slice_angles(pattern.sliders(), pattern.num_beats());
      if (!slices.empty()) {
        const int beat = slice_under(editing_polar(event->position()).first, slices);
        const int count = pattern.subdivisions(beat);
        const int next =
            stepped_count(count, steps < 0 ? 1 : -1, kWheelMinSubdivisions, kWheelMaxSubdivisions);
        if (next != count) set_subdivisions(beat, next);
      }
      _gesture_scroll_accum += steps;
    }
  }
  if (!_dragging_edge) return;
  const std::optional<std::vector<double>> slices =
      _dragging_edge->move_to(editing_polar(event->position()).first);
  if (!slices) return;
  const std::vector<double> shares = shares_from_slices(*slices);
  // All durations are written before edited runs, so the frame and the cards never show half of a
  // move.
  for (std::size_t i = 0; i < shares.size(); ++i) {
    pattern.set_duration(static_cast<int>(i), shares[i]);
  }
  edited();
}

void CircleView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
  // Only the border drag ends here; the Space gesture lasts until the key is released.
  _dragging_edge.reset();
}

void CircleView::wheelEvent(QWheelEvent* event) {
  event->accept();
  const QPoint delta = event->angleDelta();
  wheel_accum_ += delta.y() != 0 ? delta.y() : delta.x();
  // Fine wheels and touchpads send parts of a notch, which add up here. Three deltas of 50 make
  // 150: one step, with 30 carried over. Division truncates towards zero, so the other direction
  // works alike.
  const int steps = wheel_accum_ / kWheelNotch;
  if (steps == 0) return;
  wheel_accum_ -= steps * kWheelNotch;
  BeatPattern& pattern = metronome_.pattern();
  const std::vector<double> slices = slice_angles(pattern.sliders(), pattern.num_beats());
  if (slices.empty()) return;
  const int beat = slice_under(editing_polar(event->position()).first, slices);
  const int count = pattern.subdivisions(beat);
  const int next = stepped_count(count, steps, kWheelMinSubdivisions, kWheelMaxSubdivisions);
  if (next != count) set_subdivisions(beat, next);
}

void CircleView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QWidget::keyPressEvent(event);
    return;
  }
  // Held Space repeats its press: only the first one starts the gesture.
  if (!event->isAutoRepeat() && !_gesture_scroll_active) {
    _gesture_scroll_active = true;
    // The screen position is used because mouseMoveEvent compares it with the event's global
    // position.
    _gesture_scroll_start_y = QCursor::pos().y();
    _gesture_scroll_accum = 0;
    // The filter on the application sees the release of Space even if another widget has the focus
    // by then; without it the gesture could stay on.
    qApp->installEventFilter(this);
  }
  event->accept();
}

void CircleView::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  if (!event->isAutoRepeat()) end_gesture();
  event->accept();
}

bool CircleView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) end_gesture();
  } else if (event->type() == QEvent::ApplicationDeactivate) {
    end_gesture();  // the release goes to another program
  }
  return QWidget::eventFilter(watched, event);
}

void CircleView::end_gesture() {
  // One release can arrive here twice, first through the filter and then through keyReleaseEvent.
  // The second call changes nothing, since Qt ignores the removal of a filter that is not
  // installed.
  _gesture_scroll_active = false;
  qApp->removeEventFilter(this);
}

void CircleView::enterEvent(QEnterEvent* /*event*/) {
  // Taking the focus when the pointer enters lets Space start the gesture without a click first.
  setFocus(Qt::MouseFocusReason);
}

}  // namespace movra
