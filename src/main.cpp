// Entry point: the log, the command line, the main window, the hub, the event loop.

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "movra/audio/audio_handler.hpp"
#include "movra/gui/look/icons.hpp"
#include "movra/gui/main/main_window.hpp"
#include "movra/gui/main/preset_files.hpp"
#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/gui/main/simple_view_builder.hpp"
#include "movra/hub/click_track_render.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/midi/rtmidi_backend.hpp"
#include "movra/model/language.hpp"
#include "movra/model/themes.hpp"
#include "movra/utils/command_line.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace {

int quit_signal_fd = -1;
// Set once the shutdown has begun; read by the signal handler.
volatile std::sig_atomic_t shutdown_begun = 0;
// A quit signal that arrives while the shutdown runs, or after it, ends the process this many
// seconds later at the latest, so that a shutdown that cannot finish never leaves it behind.
constexpr unsigned kForcedEndSeconds = 3;

// SIGINT, SIGTERM and SIGHUP (the terminal closed): ask the window to close, which runs the
// orderly shutdown.
void on_quit_signal(int) {
  if (shutdown_begun != 0) {
    ::alarm(kForcedEndSeconds);  // SIGALRM keeps its default action: the process ends
    return;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(quit_signal_fd, &one, sizeof one);
}

void close_on_quit_signals(movra::MainWindow* window) {
  QObject::connect(window, &movra::MainWindow::shutdown_started, [] { shutdown_begun = 1; });
  quit_signal_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (quit_signal_fd < 0) return;
  auto* notifier = new QSocketNotifier(quit_signal_fd, QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(quit_signal_fd, &count, sizeof count);
    window->close();
  });
  std::signal(SIGINT, on_quit_signal);
  std::signal(SIGTERM, on_quit_signal);
  std::signal(SIGHUP, on_quit_signal);
}

// The hub while the event loop runs. A process that ends from inside the loop (Qt calls exit()
// when the display goes away) still runs the shutdown from the exit hook: MIDI is silenced and
// what the sound output measured is kept.
movra::Metronome* hub_in_loop = nullptr;

void shutdown_at_exit() {
  movra::Metronome* hub = std::exchange(hub_in_loop, nullptr);
  if (hub == nullptr) return;
  movra::log_warning("Main", "The program ends without closing its window: shutting down");
  hub->attach_view(nullptr);
  hub->cleanup();
}

// Milliseconds since this process started (for the start-up figure in the log).
double ms_since_process_start() {
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (f == nullptr) return -1.0;
  char buffer[1024] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr || n == 0) return -1.0;
  unsigned long long start_ticks = 0;
  // Field 22 (starttime) is the 20th field after the command name.
  if (std::sscanf(
          p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
          &start_ticks) != 1) {
    return -1.0;
  }
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const double start_s =
      static_cast<double>(start_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - start_s) * 1000.0;
}

std::optional<std::pair<int, int>> screen_size() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->size();
    if (size.width() > 0 && size.height() > 0) return std::pair{size.width(), size.height()};
  }
  return std::nullopt;
}

movra::ScreenArea area_of(const QScreen* screen) {
  const QRect r = screen->availableGeometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

// The start-up geometry, fitted to the desktop: a window that would show nowhere is moved onto
// the primary screen (said at warning level), and no window is larger than that screen.
movra::WindowGeometry fitted_geometry(const movra::WindowGeometry& wanted) {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return wanted;
  std::vector<movra::ScreenArea> areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(area_of(screen));
  const movra::WindowGeometry fitted = movra::fit_to_screens(wanted, areas, area_of(primary));
  if (fitted.x != wanted.x || fitted.y != wanted.y) {
    movra::log_warning("Main", "Window position " + std::to_string(*wanted.x) + "," +
                                   std::to_string(*wanted.y) + " is off the screen: moved to " +
                                   std::to_string(*fitted.x) + "," + std::to_string(*fitted.y));
  }
  return fitted;
}

void apply_geometry(movra::MainWindow& window, const movra::WindowGeometry& g) {
  window.resize(g.width, g.height);
  if (g.x && g.y) window.move(*g.x, *g.y);
}

// Qt's messages while it opens the display: a fatal one means there is none to show on. The
// console gets one line; the log keeps Qt's first sentence (its warnings before it are in the
// log too).
void on_qt_message_at_start(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) {
    movra::log_debug("Qt", text.toStdString());
    return;
  }
  const std::string reason = text.section(QLatin1Char('.'), 0, 0).toStdString();
  movra::log_critical("GUI", "no display: start under a desktop session or xvfb-run", nullptr,
                      {{"qt", reason}});
  movra::log_session_end();
  std::_Exit(1);  // before Qt aborts
}

// The start-up records of the log: version, command line, data folder, MIDI system (the sound
// output's record comes from the audio handler).
void log_start(const std::vector<std::string>& args) {
  movra::log_info("Main", std::string("Version ") + movra::app_version());
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += arg.find(' ') == std::string::npos && !arg.empty() ? arg : "'" + arg + "'";
  }
  movra::log_info("Main", "Command line", {{"args", line}});
  movra::log_info("Main", "Data folder", {{"path", movra::resource_folder().string()}});
  movra::log_midi_system();
}

void bring_to_front(movra::MainWindow& window) {
  try {
    window.showNormal();
    window.raise();
    window.activateWindow();
  } catch (const std::exception& e) {
    movra::log_error("Main", "Could not bring window to front", &e);
  }
}

}  // namespace

int main(int argc, char** argv) {
  movra::AudioHandler::prepare_output();
  movra::global_logger();
  movra::install_session_end_hook();
  std::atexit(shutdown_at_exit);  // runs before the session end's hook
  const std::vector<std::string> args(argv + 1, argv + argc);
  const movra::CommandLine command_line = movra::scan_command_line(args);
  if (command_line.help) {
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    std::cout << movra::t("usage", {{"program", program},
                                    {"log", movra::global_logger().file_path().string()}})
              << std::endl;
    return 0;
  }
  if (command_line.version) {
    std::cout << movra::APP_NAME << ' ' << movra::app_version() << std::endl;
    return 0;
  }
  log_start(args);
  if (command_line.render_requested()) {
    return movra::run_command_line_render(command_line, std::cout, std::cerr);
  }
  for (const std::string& warning :
       movra::argument_warnings(command_line.positional, movra::kThemeCount)) {
    movra::log_warning("Main", warning);
  }

  const QtMessageHandler qt_messages = qInstallMessageHandler(on_qt_message_at_start);
  QApplication app(argc, argv);
  qInstallMessageHandler(qt_messages);
  // The process ends when the main window has closed, whichever tool windows were open.
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<movra::MainWindow> window;
  try {
    window = std::make_unique<movra::MainWindow>();
  } catch (const std::exception& e) {
    movra::log_critical("GUI", "Could not create the main window", &e);
    return 1;
  }

  movra::QtDispatcher dispatcher;
  movra::Metronome metronome(dispatcher);
  window->current_theme_index =
      movra::theme_index_from_args(command_line.positional, movra::kThemeCount);
  apply_geometry(*window,
                 fitted_geometry(movra::startup_geometry(command_line.positional, screen_size())));
  window->startup_geometry = window->geometry_text();
  window->attach(metronome);
  close_on_quit_signals(window.get());
  QObject::connect(window.get(), &movra::MainWindow::closed, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  window->show();
  dispatcher.post(0, [] {
    movra::log_debug("Main", "Window shown",
                     {{"ms_since_start", std::to_string(ms_since_process_start())}});
  });
  dispatcher.post(20, [&] { bring_to_front(*window); });
  if (command_line.simple) {
    try {
      window->simple_view_builder()->force_simple_view();
    } catch (const std::exception& e) {
      movra::log_error("Main", "Could not switch to the simple view", &e);
    }
  }
  if (command_line.preset_file) {
    try {
      window->preset_files()->load_at_start(*command_line.preset_file);
    } catch (const std::exception& e) {
      movra::log_error("Main", "Kunne ikkje laste preset " + *command_line.preset_file, &e);
    }
  }

  movra::log_info("Main", "Movra Metronome starta");
  hub_in_loop = &metronome;
  const int code = app.exec();
  hub_in_loop = nullptr;
  shutdown_begun = 1;
  metronome.attach_view(nullptr);
  return code;
}
