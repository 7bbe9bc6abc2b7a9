/*
 * Tracks at most one bar counter window for a tap button. Toggling opens or closes according to
 * window_, a QPointer that also empties itself when the window is destroyed by other means, such
 * as together with its parent. Opening ties the window's close callback, send button, theme hook
 * and language refresh to it; closing cuts the callback and leaves the deletion to the event loop.
 */
#include "movra/gui/bar_counter/taktteller_host.hpp"

#include <QCoreApplication>
#include <QPushButton>

#include "movra/gui/bar_counter/taktteller_window.hpp"
#include "movra/gui/look/language_refresher.hpp"
#include "movra/gui/look/theme_manager.hpp"
#include "movra/gui/widgets/tool_window.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/bar_counter/number_format.hpp"
#include "movra/model/language.hpp"

namespace movra {

TaktTellerHost::TaktTellerHost(Metronome& metronome, QWidget* main_window, QPushButton* tap_button,
                               ThemeManager& themes, LanguageRefresher* language)
    : metronome_(metronome),
      main_window_(main_window),
      tap_button_(tap_button),
      themes_(themes),
      language_(language) {}

TaktTellerHost::~TaktTellerHost() {
  delete window_.data();
}

void TaktTellerHost::toggle_taktteller() {
  if (window_) {
    close_taktteller();
  } else {
    open_taktteller();
  }
}

void TaktTellerHost::open_taktteller() {
  if (window_) return;
  // Layout requests still queued are delivered first, so that the frame read below has its settled
  // size.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  auto* window =
      new TaktTellerWindow(metronome_.takt_teller(), themes_.get_current_theme(), main_window_);
  const QRect frame = main_window_->frameGeometry();
  // A main window at x 100 with a 900 wide frame puts this one at x 1010.
  window->move(frame.x() + frame.width() + 10, frame.y());
  window->on_close = [this] { close_taktteller(); };
  QObject::connect(window->export_button, &QPushButton::clicked, window,
                   [this, window] { send_to_metronome(*window); });
  themes_.add_hook(ThemeStep::BarCounters, window,
                   [window](const ThemeRecord& theme) { window->update_theme(theme); });
  if (language_ != nullptr) language_->add(window, [window] { window->show_texts(); });
  window_ = window;
  tap_button_->setText(QString::fromStdString(t("tap_tempo_close")));
  window->show();
  keep_on_screen(window);
  window->activateWindow();
  window->setFocus(Qt::ActiveWindowFocusReason);
}

void TaktTellerHost::send_to_metronome(TaktTellerWindow& window) {
  // Read before the export, so the notice describes the result the button was pressed for.
  const std::optional<TaktData> data = metronome_.takt_teller().hent_taktsdata();
  metronome_.eksporter_til_metronom();  // logs the failure when there is nothing to send
  if (!data) {
    window.show_notice(t("tap_nothing_to_send"));
    return;
  }
  if (data->takter_per_minutt > BeatPattern::kMaxCpm) {
    window.show_notice(
        t("tap_rate_limited", {{"rate", format_rounded(data->takter_per_minutt, 1)},
                               {"max", std::to_string(static_cast<int>(BeatPattern::kMaxCpm))}}));
    return;
  }
  // An empty text clears the notice of an earlier press.
  window.show_notice(std::string());
}

void TaktTellerHost::close_taktteller() {
  if (window_) {
    TaktTellerWindow* window = window_;
    // Emptied before hiding, so a nested call finds no window left to close.
    window_ = nullptr;
    window->on_close = nullptr;
    window->hide();
    // Deferred, because this can run from inside the window's own closeEvent().
    window->deleteLater();
  }
  tap_button_->setText(QString::fromStdString(t("tap_tempo")));
}

}  // namespace movra
