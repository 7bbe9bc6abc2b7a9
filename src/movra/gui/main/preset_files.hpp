#pragma once
// Preset files from the window: the File menu's save, import and batch import with their
// dialogs (starting in the preset folder), the preset named on the command line, and what the
// window does around an import: it hides while the preset is applied (and always shows again),
// takes "MOVRA: name" as its title, recolours for the preset's theme and refreshes the keyboard
// window's bar-count control. Failures and the keys a file had wrong are shown to the user.
// GUI thread only.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "movra/gui/main/qt_dispatcher.hpp"
#include "movra/hub/import_export_manager.hpp"

namespace movra {

class MainWindow;
class Metronome;

// The preset files of folder as a batch import takes them: regular files whose names end in
// ".json" (case counts) and do not begin with ".", sorted by name byte for byte (upper case
// first). A folder that cannot be listed gives none, and the reason in error.
std::vector<std::filesystem::path> scan_folder_for_presets(const std::filesystem::path& folder,
                                                           std::string& error);

class PresetFiles {
 public:
  // Delay from start-up to applying the preset named on the command line (ms).
  static constexpr int kStartupDelayMs = 500;
  // A batch import asks before opening a folder of more presets than this.
  static constexpr int kAskAbove = 12;
  // Pause between two instances started by a batch import (ms).
  static constexpr int kBatchSpacingMs = 300;

  // Both outlive this; the window's theme index is the one presets save and set.
  PresetFiles(MainWindow& window, Metronome& metronome);
  ~PresetFiles();

  ImportExportManager& import_export() { return import_export_; }

  // The File menu's entries: a dialog, then the work below; a cancelled dialog does nothing.
  void save_dialog();
  void import_dialog();
  void batch_import_dialog();

  // Writes the current state to file; a failure is shown to the user.
  bool save_to(const std::filesystem::path& file);
  // Reads file and applies it as an import does; a refusal is shown to the user, and so are
  // the keys left out.
  bool import_from(const std::filesystem::path& file);
  // The preset of the command line: read now, applied 500 ms later. A missing or unreadable
  // file is logged and the program starts without it.
  void load_at_start(const std::filesystem::path& file);
  // Opens the presets of folder: the first in this instance, each further one in an instance
  // of its own (program; the own executable when empty), started 300 ms apart in a grid beside
  // this window; the first is applied here once all are started, in the simple view. A second
  // batch while one runs is refused.
  void batch_import_folder(const std::filesystem::path& folder, const QString& program = {});
  // A batch import is starting its instances.
  bool batch_running() const { return batch_ != nullptr; }

 private:
  struct Batch;

  // Applies what was read from file with the window hidden; title, theme and bar-count control
  // follow. show_problems: a refusal and the keys left out are shown in a message box.
  bool apply(PresetRead read, const std::filesystem::path& file, bool show_problems);
  void start_next_batch_instance();
  void finish_batch();
  void show_message(const std::string& text) const;

  MainWindow& window_;
  QtDispatcher dispatcher_;  // the import's later steps (the MIDI port lists)
  ImportExportManager import_export_;
  std::unique_ptr<Batch> batch_;
};

}  // namespace movra
