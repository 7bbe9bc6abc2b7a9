#pragma once
// The tempo trainer's tool window: on and off, the start and target tempi, steps (their size
// and how many cycles each lasts) or a smooth ramp (over how many minutes), and what happens at
// the target. Every change takes effect at once; a line shows the trainer's cycle and tempo
// while it plays. At most one window exists; it is built anew each time it opens. GUI thread.

#include "movra/gui/widgets/window_slot.hpp"
#include "movra/model/presets/tempo_trainer.hpp"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTimer;

namespace movra {

class LanguageRefresher;
class Metronome;
class ThemeManager;

class TrainerWindow {
 public:
  // All outlive this object; parent: the main window, which the window stays above.
  TrainerWindow(Metronome& metronome, QWidget* parent, ThemeManager& themes,
                LanguageRefresher& language);
  ~TrainerWindow();
  TrainerWindow(const TrainerWindow&) = delete;
  TrainerWindow& operator=(const TrainerWindow&) = delete;

  void open() { slot_.open(); }
  void close() { slot_.close(); }
  QWidget* window() const { return slot_.window(); }

  QCheckBox* enabled = nullptr;
  QDoubleSpinBox* start = nullptr;
  QDoubleSpinBox* target = nullptr;
  QRadioButton* by_step = nullptr;
  QRadioButton* by_ramp = nullptr;
  QDoubleSpinBox* step = nullptr;
  QSpinBox* every = nullptr;
  QDoubleSpinBox* ramp_minutes = nullptr;
  QComboBox* at_target = nullptr;  // 0: hold, 1: loop
  QLabel* status = nullptr;

 private:
  void build();
  void forget_widgets();
  void show_settings(const TempoTrainer& t);
  TempoTrainer shown_settings() const;
  // The widgets' values become the trainer's settings.
  void take_settings();
  void show_status();

  Metronome& metronome_;
  QWidget* parent_;
  ThemeManager& themes_;
  LanguageRefresher& language_;
  WindowSlot slot_;
  bool showing_ = false;  // the widgets are being set from the settings
};

}  // namespace movra
