#pragma once
// The setlist's tool window: its name, its presets in order (added from files, removed, moved
// up and down), the entry in effect, stepping to the previous and the next, the control changes
// that step, and the list made new, opened and saved as a file of its own in the preset folder.
// The player (and the list) outlive the window; the window is built anew each time it opens.
// GUI thread.

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "movra/gui/widgets/window_slot.hpp"
#include "movra/hub/setlist_player.hpp"

class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace movra {

class ImportExportManager;
class LanguageRefresher;
class Metronome;
class ThemeManager;

class SetlistWindow {
 public:
  // Asks for files: dialog title, start folder, name filters; empty when cancelled.
  using PathsQuestion = std::function<std::vector<std::filesystem::path>(
      const QString& title, const std::filesystem::path& folder, const QString& filters)>;
  using PathQuestion = std::function<std::optional<std::filesystem::path>(
      const QString& title, const std::filesystem::path& folder, const QString& filters)>;

  // All outlive this object; parent: the main window. applied: run with the preset's file
  // after an entry's preset took effect (the window's title follows).
  SetlistWindow(Metronome& metronome, ImportExportManager& presets, QWidget* parent,
                ThemeManager& themes, LanguageRefresher& language,
                std::function<void(const std::filesystem::path&)> applied);
  ~SetlistWindow();
  SetlistWindow(const SetlistWindow&) = delete;
  SetlistWindow& operator=(const SetlistWindow&) = delete;

  void open() { slot_.open(); }
  void close() { slot_.close(); }
  QWidget* window() const { return slot_.window(); }
  SetlistPlayer& player() { return player_; }
  // The keys: the next and the previous entry (a failure shows in the open window).
  void step(int delta);

  // The file questions; dialogs unless replaced (tests do).
  PathsQuestion ask_preset_files;
  PathQuestion ask_open_path;
  PathQuestion ask_save_path;

  QLineEdit* name = nullptr;
  QListWidget* entries = nullptr;
  QSpinBox* next_cc = nullptr;  // -1: none
  QSpinBox* previous_cc = nullptr;
  QLabel* message = nullptr;

 private:
  void build();
  void forget_widgets();
  void show_list();
  void show_message(const std::string& reason);
  void move_selected(int by);

  Metronome& metronome_;
  QWidget* parent_;
  ThemeManager& themes_;
  LanguageRefresher& language_;
  SetlistPlayer player_;
  std::function<void(const std::filesystem::path&)> applied_;
  std::filesystem::path file_;  // where the list was opened from or saved to
  WindowSlot slot_;
};

}  // namespace movra
