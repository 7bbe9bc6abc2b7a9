#pragma once
// The settings file metronome_config.json: the chosen MIDI ports, the controller that steers
// the speed, the keyboard mode, the WAV switch, the two click samples and the output offset.
// Several instances share it: each save reads the file again under its lock and writes only
// the keys whose value this instance changed since it last read or wrote them, so a beat added
// in one instance (which saves the audio group) never reverts a sample chosen in another, and a
// MIDI save keeps the other's audio choices. Every operation runs on the GUI thread.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "movra/model/practice/practice_settings.hpp"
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
  // Longest sample path (the system's own limit) and port name taken from the file: a longer
  // one is no path or name, and a text of megabytes would otherwise be carried to every window
  // and record that names it.
  static constexpr std::size_t kMaxPathBytes = 4096;
  static constexpr std::size_t kMaxPortNameBytes = 1024;

  // The file in the user's configuration folder; while it does not exist, the one beside the
  // program's data files (where older builds kept it) is read in its place. Removes what
  // interrupted saves left beside it.
  ConfigHandler();
  // The file at path, with an optional older place to read while it does not exist.
  explicit ConfigHandler(std::filesystem::path path,
                         std::optional<std::filesystem::path> fallback = std::nullopt);

  // The whole file with every key present: a key that is missing, of the wrong type or a text
  // over its limit gets its default (a wrong value is logged, cut), each key on its own. A file
  // that is not a JSON object is kept as "<file>.bad" (logged) and read as empty; one that is
  // refused (no regular file, too large) is logged, kept and read as empty. A key of the wrong type
  // is logged once for each value.
  SharedJsonFile::Object load_config() const;
  // The MIDI keys; keyboard_mode lower-cased, anything but the three modes read as "passive".
  // Both loads remember what they gave as this instance's values of the group.
  MidiSettings load_midi_config() const;
  // An absent sample reads as default_sample when one is given (the click the program plays in
  // its place).
  AudioSettings load_audio_config(const std::string& default_sample = {}) const;
  // Write the keys of the MIDI (audio) group whose value differs from what this instance last
  // loaded or saved (every key before the first load), under the file's lock and over what the
  // file holds; nothing when none differs. A MIDI save also removes the older key
  // follow_keyboard_from_midi. False, with the error logged, when the file cannot be written;
  // it then stays as it was.
  bool save_midi_config(const MidiSettings& settings) const;
  bool save_audio_config(const AudioSettings& settings) const;
  // The practice choices, kept whole under the key "practice" (a wrong value: the defaults);
  // saved only when they differ from what this instance last loaded or saved.
  PracticeSettings load_practice_config() const;
  bool save_practice_config(const PracticeSettings& settings) const;

  const std::filesystem::path& path() const { return file_.path(); }

 private:
  bool save(const std::function<void(SharedJsonFile::Object&)>& change) const;
  // Every key present and of its type; a wrong one gets its default, logged once per value.
  void fill_defaults(SharedJsonFile::Object& config) const;

  SharedJsonFile file_;
  // This instance's values of each group as last loaded or saved.
  mutable std::optional<MidiSettings> midi_known_;
  mutable std::optional<AudioSettings> audio_known_;
  mutable std::optional<PracticeSettings> practice_known_;
  // Key -> the wrong value last logged for it.
  mutable std::map<std::string, std::string> wrong_values_logged_;
};

// The keyboard mode a saved text stands for: lower-cased; "passive" unless it names a mode.
std::string normalised_keyboard_mode(const std::string& text);

}  // namespace movra
