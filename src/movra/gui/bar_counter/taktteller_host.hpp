#pragma once
// Opens and closes the bar counter window for the main window's tap button: the window stands
// to the right of the main window, takes theme changes while it is open, and sends its result
// to the hub's pattern. The button reads "Lukk"/"Close" while the window is open. GUI thread.

#include <QPointer>

#include "movra/gui/bar_counter/taktteller_window.hpp"

class QPushButton;
class QWidget;

namespace movra {

class LanguageRefresher;
class Metronome;
class ThemeManager;

class TaktTellerHost {
 public:
  // All outlive the host; the window is a child of main_window. language, when given,
  // relabels an open window after a language switch.
  TaktTellerHost(Metronome& metronome, QWidget* main_window, QPushButton* tap_button,
                 ThemeManager& themes, LanguageRefresher* language = nullptr);
  ~TaktTellerHost();
  TaktTellerHost(const TaktTellerHost&) = delete;
  TaktTellerHost& operator=(const TaktTellerHost&) = delete;

  void toggle_taktteller();
  // A new window over the hub's counter (the count starts afresh).
  void open_taktteller();
  // The window goes; the counter keeps its results.
  void close_taktteller();

  bool taktteller_window_open() const { return window_ != nullptr; }
  TaktTellerWindow* window() const { return window_; }

 private:
  // The counter's result becomes the hub's pattern and tempo; the window says when there was
  // nothing to send or the rate was limited to the program's range.
  void send_to_metronome(TaktTellerWindow& window);

  Metronome& metronome_;
  QWidget* main_window_;
  QPushButton* tap_button_;
  ThemeManager& themes_;
  LanguageRefresher* language_;
  QPointer<TaktTellerWindow> window_;
};

}  // namespace movra
