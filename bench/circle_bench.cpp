// Circle and EKG benchmark: the program's main window, hub and sound (SDL's pulseaudio driver
// into a private PulseAudio null sink, which consumes the stream in real time) on a private
// Xvfb screen of 1920 x 1080, built as the program builds them for `movra 0 0` (880 x 750 at
// 0, 0). For each scenario it prints the circle's painted frames per second and their interval
// p50/p99/max, the CPU of this whole process and of the X server (percent of one core), and the
// EKG window's frames per second when it is open. While playing it also prints, on the perf
// clock, how far the centre flash lags each beat's heard moment (VisualTick.moment: the tick's
// moment plus the output latency) and how far the running ball leads (+) or lags (-) it: the
// time at which the drawn ball position is heard, from the heard moments of the beats around
// it, against the time the frame was flushed to the X server.
//
// Then it starts the program itself (`movra 0 0`, same screen and sound), presses its buttons
// with xdotool and prints the program's CPU while idle, playing, and with the EKG window open at
// 800 and 1920 pixels wide; and, for reference, the CPU of a bare Qt widget that moves one disc
// every 16 ms (the toolkit's and the display's own cost of such frames).
//
// Usage: circle_bench [seconds per scenario, default 10] [text: run only scenarios naming it]
//                     [--program PATH, default build/src/movra beside this benchmark]
// Needs Xvfb and xdotool; pulseaudio and pactl for sound (else SDL's dummy driver is used).

#include <unistd.h>

#include <QApplication>
#include <QBasicTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "movra/audio/audio_handler.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/gui/pictures/circle_view.hpp"
#include "movra/gui/pictures/ekg_view.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/command_line.hpp"
#include "private_pulse.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using movra::CircleView;
using movra::Metronome;
using movra::perf_now;
using movra::TickPath;
using movra::bench::Child;
using movra::bench::percentile;
using movra::bench::process_cpu_seconds;
using movra::bench::PulseServer;

double now() {
  return perf_now();
}

// CPU seconds (user + system) of another process, from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0.0;
  double stime = 0.0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs the event loop for s seconds.
void run_for(double s) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(s * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

struct Frame {
  CircleView::FrameReport report;
  double painted;  // perf time at the end of the paint
  double flushed;  // perf time once the window was flushed to the X server
};

// What one scenario saw.
struct Record {
  std::vector<Frame> frames;
  std::vector<TickPath::VisualTick> ticks;
  int ekg_frames = 0;
  bool on = false;
};

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(int& count) : count_(count) {}
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count_;
    return false;
  }

 private:
  int& count_;
};

void print_header() {
  std::printf("%-44s %8s %7s %7s %7s %9s %9s %8s\n", "scenario", "frames/s", "p50 ms", "p99 ms",
              "max ms", "cpu %core", "Xvfb %core", "EKG f/s");
}

void print_timing(const Record& rec) {
  // Flash: the first frame showing the centre flash of each beat's heard tick.
  std::vector<double> flash_lag;
  std::vector<double> ball_lead;
  std::vector<double> main_ticks;  // heard moments of main ticks, in order
  std::vector<int> main_beats;
  for (const auto& tick : rec.ticks) {
    if (tick.sub != 0) continue;
    main_ticks.push_back(tick.moment);
    main_beats.push_back(tick.beat);
  }
  for (std::size_t k = 0; k < main_ticks.size(); ++k) {
    for (const Frame& f : rec.frames) {
      if (f.flushed >= main_ticks[k] && f.report.centre_flash > 0.0 &&
          f.report.beat == main_beats[k]) {
        flash_lag.push_back((f.flushed - main_ticks[k]) * 1000.0);
        break;
      }
    }
  }
  // Ball: when is the drawn position heard, against when the frame reached the screen.
  for (const Frame& f : rec.frames) {
    std::optional<std::size_t> k;
    for (std::size_t i = 0; i < main_ticks.size(); ++i) {
      if (main_beats[i] == f.report.beat && main_ticks[i] <= f.flushed + 0.1) k = i;
    }
    if (!k || *k + 1 >= main_ticks.size()) continue;
    const double heard = main_ticks[*k] + f.report.progress * (main_ticks[*k + 1] - main_ticks[*k]);
    ball_lead.push_back((heard - f.flushed) * 1000.0);
  }
  std::printf(
      "    centre flash after the heard click: p50 %.1f  p99 %.1f  max %.1f ms (%zu beats)\n",
      percentile(flash_lag, 0.5), percentile(flash_lag, 0.99), percentile(flash_lag, 1.0),
      flash_lag.size());
  std::printf(
      "    ball ahead (+) of the heard position: min %.1f  p1 %.1f  p50 %.1f  p99 %.1f  "
      "max %.1f ms (%zu frames)\n",
      percentile(ball_lead, 0.0), percentile(ball_lead, 0.01), percentile(ball_lead, 0.5),
      percentile(ball_lead, 0.99), percentile(ball_lead, 1.0), ball_lead.size());
}

class Bench {
 public:
  Bench(movra::MainWindow& window, Metronome& metronome, pid_t xvfb, std::string only)
      : window_(window), metronome_(metronome), xvfb_(xvfb), only_(std::move(only)) {
    window_.circle_view->set_frame_listener([this](const CircleView::FrameReport& report) {
      if (!rec_.on) return;
      rec_.frames.push_back({report, now(), 0.0});
      const std::size_t index = rec_.frames.size() - 1;
      // Runs once the paint event, and with it the flush to the X server, has returned.
      QTimer::singleShot(0, [this, index] {
        if (index < rec_.frames.size()) rec_.frames[index].flushed = now();
      });
    });
    metronome_.tick_path().add_tick_observer([this](const TickPath::VisualTick& tick) {
      if (rec_.on) rec_.ticks.push_back(tick);
    });
  }

  void measure(const std::string& name, double seconds, bool timing) {
    if (name.find(only_) == std::string::npos) return;
    run_for(2.0);  // settle
    rec_ = Record{};
    int ekg_paints = 0;
    PaintCounter counter(ekg_paints);
    QWidget* ekg = window_.ekg_view()->ekg_window();
    if (ekg) ekg->installEventFilter(&counter);
    const double cpu0 = process_cpu_seconds();
    const double x0 = cpu_seconds(xvfb_);
    const double t0 = now();
    rec_.on = true;
    run_for(seconds);
    rec_.on = false;
    const double elapsed = now() - t0;
    const double cpu = (process_cpu_seconds() - cpu0) / elapsed * 100.0;
    const double xcpu = (cpu_seconds(xvfb_) - x0) / elapsed * 100.0;
    if (ekg) ekg->removeEventFilter(&counter);
    std::vector<double> intervals;
    for (std::size_t i = 1; i < rec_.frames.size(); ++i) {
      intervals.push_back((rec_.frames[i].painted - rec_.frames[i - 1].painted) * 1000.0);
    }
    std::printf(
        "%-44s %8.1f %7.1f %7.1f %7.1f %9.2f %9.2f %8s\n", name.c_str(),
        rec_.frames.size() / elapsed, percentile(intervals, 0.5), percentile(intervals, 0.99),
        percentile(intervals, 1.0), cpu, xcpu,
        ekg ? std::to_string(static_cast<int>(std::lround(ekg_paints / elapsed))).c_str() : "-");
    if (timing) print_timing(rec_);
    std::fflush(stdout);
  }

  void play(bool on) {
    if (metronome_.flags().running != on) metronome_.toggle_metronome();
  }

 private:
  movra::MainWindow& window_;
  Metronome& metronome_;
  pid_t xvfb_;
  std::string only_;
  Record rec_;
};

std::optional<int> start_xvfb(Child& server, const fs::path& dir) {
  for (int display = 90 + ::getpid() % 50; display < 250; ++display) {
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
    if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(display) + "-lock")) continue;
    if (!server.spawn({"Xvfb", ":" + std::to_string(display), "-screen", "0", "1920x1080x24",
                       "-nolisten", "tcp"},
                      (dir / "xvfb.out").string())) {
      return std::nullopt;
    }
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    if (fs::exists(socket)) return display;
    server.stop();
  }
  return std::nullopt;
}

// After 2 s, a row with the CPU of process pid and of the X server over the next `seconds`.
void print_child_cpu(const std::string& name, pid_t pid, pid_t xvfb, double seconds) {
  std::this_thread::sleep_for(2s);
  const double cpu0 = cpu_seconds(pid);
  const double x0 = cpu_seconds(xvfb);
  const double t0 = now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = now() - t0;
  std::printf("%-44s %8s %7s %7s %7s %9.2f %9.2f %8s\n", name.c_str(), "-", "-", "-", "-",
              (cpu_seconds(pid) - cpu0) / elapsed * 100.0,
              (cpu_seconds(xvfb) - x0) / elapsed * 100.0, "-");
  std::fflush(stdout);
}

// A bare Qt widget of the main window's size that moves one 30-pixel disc round a circle every
// 16 ms, repainting only the two rectangles the disc leaves and enters: what a frame costs the
// toolkit and the display alone, as a floor for the circle's figures.
class BareDisc : public QWidget {
 public:
  BareDisc() {
    setAttribute(Qt::WA_OpaquePaintEvent);
    timer_.start(CircleView::_update_interval_ms, Qt::PreciseTimer, this);
  }

 protected:
  void timerEvent(QTimerEvent* /*event*/) override {
    const QRect left = disc_rect();
    ++step_;
    update(QRegion(left) + disc_rect());
  }
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::black);
    painter.drawEllipse(disc_rect().adjusted(2, 2, -2, -2));
  }

 private:
  QRect disc_rect() const {
    const double angle = 0.07 * step_;
    const QPoint centre(440 + static_cast<int>(250 * std::cos(angle)),
                        375 + static_cast<int>(250 * std::sin(angle)));
    return {centre.x() - 17, centre.y() - 17, 34, 34};
  }

  QBasicTimer timer_;
  int step_ = 0;
};

int run_bare_disc(int argc, char** argv) {
  QApplication app(argc, argv);
  BareDisc disc;
  disc.setGeometry(0, 0, 880, 750);
  disc.show();
  return QApplication::exec();
}

// The same row for the bare widget, started as a program of its own.
void measure_bare_disc(const fs::path& dir, double seconds, pid_t xvfb) {
  Child child;
  if (!child.spawn({fs::canonical("/proc/self/exe").string(), "--bare-disc"},
                   (dir / "bare.out").string())) {
    return;
  }
  print_child_cpu("reference: bare Qt widget, disc every 16 ms", child.pid(), xvfb, seconds);
  child.stop();
}

// The program as a user starts it (`movra 0 0`), its buttons pressed with xdotool at the
// given window points: its CPU and the X server's while idle, playing and with the EKG open.
void measure_program(const fs::path& program, const fs::path& dir, double seconds, pid_t xvfb,
                     QPoint play, QPoint ekg, const std::string& only) {
  ::setenv("HOME", dir.c_str(), 1);  // its log and settings stay in the benchmark's folder
  Child child;
  if (!child.spawn({program.string(), "0", "0"}, (dir / "program.out").string())) {
    std::printf("could not start %s\n", program.c_str());
    return;
  }
  std::this_thread::sleep_for(4s);
  const auto xdotool = [&dir](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    movra::bench::run_command(args, (dir / "xdotool.out").string());
  };
  const auto click = [&](QPoint at) {
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  };
  const auto measure = [&](const std::string& name) {
    if (name.find(only) == std::string::npos) return;
    print_child_cpu(name, child.pid(), xvfb, seconds);
  };
  measure("program: idle, 880x750");
  click(play);
  measure("program: playing 3 beats 40 CPM, 880x750");
  click(ekg);
  measure("program: playing, EKG 800x200 open");
  xdotool({"search", "--name", "^Puls$", "windowsize", "1920", "200"});
  measure("program: playing, EKG 1920x200 open");
  child.stop();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--bare-disc") return run_bare_disc(argc, argv);
  double seconds = 10.0;
  std::string only;
  fs::path program = fs::canonical("/proc/self/exe").parent_path().parent_path() / "src" / "movra";
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else {
      positional.push_back(arg);
    }
  }
  if (!positional.empty()) seconds = std::max(1.0, std::atof(positional[0].c_str()));
  if (positional.size() > 1) only = positional[1];
  const fs::path dir =
      fs::temp_directory_path() / ("movra-circle-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  Child xvfb;
  const std::optional<int> display = start_xvfb(xvfb, dir);
  if (!display) {
    std::fprintf(stderr, "circle_bench: could not start Xvfb\n");
    return 1;
  }
  ::setenv("DISPLAY", (":" + std::to_string(*display)).c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  PulseServer pulse;
  const bool sound = pulse.start(dir);
  ::setenv("SDL_AUDIODRIVER", sound ? "pulseaudio" : "dummy", 1);

  movra::AudioHandler::prepare_output();
  QApplication app(argc, argv);
  {
    // As the program builds itself for `movra 0 0`.
    movra::MainWindow window;
    movra::QtDispatcher dispatcher;
    Metronome metronome(dispatcher);
    const auto apply = [&window](const movra::WindowGeometry& g) {
      window.showNormal();
      window.resize(g.width, g.height);
      if (g.x && g.y) window.move(*g.x, *g.y);
    };
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const auto at_start =
        movra::startup_geometry({"0", "0"}, std::pair{screen.width(), screen.height()});
    apply(at_start);
    window.attach(metronome);
    window.show();

    std::printf("sound: %s; heard delay %.1f ms; screen %dx%d; %.0f s per scenario\n",
                sound ? "pulseaudio null sink" : "dummy driver",
                metronome.tick_path().heard_delay() * 1000.0, screen.width(), screen.height(),
                seconds);
    print_header();
    const auto xvfb_pid = static_cast<pid_t>(xvfb.pid());
    Bench bench(window, metronome, xvfb_pid, only);

    bench.play(false);
    bench.measure("idle, circle visible, 880x750", seconds, false);
    bench.play(true);
    bench.measure("playing 3 beats 40 CPM, 880x750", seconds, true);
    bench.play(false);
    for (int i = 0; i < 3; ++i) metronome.pattern().set_duration(i, std::vector{42, 35, 23}[i]);
    for (int i = 0; i < 3; ++i) metronome.pattern().set_subdivisions(i, std::vector{2, 3, 2}[i]);
    metronome.update_sliders();
    bench.play(true);
    bench.measure("playing springar 42/35/23 + 2/3/2, 880x750", seconds, true);
    window.ekg_view()->open_window();
    bench.measure("playing springar, EKG 800x200 open", seconds, false);
    window.ekg_view()->ekg_window()->resize(1920, 200);
    bench.measure("playing springar, EKG 1920x200 open", seconds, false);
    window.ekg_view()->close_window();
    apply(movra::startup_geometry({}, std::pair{screen.width(), screen.height()}));
    bench.measure("playing springar, screen-sized window", seconds, true);
    window.showMinimized();
    bench.measure("playing springar, window minimised", seconds, false);
    bench.play(false);

    // The program's own buttons stand where this window's do at the same geometry.
    apply(at_start);
    run_for(0.5);
    const auto centre = [&window](QWidget* w) { return w->mapTo(&window, w->rect().center()); };
    const QPoint play = centre(window.transport_button);
    const QPoint ekg = centre(window.ekg_button);
    window.hide();
    measure_program(program, dir, seconds, xvfb_pid, play, ekg, only);
    if (std::string("reference").find(only) != std::string::npos) {
      measure_bare_disc(dir, seconds, xvfb_pid);
    }
    metronome.attach_view(nullptr);
  }
  pulse.stop();
  xvfb.stop();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
