#pragma once
// The EKG view: the "Puls" window with a heart-monitor trace that kicks out for every beat and
// every second subdivision as it is heard. The window owns its one frame timer (33 ms), so
// closing and reopening it never leaves a second loop running. Everything runs on the GUI
// thread.

#include <QPointer>
#include <functional>
#include <memory>

#include "movra/picture/ekg_trace.hpp"

class QWidget;

namespace movra {

class Metronome;
class EkgWindow;

class EkgView {
 public:
  static constexpr int ekg_frame_ms = 33;
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 200;

  using Clock = std::function<double()>;

  // Follows the metronome's heard ticks and its local starts and stops; opens nothing. The
  // metronome and theme_index (the theme in use) must outlive the view's window.
  EkgView(Metronome& metronome, const int& theme_index);
  ~EkgView();
  EkgView(const EkgView&) = delete;
  EkgView& operator=(const EkgView&) = delete;

  // Opens the window with a resting trace, unless it is open.
  void open_window();
  // Closes the window when it is open; its frame loop ends with it.
  void close_window();
  // Leaves full-screen mode when the window is open.
  void exit_fullscreen();
  // The pulse of tick (beat, sub) heard at perf time `moment`; dropped while the window is shut.
  void add_pulse(int beat_index, int sub_index, double moment);
  // One frame: samples the trace up to the clock's now and repaints the window.
  void update_canvas();

  // The window while open, else null.
  QWidget* ekg_window() const;
  EkgTrace& trace() { return trace_; }
  // The clock the trace runs on (perf time); tests set their own.
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  bool fullscreen = false;  // follows the window: set by the window system, cleared by Escape
  // The trace's length: the canvas width of the last frame (400 before the first).
  int max_ekg_points = 400;

 private:
  friend class EkgWindow;
  EkgColours colours() const;
  void window_closed(EkgWindow* window);

  Metronome& metronome_;
  const int& theme_index_;
  Clock clock_;
  EkgTrace trace_;
  QPointer<EkgWindow> window_;
  std::shared_ptr<EkgView*> alive_;  // the metronome's observers hold it weakly
};

}  // namespace movra
