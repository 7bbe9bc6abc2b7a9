#pragma once
// MIDI ports (through RtMidi, or the program's own under JACK): opening and closing, the
// metronome's notes sent at their moments with their note-offs, and the silencing sweeps of
// stop, mute and shutdown.
//
// One sender thread sends everything that goes out of an output port. The GUI thread opens and
// closes ports and hands the sender work through lock-free queues: a port to send to, a sweep
// to send (paced, see MidiOutPort), a port to hand back. The sender hands back the ports it is
// done with, and a port whose send failed, for the GUI thread to log and close; it never waits
// for the GUI thread, logs or allocates.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "movra/midi/midi_backend.hpp"
#include "movra/midi/midi_out_port.hpp"
#include "movra/midi/timed_note_sender.hpp"
#include "movra/rt/handover_ring.hpp"
#include "movra/rt/wake_word.hpp"

namespace movra {

// What the handler reads from and writes back to its owner.
class Dispatcher;

struct MidiHandlerHost {
  const std::atomic<double>* bpm_value = nullptr;     // current CPM (120 when null)
  const std::atomic<bool>* running = nullptr;         // the metronome plays
  std::set<std::string>* chosen_out_ports = nullptr;  // the user's chosen sets, cleared by
  std::set<std::string>* chosen_in_ports = nullptr;   // disable_all_midi_out/in
  // Woken (allocation-free) when the sender has something to report; its wake handler calls
  // take_sender_reports. Without one, reports wait for the next port operation.
  Dispatcher* dispatcher = nullptr;
};

// Receives every message of every open input port, on the MIDI system's thread, with the id
// of its port (input_port_name gives the name) and the perf time at which it came in (under
// JACK, the moment of its frame).
using MidiInputCallback = std::function<void(
    std::uint32_t port_id, std::span<const unsigned char> message, double at_perf)>;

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
  // GUI thread (transport stop): drops every note handed over and not yet sent; the sender
  // sends a note-off for every sounding note at once and forgets them.
  void cancel_all_note_timers();
  // Any thread (mute): drops every note handed over and not yet sent; notes that sound end
  // at their own moments.
  void drop_pending_notes();
  // Any thread: notes dropped because the sender's queue was full, since the start.
  std::uint64_t overflowed_note_count() const;
  // GUI thread: note-ons the open output ports could only place after their moments (a port
  // that places notes on their frames sends such a note at once), since each opened.
  std::uint64_t late_note_count() const;
  // GUI thread (stop sweep): the sender sends CC 123 value 0 on all 16 channels of every open
  // output port. Does not wait.
  void all_notes_off_all_ports();
  // GUI thread (shutdown sweep): drops every note not yet sent; the sender sends note-offs for
  // the notes known to sound, then note-off for all 128 notes, CC 123 and CC 120 on every
  // channel of every open output port, paced. Returns once every port has had it (a few
  // seconds at most).
  void silence_all_ports_for_shutdown();
  // GUI thread: drops every note not yet sent, CC 123 on every port, then closes every output
  // port; empties selected_midi_out_ports and the host's chosen output set.
  void disable_all_midi_out();
  // GUI thread: closes every input port; empties selected_midi_in_ports and the host's chosen
  // input set.
  void disable_all_midi_in();
  // GUI thread: closes everything; afterwards no port is open and no note-off is pending.
  void cleanup();
  // GUI thread: what the sender reported: ports whose send failed are logged, taken out of the
  // maps and released here; notes refused by a full queue are logged.
  void take_sender_reports();

  std::set<std::string> open_out_port_names() const;  // keys of active_midi_outs
  std::set<std::string> open_in_port_names() const;
  // Ports opened through the handler; guarded by midi_lock (a failed send removes its port).
  std::set<std::string> selected_midi_out_ports;
  std::set<std::string> selected_midi_in_ports;

  // Note-off delay in ms for a note of duration_ms, or derived from the CPM when absent.
  static double note_off_delay_ms(std::optional<double> duration_ms, double cpm);

  // Most output ports open at once.
  static constexpr std::size_t kMaxOutPorts = 64;

  // Guards the port maps and the chosen sets of the handler; the GUI thread and the MIDI input
  // threads take it, the sender and transport threads never do.
  mutable std::mutex midi_lock;

 private:
  using OutPortMap = std::map<std::string, std::unique_ptr<MidiOutPort>>;
  using InPortMap = std::map<std::string, std::unique_ptr<MidiInConnection>>;
  using Clock = TimedNoteSender::Clock;
  using Sweep = MidiOutPort::Sweep;

  // GUI thread to sender thread. port: one port, or every port the sender holds when null.
  struct PortCommand {
    enum Kind : std::uint8_t { Attach, QueueSweep, Detach, Notify } kind = Attach;
    Sweep sweep = Sweep::EndSounding;
    MidiOutPort* port = nullptr;
  };
  // Sender thread to GUI thread.
  struct PortReport {
    enum Kind : std::uint8_t { Detached, Swept, Failed } kind = Detached;
    MidiOutPort* port = nullptr;
  };

  // Sender thread.
  Clock::time_point _send_due(std::span<const TimedNoteSender::Note> notes, Clock::time_point now);
  void _take_commands();
  void _report(PortReport::Kind kind, MidiOutPort* port) noexcept;
  // GUI thread.
  void _command(PortCommand command);
  void _sweep_every_port(std::initializer_list<Sweep> sweeps);
  bool _await(const std::vector<MidiOutPort*>& ports, Clock::time_point deadline);
  void _collect_reports();
  void _close_out_ports(OutPortMap& closing, bool notes_off_first);
  void _out_ports_changed_locked();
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
  // GUI thread only:
  std::vector<PortReport> reports_;                      // taken from the sender, not yet used
  std::vector<std::unique_ptr<MidiOutPort>> abandoned_;  // the sender never handed them back
  std::uint64_t overflow_reported_ = 0;
  // Between the threads:
  HandoverRing<PortCommand> commands_;
  HandoverRing<PortReport> sender_reports_;
  WakeWord reported_;  // changes with every report
  // Sender thread only:
  std::array<MidiOutPort*, kMaxOutPorts> live_{};
  std::size_t live_count_ = 0;
  std::uint64_t overflow_seen_ = 0;
  std::unique_ptr<TimedNoteSender> sender_;  // last: its thread uses everything above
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
