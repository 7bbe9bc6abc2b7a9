/*
 * Carries the sound and MIDI choices between the settings file and the live audio, click and MIDI
 * parts. Construction loads the file into those parts; afterwards each setter changes the live
 * part, saves, and notifies the observers concerned. The parts are held by reference, so a save
 * writes what they contain at that moment. Once frozen_ is set, setters still take effect but the
 * file is left alone.
 */
#include "movra/hub/settings_service.hpp"

#include <algorithm>
#include <cmath>

#include "movra/midi/midi_input_handler.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

SettingsService::SettingsService(SettingsParts parts) : parts_(parts) {
  load();
}

void SettingsService::load() {
  const AudioSettings audio = file_->load_audio_config(parts_.audio.default_sound_file);
  parts_.wav_enabled = audio.wav_enabled;
  parts_.audio.wav_enabled = audio.wav_enabled;
  // A sample absent from the file leaves the handler's present selection in place.
  if (audio.sample_hi) parts_.audio.selected_sample_hi = *audio.sample_hi;
  if (audio.sample_lo) parts_.audio.selected_sample_lo = *audio.sample_lo;
  output_offset_ms_ = audio.output_offset_ms;
  device_buffer_ms_ = audio.device_buffer_ms;
  // A buffer set by the environment wins for the device, but device_buffer_ms_ keeps the file's
  // value, so a later save does not overwrite the user's choice with the environment's.
  if (!AudioHandler::buffer_set_by_environment()) {
    parts_.audio.set_device_buffer_ms(device_buffer_ms_);
  }
  const MidiSettings midi = file_->load_midi_config();
  parts_.out_ports = {midi.selected_out_ports.begin(), midi.selected_out_ports.end()};
  parts_.in_ports = {midi.selected_in_ports.begin(), midi.selected_in_ports.end()};
  parts_.midi_input.selected_cc = midi.selected_cc;
  parts_.midi_input.restore_keyboard_mode(midi.keyboard_mode);
}

void SettingsService::reload_click_samples(bool save) {
  parts_.click_sounds.publish(parts_.audio.reload_click_samples(parts_.pattern.num_beats()));
  try {
    if (save) save_audio();
  } catch (...) {
  }
  sound_settings_observers.notify();
}

void SettingsService::set_wav_enabled(bool on) {
  parts_.wav_enabled = on;
  parts_.audio.wav_enabled = on;
  // Comes after both flags are off; silencing first would let a tick hand over another click in
  // between.
  if (!on) silence_clicks(parts_.click_sounds, parts_.audio);
  save_audio();
  sound_settings_observers.notify();
}

void SettingsService::toggle_wav_enabled() {
  set_wav_enabled(!parts_.wav_enabled);
  log_debug("Metronome", std::string("WAV audio: ") + (parts_.wav_enabled ? "PÅ" : "AV"));
}

void SettingsService::set_samples(const std::string& hi_sample, const std::string& lo_sample,
                                  bool save) {
  parts_.audio.set_samples(hi_sample, lo_sample);
  reload_click_samples(save);
}

void SettingsService::set_device_buffer_ms(int ms) {
  device_buffer_ms_ = ms;
  // Observers hear only of a real change to the stream, while the chosen value is saved either
  // way.
  if (parts_.audio.set_device_buffer_ms(ms)) buffer_observers.notify();
  save_audio();
  sound_settings_observers.notify();
}

void SettingsService::set_output_offset_ms(double ms) {
  // NaN would pass through clamp unchanged, since its comparisons are all false. Infinities are
  // clamped to the limit.
  if (std::isnan(ms)) return;
  output_offset_ms_ =
      std::clamp(ms, -ConfigHandler::kMaxOutputOffsetMs, ConfigHandler::kMaxOutputOffsetMs);
  heard_delay_observers.notify();
  save_audio();
}

void SettingsService::save_audio() {
  if (frozen_) return;
  // The values are matched by position, so their order here must follow that of the audio
  // settings' members.
  if (!file_->save_audio_config({parts_.wav_enabled, parts_.audio.selected_sample_hi,
                                 parts_.audio.selected_sample_lo, output_offset_ms_,
                                 device_buffer_ms_})) {
    settings_unsaved_observers.notify(file_->path().string());
  }
}

void SettingsService::save_midi() {
  if (frozen_) return;
  if (!file_->save_midi_config({{parts_.out_ports.begin(), parts_.out_ports.end()},
                                {parts_.in_ports.begin(), parts_.in_ports.end()},
                                parts_.midi_input.selected_cc,
                                parts_.midi_input.keyboard_mode()})) {
    settings_unsaved_observers.notify(file_->path().string());
  }
}

}  // namespace movra
