#pragma once
// MIDI ports through RtMidi: opening and closing, the metronome's notes with their note-off
// timers, and the silencing sweeps of stop and shutdown.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace movra {

// What the handler reads from and writes back to its owner.
struct MidiHandlerHost {
  const std::atomic<double>* bpm_value = nullptr;  // current CPM (120 when null)
  const std::atomic<bool>* running = nullptr;      // the metronome plays (for failure logs)
  std::set<std::string>* chosen_out_ports = nullptr;  // the user's chosen sets, cleared by
  std::set<std::string>* chosen_in_ports = nullptr;   // disable_all_midi_out/in
};

using MidiInputCallback =
    std::function<void(const std::string& port_name, const std::vector<unsigned char>& message)>;

class MidiOutPort;  // an open output port with its sounding-note state
class MidiInPort;
class NoteOffScheduler;

class MidiHandler {
 public:
  explicit MidiHandler(MidiHandlerHost host);
  ~MidiHandler();

  void set_input_callback(MidiInputCallback callback);
  bool open_midi_out_port(const std::string& port_name);  // GUI thread
  bool open_midi_in_port(const std::string& port_name);
  bool close_midi_out_port(const std::string& port_name);
  bool close_midi_in_port(const std::string& port_name);
  // Transport thread: one note to every open output port, note-off after a tempo-derived delay.
  void send_midi_note(int note, int velocity, int channel = 0,
                      std::optional<double> duration_ms = std::nullopt);
  void cancel_all_note_timers();
  // Stop sweep: CC 123 value 0 on all 16 channels of every open output port, under midi_lock.
  void all_notes_off_all_ports();
  // Shutdown sweep: note-off for all 128 notes, then CC 123 and CC 120, on every channel of every
  // open output port, under midi_lock.
  void silence_all_ports_for_shutdown();
  void disable_all_midi_out();
  void disable_all_midi_in();
  void cleanup();

  std::set<std::string> open_out_port_names() const;  // keys of active_midi_outs
  std::set<std::string> open_in_port_names() const;
  std::set<std::string> selected_midi_out_ports;
  std::set<std::string> selected_midi_in_ports;

  // Note-off delay in ms for a note of duration_ms, or derived from the CPM when absent.
  static double note_off_delay_ms(std::optional<double> duration_ms, double cpm);

  mutable std::mutex midi_lock;

 private:
  MidiHandlerHost host_;
  MidiInputCallback input_callback_;
  std::map<std::string, std::unique_ptr<MidiOutPort>> active_midi_outs_;
  std::map<std::string, std::unique_ptr<MidiInPort>> active_midi_ins_;
  std::unique_ptr<NoteOffScheduler> scheduler_;
};

// Cached port listing (2.0 s), process-wide; GUI thread.
struct MidiPortLists {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};
MidiPortLists safe_get_midi_ports(bool force_refresh = false);

}  // namespace movra
