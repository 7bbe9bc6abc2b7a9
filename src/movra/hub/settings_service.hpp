#pragma once
// The settings service: the sound and MIDI choices of the settings file, loaded once at start,
// changed through the setters below and saved at every change (the file is merged by changed
// key, so other instances keep theirs). GUI thread.

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "movra/audio/audio_handler.hpp"
#include "movra/hub/tick_path.hpp"
#include "movra/model/config_handler.hpp"
#include "movra/utils/observer_list.hpp"

namespace movra {

class BeatPattern;
class MidiInputHandler;

// What the settings configure; every part outlives the service.
struct SettingsParts {
  AudioHandler& audio;
  ClickSounds& click_sounds;
  std::atomic<bool>& wav_enabled;  // the tick path's WAV switch
  const BeatPattern& pattern;      // how many beats need a click sound
  MidiInputHandler& midi_input;    // its controller and keyboard mode are saved
  std::set<std::string>& out_ports;
  std::set<std::string>& in_ports;
};

class SettingsService {
 public:
  // Reads the settings file and puts the saved choices in place (ports, mode and controller
  // before any port opens).
  explicit SettingsService(SettingsParts parts);

  // Rebuilds the click sounds from the chosen samples (a sample that will not load gives the
  // default click for its beats, and is reported) and saves unless save is off.
  void reload_click_samples(bool save = true);
  // WAV clicks on or off; off silences every click still sounding or handed over.
  void set_wav_enabled(bool on);
  void toggle_wav_enabled();
  // The accent and normal samples (full paths); the click sounds are reloaded (and the settings
  // saved unless save is off: a preset's samples are not the user's own choice).
  void set_samples(const std::string& hi_sample, const std::string& lo_sample, bool save = true);
  // How much later than the program knows the sound is heard (loudspeakers, a wireless link),
  // in ms within ±ConfigHandler::kMaxOutputOffsetMs; MIDI and the picture wait as long.
  void set_output_offset_ms(double ms);
  double output_offset_ms() const { return output_offset_ms_; }
  // The sound device's buffer the user chose (ms); the one in use may be larger after the
  // device ran dry (AudioHandler::device_buffer_ms).
  void set_device_buffer_ms(int ms);
  int device_buffer_ms() const { return device_buffer_ms_; }

  void save_audio();
  // The chosen ports, the controller number and the keyboard mode.
  void save_midi();
  // From shutdown on nothing is saved any more.
  void freeze() { frozen_ = true; }
  const ConfigHandler& file() const { return *file_; }

  // After every change of the sound settings (WAV switch, samples, buffer).
  ObserverList<> sound_settings_observers;
  // After the output offset changed: the heard delay is due again.
  ObserverList<> heard_delay_observers;
  // After the device buffer changed the stream: the transport's lead follows its delay.
  ObserverList<> buffer_observers;
  // With the settings file's path after a save that could not write it.
  ObserverList<const std::string&> settings_unsaved_observers;

 private:
  void load();

  SettingsParts parts_;
  std::unique_ptr<ConfigHandler> file_ = std::make_unique<ConfigHandler>();
  double output_offset_ms_ = 0.0;
  int device_buffer_ms_ = AudioHandler::kDeviceBufferMs;
  bool frozen_ = false;
};

}  // namespace movra
