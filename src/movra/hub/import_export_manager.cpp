/*
 * Turns the hub's live state into a PresetData and back again, for saving presets to a file and
 * loading them. Export gathers the values from the riff recorder, the audio handler, the flags and
 * the trainer, and hands the text to the file writer. Import runs through apply_read, which sorts
 * out read failures and skipped keys before apply_preset_data writes the values into the hub. The
 * order there matters: the beat count comes before the per-beat lists, and the MIDI ports follow
 * later on a dispatcher timer. Exceptions from exporting or applying end up in the PresetResult
 * and the log.
 */
#include "movra/hub/import_export_manager.hpp"

#include <exception>

#include "movra/hub/metronome.hpp"
#include "movra/utils/dispatcher.hpp"
#include "movra/utils/logger.hpp"
#include "movra/utils/shared_json_file.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "ImportExport";
constexpr double kMissingCpm = 60.0;

// Each element i of list written to beat i, for the beats that exist.
template <class T, class Set>
void per_beat(const std::optional<std::vector<T>>& list, int beats, Set set) {
  if (!list) return;
  // The shorter of the two bounds wins: with 4 beats, a list of 6 writes beats 0 to 3, and a list
  // of 3 leaves beat 3 as it was. beats must not be negative, since the cast would turn it into a
  // huge bound.
  for (std::size_t i = 0; i < list->size() && i < static_cast<std::size_t>(beats); ++i) {
    set(static_cast<int>(i), (*list)[i]);
  }
}

}  // namespace

ImportExportManager::ImportExportManager(Metronome& metronome, Dispatcher& dispatcher,
                                         int& theme_index)
    : metronome_(metronome), dispatcher_(dispatcher), theme_index_(theme_index) {}

PresetData ImportExportManager::current_metronome_data() const {
  Metronome& m = metronome_;
  const SimpleBassline& riffs = m.bassline();
  const RiffSettings s = riffs.current_settings();
  PresetData d;
  d.cpm = s.tempo;
  d.beats = s.num_beats;
  d.percentages = s.percentages;
  d.subdivisions = s.subdivisions;
  d.midi_pitch = s.tones;
  d.midi_velocities = s.velocities;
  d.master_volume = s.master_volume;
  d.subdivision_volume = s.subdiv_volume;
  d.playback_speed_factor = m.rt().playback_speed_factor.load(std::memory_order_relaxed);
  d.selected_sample_hi = m.audio_handler().selected_sample_hi;
  d.selected_sample_lo = m.audio_handler().selected_sample_lo;
  d.wav_enabled = m.flags().wav_enabled.load();
  d.current_theme_index = theme_index_;
  d.human_mode_enabled = m.human_mode_running();
  d.midi_out_ports =
      std::vector(m.selected_midi_out_ports().begin(), m.selected_midi_out_ports().end());
  d.midi_in_ports =
      std::vector(m.selected_midi_in_ports().begin(), m.selected_midi_in_ports().end());
  // The map exists even when no slot is filled. Empty slots get no entry, and apply_preset_data
  // touches just the slots that have one.
  d.riff_slots.emplace();
  for (int slot = 0; slot < SimpleBassline::kSlots; ++slot) {
    const std::optional<RiffRecord>& record = riffs.riff_slots[static_cast<std::size_t>(slot)];
    if (!record || record->bars.empty()) continue;
    log_debug(kComponent, "[Export] Lagrar riff slot " + std::to_string(slot + 1) + " med " +
                              std::to_string(record->bars.size()) + " taktar");
    (*d.riff_slots)[slot] = record;
  }
  log_debug(kComponent, "[Export] Totalt " + std::to_string(d.riff_slots->size()) +
                            " riff slots lagra til JSON");
  // With nothing recorded the member stays unset, and applying such a preset leaves the recorder's
  // current riff alone.
  if (!riffs.recorded_bars.empty()) {
    d.active_bassline = ActiveRiff{riffs.recorded_bars, riffs.target_bars, riffs.is_playing};
  }
  d.tempo_trainer = m.trainer().settings();
  return d;
}

PresetResult ImportExportManager::export_to_file(const std::filesystem::path& file) const {
  PresetResult result;
  try {
    // The state is gathered and turned into text before the writer is called, so a failure in
    // either leaves the file untouched.
    replace_file_text(file, preset_text(current_metronome_data()));
    log_info(kComponent, "Data eksportert til " + file.string());
    result.ok = true;
  } catch (const std::exception& e) {
    result.error = e.what();
    log_error(kComponent, "Preset not written: " + file.string(), &e);
  }
  return result;
}

PresetResult ImportExportManager::import_from_file(const std::filesystem::path& file) {
  return apply_read(read_preset_file(file), file);
}

PresetResult ImportExportManager::apply_read(PresetRead read, const std::filesystem::path& file) {
  PresetResult result;
  // Moved out before the checks, so the caller gets the skipped keys on the failure paths too.
  result.skipped = std::move(read.skipped);
  if (!read.data) {
    result.error = read.error;
    log_error(kComponent, "Feil ved import av " + file.string() + ": " + read.error);
    return result;
  }
  log_info(kComponent, "Data importert fra " + file.string());
  for (const std::string& skipped : result.skipped) {
    log_warning(kComponent, "Preset key left out: " + skipped, nullptr, {{"file", file.string()}});
  }
  try {
    // An exception ends the steps at that point; what was set before it stays set.
    apply_preset_data(*read.data);
    result.ok = true;
  } catch (const std::exception& e) {
    result.error = e.what();
    log_error(kComponent, "Feil ved import av " + file.string() + ": " + e.what());
  }
  return result;
}

void ImportExportManager::apply_preset_data(const PresetData& d) {
  // Without this return an empty object would still cancel a take, set the fallback tempo and
  // reload the samples.
  if (d.empty_object) return;
  Metronome& m = metronome_;
  BeatPattern& pattern = m.pattern();
  SimpleBassline& riffs = m.bassline();
  // The preset replaces the slots and the riff a take would go to.
  if (riffs.armed() || riffs.is_recording()) riffs.cancel_arming();

  pattern.set_cpm(d.cpm.value_or(kMissingCpm));
  // set_num_beats can refuse a count or limit it to kMaxBeats, so the count is read back from the
  // pattern and not taken from the preset.
  if (d.beats) m.set_num_beats(*d.beats);
  const int beats = pattern.num_beats();
  per_beat(d.percentages, beats, [&](int i, double v) { pattern.set_duration(i, v); });
  per_beat(d.subdivisions, beats, [&](int i, int v) { pattern.set_subdivisions(i, v); });
  per_beat(d.midi_pitch, beats, [&](int i, int v) { pattern.set_note(i, v); });
  per_beat(d.midi_velocities, beats, [&](int i, int v) { pattern.set_velocity(i, v); });
  if (d.master_volume) pattern.set_master_volume(*d.master_volume);
  if (d.subdivision_volume) pattern.set_subdivision_volume(*d.subdivision_volume);
  // Publishes the new notes to the transport thread at once instead of at the next poll.
  m._notes_changed();
  m._show_pattern_values();

  // The call flips the switch, so it may run just when the values differ; human mode below works
  // the same way.
  if (d.wav_enabled && *d.wav_enabled != m.flags().wav_enabled) m.settings().toggle_wav_enabled();
  // The samples are reloaded whether or not the file names them; the settings keep theirs.
  m.settings().set_samples(d.selected_sample_hi.value_or(m.audio_handler().selected_sample_hi),
                           d.selected_sample_lo.value_or(m.audio_handler().selected_sample_lo),
                           false);
  if (d.human_mode_enabled && *d.human_mode_enabled != m.human_mode_running()) {
    m.toggle_human_mode();
  }
  if (d.current_theme_index) theme_index_ = *d.current_theme_index;

  if (d.riff_slots) {
    for (const auto& [slot, record] : *d.riff_slots) {
      // An entry without a record clears its slot.
      if (record) {
        riffs.set_slot(slot, *record);
      } else {
        riffs.delete_slot(slot);
      }
    }
  }
  if (d.midi_out_ports || d.midi_in_ports) {
    // The lists are captured by value because d may be gone when the timer fires: apply_read's own
    // copy ends with that call.
    dispatcher_.post(kPortDelayMs, [this, outputs = d.midi_out_ports, inputs = d.midi_in_ports] {
      apply_ports(outputs, inputs);
    });
  }
  // Switched on while stopped, the trainer sets the tempo to its start.
  if (d.tempo_trainer) m.trainer().set_settings(*d.tempo_trainer);
  if (d.active_bassline)
    riffs.set_current_riff(d.active_bassline->bars, d.active_bassline->is_playing);
}

void ImportExportManager::apply_ports(const std::optional<std::vector<std::string>>& outputs,
                                      const std::optional<std::vector<std::string>>& inputs) {
  Metronome& m = metronome_;
  // This runs after the import has returned its result, so a failure can just be logged. An absent
  // list leaves that direction's ports as they are, and a failure on the outputs skips the inputs.
  try {
    if (outputs) m.midi_ports().replace_chosen(MidiDirection::Out, *outputs);
    if (inputs) m.midi_ports().replace_chosen(MidiDirection::In, *inputs);
  } catch (const std::exception& e) {
    log_error(kComponent, "Preset ports not applied", &e);
  }
}

}  // namespace movra
