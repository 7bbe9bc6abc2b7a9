#pragma once
// The practice window: the count-in (how many cycles, its sound, MIDI notes during it) and the
// silent cycles (play P cycles, then mute Q; and the chance that a beat is muted). Every choice
// takes effect at the next cycle and is saved. At most one window exists; it is built anew
// each time it opens. GUI thread only.

#include <QPointer>
#include <string>
#include <vector>

#include "movra/gui/widgets/tool_window.hpp"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace movra {

class LanguageRefresher;
class Metronome;
class ThemeManager;
struct ThemeRecord;

class PracticeWindow {
 public:
  // parent: the main window, which the window stays above; texts follow the language through
  // language. All four outlive this object.
  PracticeWindow(Metronome& metronome, QWidget* parent, ThemeManager& themes,
                 LanguageRefresher& language);
  ~PracticeWindow();
  PracticeWindow(const PracticeWindow&) = delete;
  PracticeWindow& operator=(const PracticeWindow&) = delete;

  // Raises the open window, or builds a new one.
  void open();
  // Closes the open window, else opens it (the "O" key).
  void toggle();
  void close();

  QWidget* window() const { return window_.data(); }
  QSpinBox* count_in_cycles = nullptr;
  QComboBox* count_in_sound = nullptr;  // the pair's low click first, then the sample folder
  QCheckBox* count_in_midi = nullptr;
  QSpinBox* play_cycles = nullptr;
  QSpinBox* mute_cycles = nullptr;
  QSpinBox* mute_chance = nullptr;  // percent

 private:
  void build();
  // The choices shown as the service holds them, without writing anything back.
  void show_settings();
  // The widgets' values become the choices in use.
  void take_settings();
  void apply_theme(const ThemeRecord& theme);

  Metronome& metronome_;
  QWidget* parent_;
  ThemeManager& themes_;
  LanguageRefresher& language_;
  QPointer<ToolWindow> window_;
  std::vector<std::string> sample_paths_;  // of count_in_sound's entries after the first
  bool showing_ = false;                   // show_settings() at work: nothing is taken
  int observer_ = -1;                      // on the practice choices while open
};

}  // namespace movra
