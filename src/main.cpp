// Entry point: the log, the command line, the main window, the hub, the event loop.

#include <QApplication>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "movra/command_line.hpp"
#include "movra/gui/icons.hpp"
#include "movra/gui/main_window.hpp"
#include "movra/gui/qt_dispatcher.hpp"
#include "movra/metronome.hpp"
#include "movra/themes.hpp"
#include "movra/utils/logger.hpp"

namespace {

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
  window->show();
  dispatcher.post(20, [&] { bring_to_front(*window); });
  if (command_line.simple) movra::log_debug("Main", "Simple view requested");

  movra::log_info("Main", "Movra Metronome starta");
  const int code = app.exec();
  metronome.attach_view(nullptr);
  return code;
}
