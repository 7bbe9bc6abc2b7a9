#include "movra/gui/pictures/ekg_view.hpp"

#include <QBasicTimer>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>
#include <QWidget>
#include <memory>
#include <string>

#include "movra/gui/widgets/tool_window.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/themes.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "EkgView";
constexpr const char* kGoldFallback = "#d2933f";

QPointF to_point(const std::pair<double, double>& p) {
  return {p.first, p.second};
}

// A line through the points smoothed as a quadratic spline: straight to the first midpoint,
// then curves through each midpoint with the point between as control, straight to the end.
QPainterPath smoothed(const std::vector<std::pair<double, double>>& points) {
  QPainterPath path(to_point(points.front()));
  const std::size_t n = points.size();
  if (n == 2) {
    path.lineTo(to_point(points[1]));
    return path;
  }
  path.lineTo((to_point(points[0]) + to_point(points[1])) / 2.0);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    path.quadTo(to_point(points[i]), (to_point(points[i]) + to_point(points[i + 1])) / 2.0);
  }
  path.lineTo(to_point(points.back()));
  return path;
}

}  // namespace

// The "Puls" window, which is also the trace's canvas. It owns the frame timer.
class EkgWindow : public QWidget {
 public:
  explicit EkgWindow(EkgView& view) : view_(view) {
    setWindowTitle(QStringLiteral("Puls"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);  // the main window alone ends the program
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The window system's own full-screen command (its title bar button or key) takes the
    // window to full screen; Escape brings it back.
    setWindowFlag(Qt::WindowFullscreenButtonHint, true);
    resize(EkgView::kWidth, EkgView::kHeight);
    timer_.start(EkgView::ekg_frame_ms, Qt::PreciseTimer, this);
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    if (event->timerId() == timer_.timerId()) {
      view_.update_canvas();
    } else {
      QWidget::timerEvent(event);
    }
  }

  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(view_.colours().background));
    painter.setRenderHint(QPainter::Antialiasing);
    for (const EkgSegment& segment : view_.trace_.segments(width(), height())) {
      QPen pen(QColor::fromRgb(segment.colour), segment.width, Qt::SolidLine, Qt::RoundCap,
               Qt::RoundJoin);
      painter.strokePath(smoothed(segment.points), pen);
    }
  }

  void closeEvent(QCloseEvent* event) override {
    timer_.stop();
    view_.window_closed(this);
    QWidget::closeEvent(event);
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) {
      view_.fullscreen = (windowState() & Qt::WindowFullScreen) != 0;
    }
    QWidget::changeEvent(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      view_.exit_fullscreen();
    } else {
      QWidget::keyPressEvent(event);
    }
  }

 private:
  EkgView& view_;
  QBasicTimer timer_;
};

EkgView::EkgView(Metronome& metronome, const int& theme_index)
    : metronome_(metronome),
      theme_index_(theme_index),
      clock_(&perf_now),
      trace_(perf_now()),
      alive_(std::make_shared<EkgView*>(this)) {
  // The observers stay with the metronome; they forget a view that is gone.
  std::weak_ptr<EkgView*> self = alive_;
  metronome_.tick_path().add_tick_observer([self](const TickPath::VisualTick& tick) {
    if (const auto view = self.lock(); view && tick.sub % 2 == 0) {
      (*view)->add_pulse(tick.beat, tick.sub, tick.moment);
    }
  });
  // Only the user's own start or stop begins the trace afresh; a start with the other instances
  // or a restart on their downbeat keeps it running.
  metronome_.local_start_stop_observers.add([self] {
    if (const auto view = self.lock()) (*view)->trace_.clear();
  });
}

EkgView::~EkgView() {
  delete window_.data();
}

QWidget* EkgView::ekg_window() const {
  return window_.data();
}

EkgColours EkgView::colours() const {
  const int index = theme_index_;
  const ThemeRecord& theme =
      color_themes()[static_cast<std::size_t>(is_theme_index(index) ? index : 0)];
  return {pack_rgb(theme.ekg_wave.empty() ? kGoldFallback : theme.ekg_wave),
          pack_rgb(theme.ekg_bg.empty() ? theme.bg : theme.ekg_bg)};
}

void EkgView::open_window() {
  if (window_) return;
  auto* window = new EkgWindow(*this);
  window_ = window;
  trace_.fill_resting(max_ekg_points, kHeight, colours().wave, clock_());
  window->show();
  keep_on_screen(window);
  update_canvas();
}

void EkgView::close_window() {
  const QPointer<EkgWindow> window = window_;
  window_ = nullptr;
  if (window) window->close();
}

void EkgView::window_closed(EkgWindow* window) {
  if (window_ == window) window_ = nullptr;
}

void EkgView::exit_fullscreen() {
  if (!window_) return;
  window_->showNormal();
  fullscreen = false;
}

void EkgView::add_pulse(int beat_index, int sub_index, double moment) {
  if (!window_) return;
  const auto& sliders = metronome_.pattern().sliders();
  std::optional<double> share;
  if (beat_index >= 0 && static_cast<std::size_t>(beat_index) < sliders.size()) {
    share = sliders[static_cast<std::size_t>(beat_index)];
  }
  trace_.add_pulse(beat_index, sub_index, share, metronome_.pattern().num_beats(), moment,
                   colours());
}

void EkgView::update_canvas() {
  if (!window_ || !window_->isVisible() || window_->isMinimized()) return;
  try {
    max_ekg_points = window_->width();
    trace_.sample(clock_(), window_->width(), window_->height(), colours().wave);
    window_->update();
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Feil i update_ekg_canvas(): ") + e.what());
  }
}

}  // namespace movra
