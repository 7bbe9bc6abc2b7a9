// tap_timing_probe [busy-ms] [period-ms]: opens the bar counter window on the real display while
// a timer keeps the GUI thread busy for busy-ms of every period-ms (default 40 of 50), so key
// events wait in the queue. Tap Space into it (xdotool); on close it prints every interval as
// the counter timed it (from the key events' stamps) and as the GUI thread got round to it.
// Escape ends it.

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "movra/model/bar_counter/takt_teller.hpp"
#include "movra/model/bar_counter/tap_clock.hpp"
#include "movra/gui/look/style_manager.hpp"
#include "movra/model/themes.hpp"
#include "movra/gui/bar_counter/taktteller_window.hpp"

namespace {

// Notes the moment each Space press reaches the window, before the window handles it.
class DeliveryLog : public QObject {
 public:
  std::vector<double> moments;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape) QApplication::quit();
      if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) {
        moments.push_back(movra::TapClock::now());
      }
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int busy_ms = argc > 1 ? std::atoi(argv[1]) : 40;
  const int period_ms = argc > 2 ? std::atoi(argv[2]) : 50;
  movra::StyleManager styles;
  movra::TaktTeller teller;
  teller.taktart = 3;
  movra::TaktTellerWindow window(teller, movra::color_themes()[0]);
  DeliveryLog delivered;
  window.installEventFilter(&delivered);
  window.show();
  window.activateWindow();

  QTimer busy;
  QObject::connect(&busy, &QTimer::timeout, [busy_ms] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_ms);
    while (std::chrono::steady_clock::now() < until) {
    }
  });
  busy.start(period_ms);
  app.exec();

  std::printf("tap counted_interval_ms handled_interval_ms\n");
  for (std::size_t i = 0; i < teller.slag_tider.size() && i + 1 < delivered.moments.size(); ++i) {
    std::printf("%zu %.3f %.3f\n", i + 1, teller.slag_tider[i] * 1000.0,
                (delivered.moments[i + 1] - delivered.moments[i]) * 1000.0);
  }
  return 0;
}
