#pragma once
// The settings file metronome_config.json: the chosen MIDI ports, the controller that steers
// the speed, the keyboard mode, the WAV switch, the two click samples and the output offset.
// Several instances share it: each save reads the file again under its lock and replaces only
// its own group of keys, so a MIDI save of one instance keeps the audio choices of another.
// Every operation runs on the GUI thread and holds nothing between calls.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "movra/utils/shared_json_file.hpp"

namespace movra {

struct MidiSettings {
  std::vector<std::string> selected_out_ports;
  std::vector<std::string> selected_in_ports;
  int selected_cc = 4;                  // 0..127
  std::string keyboard_mode = "write";  // "write", "follow" or "passive"
  bool operator==(const MidiSettings&) const = default;
};

struct AudioSettings {
  bool wav_enabled = true;
  std::optional<std::string> sample_hi;  // full paths; none keeps the default click
  std::optional<std::string> sample_lo;
  double output_offset_ms = 0.0;  // -1000..1000: how much later than known it is heard
  int device_buffer_ms = 30;      // the sound device's buffer chosen by the user, 1..1000
  bool operator==(const AudioSettings&) const = default;
};

class ConfigHandler {
 public:
  static constexpr const char* kFileName = "metronome_config.json";
  static constexpr double kMaxOutputOffsetMs = 1000.0;

  // The file in the user's configuration folder; while it does not exist, the one beside the
  // program's data files (where older builds kept it) is read in its place.
  ConfigHandler();
  // The file at path, with an optional older place to read while it does not exist.
  explicit ConfigHandler(std::filesystem::path path,
                         std::optional<std::filesystem::path> fallback = std::nullopt);

  // The whole file with every key present: a key that is missing or of the wrong type gets its
  // default (a wrong type is logged), each key on its own. A file that is not a JSON object is
  // kept as "<file>.bad" (logged) and read as empty.
  SharedJsonFile::Object load_config() const;
  // The MIDI keys; keyboard_mode lower-cased, anything but the three modes read as "passive".
  MidiSettings load_midi_config() const;
  AudioSettings load_audio_config() const;
  // Replace the MIDI (audio) keys in the file, under its lock, and remove the older key
  // follow_keyboard_from_midi (MIDI save only). False, with the error logged, when the file
  // cannot be written; it then stays as it was.
  bool save_midi_config(const MidiSettings& settings) const;
  bool save_audio_config(const AudioSettings& settings) const;

  const std::filesystem::path& path() const { return file_.path(); }

 private:
  bool save(const std::function<void(SharedJsonFile::Object&)>& change) const;

  SharedJsonFile file_;
};

// The keyboard mode a saved text stands for: lower-cased; "passive" unless it names a mode.
std::string normalised_keyboard_mode(const std::string& text);

}  // namespace movra
