// Entry point. Until the main window exists this runs the metronome headless: it plays the
// start pattern (3 beats at 40 CPM) through the click samples and every open MIDI output, shows
// the lit beat on the console, and shuts down in order on Ctrl+C.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "movra/command_line.hpp"
#include "movra/dispatcher.hpp"
#include "movra/metronome.hpp"
#include "movra/utils/logger.hpp"

namespace {

std::atomic<bool> quit_requested{false};

void request_quit(int) { quit_requested = true; }

// Console stand-in for the main window.
class ConsoleView : public movra::MetronomeView {
 public:
  explicit ConsoleView(movra::QueueDispatcher& loop) : loop_(loop) {}
  bool is_viewable() const override { return true; }
  void set_beat_highlight(int beat, bool lit) override {
    if (lit) std::printf("Slag %d\n", beat + 1), std::fflush(stdout);
  }
  void rebuild_beat_cards() override {}
  void show_total_percentage(const std::string& text) override { std::printf("%s\n", text.c_str()); }
  void show_transport_state(bool running) override {
    std::printf("%s\n", running ? "Transport: play" : "Transport: stop");
  }
  void show_mute_state(bool) override {}
  void close_window() override { loop_.quit(); }

 private:
  movra::QueueDispatcher& loop_;
};

}  // namespace

int main(int argc, char** argv) {
  movra::global_logger();
  movra::install_session_end_hook();

  const movra::CommandLine command_line =
      movra::scan_command_line(std::vector<std::string>(argv + 1, argv + argc));

  movra::QueueDispatcher loop;
  movra::Metronome metronome(loop);
  ConsoleView view(loop);
  metronome.attach_view(&view);
  if (command_line.simple) movra::log_debug("Main", "Simple view requested");
  movra::log_info("Main", "Movra Metronome starta");

  std::signal(SIGINT, request_quit);
  std::signal(SIGTERM, request_quit);
  loop.post(100, [&] { metronome.toggle_metronome(); });
  while (!quit_requested) {
    loop.run_until(movra::QueueDispatcher::Clock::now() + std::chrono::milliseconds(100));
  }
  metronome.cleanup();
  return 0;
}
