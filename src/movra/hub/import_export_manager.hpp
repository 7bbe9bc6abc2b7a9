#pragma once
// Preset files in and out of the running instance: the state gathered into a preset, written
// to a file, and a file read and applied to the instance. The file's format and checks are in
// model/presets/preset_file. GUI thread only.
//
// What the window does around an import (hiding itself while it runs, its title from the file's
// name, the theme's colours, the bar-count control of the keyboard window) is left to the
// caller: the result says whether anything was applied.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "movra/model/presets/preset_file.hpp"

namespace movra {

class Dispatcher;
class Metronome;

// An export or import as the window reports it: ok, or why not (the path included); the keys
// of an imported file that were left out, each with its reason.
struct PresetResult {
  bool ok = false;
  std::string error;
  std::vector<std::string> skipped;
};

class ImportExportManager {
 public:
  // Delay after an import before its MIDI port lists are applied (ms).
  static constexpr int kPortDelayMs = 200;

  // All outlive the manager and its timers. theme_index: the window's theme in use, saved
  // and set by presets (the caller recolours after an import).
  ImportExportManager(Metronome& metronome, Dispatcher& dispatcher, int& theme_index);

  // The state as a preset: every key, port lists sorted, the filled riff slots.
  PresetData current_metronome_data() const;
  // Writes the current state to file (a temporary file renamed over it). A failure is logged
  // and returned; the file then stays as it was.
  PresetResult export_to_file(const std::filesystem::path& file) const;
  // Reads file and applies it. A file that cannot be read or holds no JSON object changes
  // nothing (logged, returned); keys left out are logged and returned with the result.
  PresetResult import_from_file(const std::filesystem::path& file);
  // The second half of import_from_file: applies what was read from file.
  PresetResult apply_read(PresetRead read, const std::filesystem::path& file);
  // Applies a preset to the instance, in the format's order: tempo (60 when the file has
  // none), beats, the per-beat values for the beats that exist, volumes, WAV switch, samples,
  // human mode, theme index, riff slots, the recorder's riff; the MIDI port lists 200 ms later.
  // A recording (or an arming) is cancelled first. The empty object changes nothing. The
  // settings file is written only by a change of the WAV switch.
  void apply_preset_data(const PresetData& data);

 private:
  void apply_ports(const std::optional<std::vector<std::string>>& outputs,
                   const std::optional<std::vector<std::string>>& inputs);

  Metronome& metronome_;
  Dispatcher& dispatcher_;
  int& theme_index_;
};

}  // namespace movra
