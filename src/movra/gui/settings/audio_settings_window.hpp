#pragma once
// The sound settings window: WAV clicks on and off, the accent and normal click samples (any
// file, a pair of the sample folder, or two files of it chosen one by one, each previewable),
// and the output offset that keeps MIDI and the picture with the heard click, with a preview
// of click and MIDI note together. Every choice takes effect at once and is saved. At most one
// window exists; it is built anew each time it opens. GUI thread only.

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "movra/gui/widgets/tool_window.hpp"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

namespace movra {

class LanguageRefresher;
class Metronome;
class ThemeManager;
struct ThemeRecord;

class AudioSettingsWindow {
 public:
  static constexpr int kWidth = 420;
  static constexpr int kHeight = 480;
  static constexpr int kPairGapMs = 120;  // between a pair's accent and normal preview
  static constexpr double kPreviewVolume = 0.9;

  // Asks for a file to open: dialog title, name filters. Empty when cancelled.
  using OpenPathQuestion = std::function<std::optional<QString>(const QString&, const QString&)>;

  // parent: the main window, which the window stays above; texts follow the language through
  // language. All four outlive this object.
  AudioSettingsWindow(Metronome& metronome, QWidget* parent, ThemeManager& themes,
                      LanguageRefresher& language);
  ~AudioSettingsWindow();
  AudioSettingsWindow(const AudioSettingsWindow&) = delete;
  AudioSettingsWindow& operator=(const AudioSettingsWindow&) = delete;

  // Raises the open window, or builds a new one.
  void open();
  // Destroys the window when it is open, else opens it (the "w" key).
  void toggle();
  void close();
  // Recolours the open window with the theme and fits it to its content.
  void apply_theme(const ThemeRecord& theme);

  // The file question; an open-file dialog unless replaced (tests do).
  OpenPathQuestion ask_open_path;

  QWidget* window() const { return window_.data(); }
  QCheckBox* enable_wav = nullptr;
  QLabel* hi_name = nullptr;  // base name of the accent sample
  QLabel* lo_name = nullptr;
  QLabel* sample_problem = nullptr;  // which chosen sample is not usable
  QPushButton* choose_hi = nullptr;
  QPushButton* choose_lo = nullptr;
  std::vector<QRadioButton*> pair_buttons;
  std::vector<QPushButton*> pair_previews;
  QComboBox* accent_choice = nullptr;
  QComboBox* normal_choice = nullptr;
  QPushButton* use_individual = nullptr;
  QDoubleSpinBox* output_offset = nullptr;
  QPushButton* preview_offset = nullptr;
  QComboBox* device_buffer = nullptr;      // the buffer chosen, AudioHandler's choices
  QLabel* device_buffer_in_use = nullptr;  // the one in use (larger after the device ran dry)

 private:
  void build();
  QWidget* build_pairs(QWidget* parent);
  QWidget* build_individual(QWidget* parent);
  QWidget* build_offset(QWidget* parent);
  QWidget* build_device_buffer(QWidget* parent);
  // A caption (frame) whose text (title) follows the language.
  QLabel* caption_label(const std::string& key, QWidget* parent);
  std::pair<QWidget*, QHBoxLayout*> captioned_row(const char* key, QWidget* parent);
  QGroupBox* framed(const std::string& key, QWidget* parent);
  void choose_file(bool accent);
  void show_settings();
  void forget_widgets();

  Metronome& metronome_;
  QPointer<QWidget> parent_;
  ThemeManager& themes_;
  LanguageRefresher& language_;
  QPointer<ToolWindow> window_;
  std::vector<std::string> individual_paths_;  // full path of each drop-down entry
  int observer_ = -1;
};

// Drop-down names for files: the base name, a repeated one followed by " (2)", " (3)", ...
std::vector<std::string> display_names(const std::vector<std::string>& paths);

}  // namespace movra
