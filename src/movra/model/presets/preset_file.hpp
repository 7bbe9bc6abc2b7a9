#pragma once
// The preset file: the whole musical set-up of one instance as one JSON object in UTF-8 (tempo,
// beat pattern, volumes, click samples and WAV switch, theme, human mode, MIDI ports, the nine
// riff slots and the riff loaded in the recorder). Written with an indent of two spaces, keys in
// a fixed order, non-ASCII as it is, fractional values with a fractional part (40.0). Every key
// is optional when read.
//
// A preset file is outside input: it is read through the bounded reader (no more than
// kMaxJsonFileBytes, regular files only), refused whole when it holds no JSON object, and each
// key is checked (as a real before it becomes a whole number); a key of the wrong type or out of
// range is left out and named, the others are kept.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "movra/model/presets/tempo_trainer.hpp"
#include "movra/model/riffs/riff_record.hpp"

namespace movra {

// The riff in the recorder. is_playing: it was being played.
struct ActiveRiff {
  Riff bars;
  int target_bars = 0;
  bool is_playing = false;
};

// One preset: a written file has every field; a file read has what it held and passed the
// checks.
struct PresetData {
  std::optional<double> cpm;
  std::optional<int> beats;
  std::optional<std::vector<double>> percentages;
  std::optional<std::vector<int>> subdivisions;
  std::optional<std::vector<int>> midi_pitch;
  std::optional<std::vector<int>> midi_velocities;
  std::optional<double> master_volume;
  std::optional<double> subdivision_volume;
  std::optional<double> playback_speed_factor;  // written, never read
  std::optional<std::string> selected_sample_hi;
  std::optional<std::string> selected_sample_lo;
  std::optional<bool> wav_enabled;
  std::optional<int> current_theme_index;
  std::optional<bool> human_mode_enabled;
  std::optional<std::vector<std::string>> midi_out_ports;  // sorted, each name once
  std::optional<std::vector<std::string>> midi_in_ports;
  // The slots (0..8) the file names: a riff, or none for a member without bars (the slot is
  // emptied). Written: the filled slots only.
  std::optional<std::map<int, std::optional<RiffRecord>>> riff_slots;
  // The recorder's riff; none: null (written whenever the recorder holds no bars).
  std::optional<ActiveRiff> active_bassline;
  // The tempo trainer's settings (a block of its own; older files have none).
  std::optional<TempoTrainer> tempo_trainer;

  // The file was the empty object `{}`: it changes nothing.
  bool empty_object = false;
};

// The file's text, keys in the format's order; active_bassline always (null when none).
std::string preset_text(const PresetData& data);

// What reading a preset gave: the data, or (data none) why the file was refused; and the keys
// left out, each with its reason.
struct PresetRead {
  std::optional<PresetData> data;
  std::string error;
  std::vector<std::string> skipped;
};

// A preset from its text (the file's bytes).
PresetRead parse_preset_text(std::string_view text);
// A preset file read from path; a missing, unreadable, oversized or non-regular file is refused
// with the path in the error.
PresetRead read_preset_file(const std::filesystem::path& path);

}  // namespace movra
