// Entry point: the log, the command line, the main window, the hub, the event loop.

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "movra/audio_handler.hpp"
#include "movra/command_line.hpp"
#include "movra/gui/icons.hpp"
#include "movra/gui/main_window.hpp"
#include "movra/gui/qt_dispatcher.hpp"
#include "movra/metronome.hpp"
#include "movra/themes.hpp"
#include "movra/ui/simple_view_builder.hpp"
#include "movra/utils/logger.hpp"

namespace {

int quit_signal_fd = -1;

// SIGINT/SIGTERM from the terminal: ask the window to close, which runs the orderly shutdown.
void on_quit_signal(int) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(quit_signal_fd, &one, sizeof one);
}

void close_on_quit_signals(QWidget* window) {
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

void apply_geometry(movra::MainWindow& window, const movra::WindowGeometry& g) {
  window.resize(g.width, g.height);
  if (g.x && g.y) window.move(*g.x, *g.y);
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
  QApplication app(argc, argv);

  std::unique_ptr<movra::MainWindow> window;
  try {
    window = std::make_unique<movra::MainWindow>();
  } catch (const std::exception& e) {
    movra::log_critical("GUI", "Could not create the main window", &e);
    return 1;
  }

  const movra::CommandLine command_line =
      movra::scan_command_line(std::vector<std::string>(argv + 1, argv + argc));

  movra::QtDispatcher dispatcher;
  movra::Metronome metronome(dispatcher);
  metronome.current_theme_index =
      movra::theme_index_from_args(command_line.positional, movra::kThemeCount);
  apply_geometry(*window, movra::startup_geometry(command_line.positional, screen_size()));
  metronome._startup_geometry = window->geometry_text();
  window->attach(metronome);
  auto* quit = new QShortcut(QKeySequence::Quit, window.get());
  QObject::connect(quit, &QShortcut::activated, window.get(), [&] { window->close(); });
  close_on_quit_signals(window.get());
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

  movra::log_info("Main", "Movra Metronome starta");
  const int code = app.exec();
  metronome.attach_view(nullptr);
  return code;
}
