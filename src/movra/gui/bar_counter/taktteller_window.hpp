#pragma once
// The bar counter window: Space taps the beats of a tune, the window shows the beat in the bar,
// the bars per minute, each beat's average share and every completed bar, and offers sending
// the result to the metronome, a text report and a MIDI file. The measurement itself is the
// hub's TaktTeller, which outlives the window. Taps are timed by their key events' own
// timestamps. Everything here runs on the GUI thread.

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "movra/model/bar_counter/takt_teller.hpp"
#include "movra/model/bar_counter/tap_clock.hpp"
#include "movra/model/themes.hpp"

class QLabel;
class QPushButton;
class QScrollArea;

namespace movra {

class TaktTellerWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBeatFlashMs = 120;
  static constexpr int kBarFlashMs = 200;
  static constexpr const char* kFlashBackground = "#FFD700";
  static constexpr const char* kResultBackground = "#d2933f";

  // Asks for a file name to save to: dialog title, default suffix, name filters. Empty when
  // cancelled.
  using SavePathQuestion =
      std::function<std::optional<QString>(const QString&, const QString&, const QStringList&)>;

  // A top-level window over `teller` in the theme's bg and fg, texts in the current language;
  // opening resets the count. `parent` (the main window) keeps the window above it.
  TaktTellerWindow(TaktTeller& teller, const ThemeRecord& theme, QWidget* parent = nullptr);

  // One tap at a moment in seconds on the monotonic clock (Space gives its event's moment).
  void registrer_slag(double moment);
  // Reset: the count is cleared and the displays show their start texts.
  void start_telling();
  // Beats per bar one up or down (the "+" and "−" buttons).
  void change_taktart(int delta);
  // The MIDI file of the completed bars, saved where the user chooses.
  void export_taktdata();
  // The text report of the completed bars, saved where the user chooses.
  void print_report();
  // One line under the buttons saying what the last button did (saved where, nothing to send).
  void show_notice(const std::string& text);
  // Title, captions, buttons and results in the current language (after a switch).
  void show_texts();
  // Window, labels and buttons take the theme; the result area keeps its own colours.
  void update_theme(const ThemeRecord& theme);

  // Runs when the window is closed by its close button (the owner then forgets it).
  std::function<void()> on_close;
  // The file question; a save dialog owned by this window unless replaced (tests do).
  SavePathQuestion ask_save_path;

  QLabel* instruction = nullptr;
  QLabel* beats_per_bar_label = nullptr;
  QPushButton* minus_button = nullptr;
  QLabel* taktart_label = nullptr;
  QPushButton* plus_button = nullptr;
  QLabel* beat_caption = nullptr;
  QLabel* beat_display = nullptr;
  QLabel* rate_caption = nullptr;
  QLabel* rate_display = nullptr;
  QScrollArea* result_area = nullptr;
  QLabel* result_label = nullptr;
  QLabel* bar_list_label = nullptr;
  QLabel* newest_bar_label = nullptr;
  QPushButton* export_button = nullptr;  // send to the metronome; the owner wires it
  QPushButton* report_button = nullptr;
  QPushButton* reset_button = nullptr;
  QPushButton* midi_button = nullptr;
  QLabel* notice_label = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  QPushButton* make_button(const std::string& key);
  void show_count();
  void show_bars();
  // Paints the beat display in the flash colours or the theme's.
  void paint_beat_display(bool flashing);
  void paint_newest_bar(bool flashing);
  // Writes `bytes` to `path` through a temporary file; a failure is logged and shown.
  bool save(const QString& path, const std::string& bytes, const char* failure_log);

  TaktTeller& teller_;
  TaktTellerTexts texts_;
  TapClock clock_;
  QString bg_;
  QString fg_;
  QTimer beat_flash_;
  QTimer bar_flash_;
};

}  // namespace movra
