#pragma once
// MIDI ports through RtMidi: opening and closing, the metronome's notes sent at their moments
// with their note-offs, and the silencing sweeps of stop, mute and shutdown.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "movra/midi/midi_backend.hpp"
#include "movra/midi/timed_note_sender.hpp"

namespace movra {

// What the handler reads from and writes back to its owner.
struct MidiHandlerHost {
  const std::atomic<double>* bpm_value = nullptr;     // current CPM (120 when null)
  const std::atomic<bool>* running = nullptr;         // the metronome plays (for failure logs)
  std::set<std::string>* chosen_out_ports = nullptr;  // the user's chosen sets, cleared by
  std::set<std::string>* chosen_in_ports = nullptr;   // disable_all_midi_out/in
};

// Receives every message of every open input port, on the MIDI system's thread, with the id
// of its port (input_port_name gives the name).
using MidiInputCallback =
    std::function<void(std::uint32_t port_id, std::span<const unsigned char> message)>;

class MidiOutPort;  // an open output port with its sounding-note state

class MidiHandler {
 public:
  // GUI thread: a handler on the real MIDI system (RtMidi). Starts the sender thread.
  explicit MidiHandler(MidiHandlerHost host);
  // GUI thread: a handler on the given MIDI system (tests hand in a twin).
  MidiHandler(MidiHandlerHost host, std::unique_ptr<MidiBackend> backend);
  // GUI thread: stops the sender thread and releases every port without sending anything.
  ~MidiHandler();
  MidiHandler(const MidiHandler&) = delete;
  MidiHandler& operator=(const MidiHandler&) = delete;

  // GUI thread: the one receiver of every incoming message from now on; the MIDI system's
  // threads reach it without a lock. Replaced callbacks are kept until the handler goes.
  void set_input_callback(MidiInputCallback callback);
  // GUI thread: opens the output port of that exact name (true also when already open). On
  // failure, failure (when given) receives the reason.
  bool open_midi_out_port(const std::string& port_name, std::string* failure = nullptr);
  // GUI thread: opens the input port of that exact name; failures are not logged.
  bool open_midi_in_port(const std::string& port_name, std::string* failure = nullptr);
  // GUI thread: the name of the input port that got id port_id when it opened (ids are never
  // reused); empty for an unknown id.
  std::string input_port_name(std::uint32_t port_id) const;
  // GUI thread: note-offs for its sounding notes, CC 123 and 120 on all 16 channels, close.
  // True when the port was open and closed cleanly.
  bool close_midi_out_port(const std::string& port_name);
  // GUI thread: closes the input port; false only when closing failed.
  bool close_midi_in_port(const std::string& port_name);
  // Transport thread, allocation-free, never waits for a send: hands one note over to the
  // sender thread, which sends it to every open output port at perf time at_perf (seconds of
  // the monotonic clock; now when absent or past), ending the channel's previous note at that
  // moment, and its note-off note_off_delay_ms later. Nothing is handed over while no output
  // port is open; a full queue drops the note (counted). A port whose send fails is dropped.
  void send_midi_note(int note, int velocity, int channel = 0,
                      std::optional<double> duration_ms = std::nullopt,
                      std::optional<double> at_perf = std::nullopt);
  // GUI thread (transport stop): drops every note handed over and not yet sent, sends every
  // pending note-off now and forgets all sounding notes.
  void cancel_all_note_timers();
  // GUI thread (mute): drops every note handed over and not yet sent; notes that sound end
  // at their own moments.
  void drop_pending_notes();
  // Any thread: notes dropped because the sender's queue was full, since the start.
  std::uint64_t overflowed_note_count() const;
  // Stop sweep: CC 123 value 0 on all 16 channels of every open output port, under midi_lock.
  void all_notes_off_all_ports();
  // Shutdown sweep: drops every note not yet sent, then note-off for all 128 notes, CC 123 and
  // CC 120 on every channel of every open output port, under midi_lock.
  void silence_all_ports_for_shutdown();
  // GUI thread: drops every note not yet sent, CC 123 on every port, then closes every output
  // port; empties selected_midi_out_ports and the host's chosen output set.
  void disable_all_midi_out();
  // GUI thread: closes every input port; empties selected_midi_in_ports and the host's chosen
  // input set.
  void disable_all_midi_in();
  // GUI thread: closes everything; afterwards no port is open and no note-off is pending.
  void cleanup();

  std::set<std::string> open_out_port_names() const;  // keys of active_midi_outs
  std::set<std::string> open_in_port_names() const;
  // Ports opened through the handler; guarded by midi_lock (a failed send removes its port).
  std::set<std::string> selected_midi_out_ports;
  std::set<std::string> selected_midi_in_ports;

  // Note-off delay in ms for a note of duration_ms, or derived from the CPM when absent.
  static double note_off_delay_ms(std::optional<double> duration_ms, double cpm);

  // Guards the port maps and the sounding notes; the sender thread holds it while it sends,
  // the transport thread never takes it.
  mutable std::mutex midi_lock;

 private:
  using OutPortMap = std::map<std::string, std::unique_ptr<MidiOutPort>>;
  using InPortMap = std::map<std::string, std::unique_ptr<MidiInConnection>>;
  struct DroppedOutPort;

  using Clock = TimedNoteSender::Clock;

  Clock::time_point _send_due(std::span<const TimedNoteSender::Note> notes, Clock::time_point now);
  void _report_overflow();
  void _drop_out_port_locked(OutPortMap::iterator it);
  void _out_ports_changed_locked();
  void _release_dropped_ports();
  void _close_out_port(OutPortMap::node_type& node);
  void _close_in_port(const std::string& port_name, MidiInConnection* connection);
  MidiMessageSink _input_sink(const std::string& port_name, std::uint32_t port_id);

  MidiHandlerHost host_;
  std::unique_ptr<MidiBackend> backend_;
  std::atomic<const MidiInputCallback*> input_callback_{nullptr};
  std::vector<std::unique_ptr<const MidiInputCallback>> input_callbacks_;  // GUI thread
  std::vector<std::string> input_port_names_;  // index = port id; guarded by midi_lock
  std::atomic<bool> any_out_open_{false};      // active_midi_outs_ is not empty
  // Guarded by midi_lock:
  OutPortMap active_midi_outs_;
  InPortMap active_midi_ins_;
  std::vector<DroppedOutPort> dropped_;  // failed ports, released outside midi_lock
  std::uint64_t overflow_reported_ = 0;  // sender thread only
  std::unique_ptr<TimedNoteSender> sender_;
};

// Cached port listing (2.0 s), process-wide; GUI thread.
struct MidiPortLists {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  bool complete = true;  // false when the MIDI system could not list a direction
};
MidiPortLists safe_get_midi_ports(bool force_refresh = false);
// How many times safe_get_midi_ports has asked the MIDI system (cache misses); any thread.
std::uint64_t midi_port_enumeration_count();

}  // namespace movra
