/*
 * Carries notes from a caller that must not block to the open MIDI outputs, and incoming MIDI to
 * one callback. A note is clamped, timed and queued without midi_lock; the sender thread later
 * takes the lock, plays it on each open port and answers with the next note-off moment, which is
 * when it wants to run again. Ports leave the maps under midi_lock as whole map nodes and are
 * closed or released after the lock is let go. A port that fails while sending is parked in
 * dropped_ first, because the failure shows up while the lock is held. The port listing at the end
 * is separate, with its own cache and lock.
 */
#include "movra/midi_handler.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "movra/midi/rtmidi_backend.hpp"
#include "movra/utils/logger.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using Clock = TimedNoteSender::Clock;
using Note = TimedNoteSender::Note;

constexpr const char* kComponent = "MidiHandler";
constexpr const char* kHubComponent = "Metronome";  // the shutdown sweep is the hub's step
constexpr const char* kListingComponent = "MidiUiManager";

constexpr std::uint8_t kChannels = 16;
constexpr std::uint8_t kNotes = 128;
// The channel messages carry their kind in the high four bits and the channel in the low four, so
// kNoteOn | 3 gives 0x93. This holds as long as the channel stays within 0 to 15.
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;

constexpr double kDefaultCpm = 120.0;
// The share and its two limits shape notes that come without a duration; the margin and the
// smallest delay apply to every note. note_off_delay_ms puts them together.
constexpr double kNoteShareOfCycle = 0.1;
constexpr double kMinNoteMs = 20.0;
constexpr double kMaxNoteMs = 150.0;
constexpr double kSafetyMarginMs = 10.0;
constexpr double kMinNoteOffDelayMs = 5.0;
// Notes handed over and not yet sent: at the densest pattern (853 ticks a second) handed over
// 150 ms ahead, about 130 wait at once.
constexpr std::size_t kNoteQueueCapacity = 1024;

constexpr auto kNoteOffPause = 5ms;
constexpr auto kPanicPause = 10ms;
constexpr auto kListingCacheLife = 2000ms;
constexpr auto kListingPause = 10ms;

// Out-of-range values are pulled to the nearest limit instead of refused: with max 127, 200
// becomes 127 and -3 becomes 0. A data byte therefore keeps its top bit clear, and a channel
// cannot spill into the status bits.
std::uint8_t midi_data(int value, int max) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, max));
}

// Reads the seconds as counted from the steady clock's own epoch, so callers must take them from
// that same clock. The value must be finite and fit the clock's range; send_midi_note filters out
// infinities and NaN before calling.
Clock::time_point perf_to_clock(double perf_seconds) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(perf_seconds)));
}

}  // namespace

// An open output port with the state of its sounding notes: per channel one note sounds at
// most (a new note ends the channel's previous one first), with the moment its note-off is due.
// Guarded by midi_lock while in the handler's map.
class MidiOutPort {
 public:
  // note and off_due mean something only while sounding is true; ending a note clears the flag and
  // leaves the other two as they were.
  struct Voice {
    bool sounding = false;
    std::uint8_t note = 0;
    Clock::time_point off_due{};
  };

  explicit MidiOutPort(std::unique_ptr<MidiOutConnection> connection)
      : connection_(std::move(connection)) {}

  // Throw on failure.
  void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    const std::array<unsigned char, 3> message{status, data1, data2};
    connection_->send(message.data(), message.size());
  }
  void note_off(std::uint8_t channel, std::uint8_t note) { send(kNoteOff | channel, note, 0); }
  void all_notes_off() {
    for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
      send(kControlChange | channel, kAllNotesOff, 0);
    }
  }
  // Note-off for every sounding note, each forgotten as it goes.
  void end_sounding_notes() {
    // The flag is cleared before the send, so a note whose note-off throws is not tried again. The
    // exception leaves the loop with later channels untouched, which is why callers reset voices
    // afterwards.
    for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
      Voice& voice = voices[channel];
      if (!voice.sounding) continue;
      voice.sounding = false;
      note_off(channel, voice.note);
    }
  }
  // Note-off for every sounding note whose moment has come by now; failures are ignored.
  void end_notes_due(Clock::time_point now) noexcept {
    for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
      Voice& voice = voices[channel];
      // A note due exactly at now ends in this pass; only later ones wait.
      if (!voice.sounding || voice.off_due > now) continue;
      voice.sounding = false;
      try_send(kNoteOff | channel, voice.note, 0);
    }
  }
  // The note sounds on its channel from now until off_due; the note sounding there (another
  // one, or this one struck again) ends first. Throws when the note-on fails.
  void strike(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
              Clock::time_point off_due) {
    Voice& voice = voices[channel];
    if (voice.sounding) {
      voice.sounding = false;
      // A failed note-off here is ignored so that it cannot keep the new note from being tried; if
      // the port is really gone, the note-on below throws.
      try_send(kNoteOff | channel, voice.note, 0);
    }
    send(kNoteOn | channel, note, velocity);
    // Recorded after the send has succeeded, so a note-on that throws leaves the channel marked
    // silent and no note-off is planned for it.
    voice = {true, note, off_due};
  }
  // The moment the next note-off is due; Clock::time_point::max() when nothing sounds.
  Clock::time_point next_note_off() const {
    Clock::time_point next = Clock::time_point::max();
    for (const Voice& voice : voices) {
      if (voice.sounding) next = std::min(next, voice.off_due);
    }
    return next;
  }
  std::size_t sounding_count() const {
    return static_cast<std::size_t>(std::ranges::count_if(voices, &Voice::sounding));
  }

  // A send whose failure is ignored.
  void try_send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
    try {
      send(status, data1, data2);
    } catch (...) {
    }
  }

  MidiOutConnection& connection() { return *connection_; }

  // Indexed by channel. The handler resets the whole array when it has silenced the port by other
  // means, and then no note-off remains due.
  std::array<Voice, kChannels> voices{};

 private:
  std::unique_ptr<MidiOutConnection> connection_;
};

// A port dropped by a failed send, kept until it can be released outside midi_lock.
struct MidiHandler::DroppedOutPort {
  std::set<std::string>::node_type selected;
  OutPortMap::node_type port;
};

MidiHandler::MidiHandler(MidiHandlerHost host)
    : MidiHandler(host, std::make_unique<RtMidiBackend>()) {}

// sender_ is declared last in the class, so the port maps and midi_lock already exist when its
// thread starts. Keep it last if members are added.
MidiHandler::MidiHandler(MidiHandlerHost host, std::unique_ptr<MidiBackend> backend)
    : host_(host),
      backend_(std::move(backend)),
      sender_(std::make_unique<TimedNoteSender>(
          kNoteQueueCapacity, [this](std::span<const Note> notes, Clock::time_point now) {
            return _send_due(notes, now);
          })) {}

// stop joins the sender thread, whose function uses the port maps, before anything is torn down.
// Notes still sounding get no note-off here; cleanup sends those.
MidiHandler::~MidiHandler() {
  sender_->stop();           // nothing is sent from here on
  active_midi_ins_.clear();  // input callbacks end before input_callback_ goes
}

void MidiHandler::set_input_callback(MidiInputCallback callback) {
  // The old callback stays in the vector because an input thread may have loaded its pointer and
  // still be running it. The release store pairs with the acquire load in _input_sink, so a thread
  // that sees the pointer also sees the finished callback.
  input_callbacks_.push_back(std::make_unique<const MidiInputCallback>(std::move(callback)));
  input_callback_.store(input_callbacks_.back().get(), std::memory_order_release);
}

// Ports are opened and closed outside midi_lock (opening or closing a port can take long);
// only the map changes are made under it, so the sender thread never waits for the MIDI
// system. All opens and closes come from the GUI thread.

bool MidiHandler::open_midi_out_port(const std::string& port_name, std::string* failure) {
  {
    std::lock_guard lock(midi_lock);
    if (active_midi_outs_.contains(port_name)) return true;
  }
  try {
    auto connection = backend_->open_out(port_name);
    {
      // The reserve covers every port that could fail: with 2 ports open and 1 already dropped it
      // makes room for 4, which is the dropped one, the two open ones and the one being added.
      std::lock_guard lock(midi_lock);
      // A port dropped on the sender thread moves to dropped_ without allocating.
      dropped_.reserve(active_midi_outs_.size() + dropped_.size() + 1);
      active_midi_outs_.emplace(port_name, std::make_unique<MidiOutPort>(std::move(connection)));
      selected_midi_out_ports.insert(port_name);
      _out_ports_changed_locked();
    }
    log_info(kComponent, "Opened MIDI out: " + port_name);
    return true;
  } catch (const std::exception& e) {
    log_error(kComponent, "Could not open MIDI out " + port_name, &e);
    if (failure) *failure = e.what();
    return false;
  }
}

bool MidiHandler::open_midi_in_port(const std::string& port_name, std::string* failure) {
  std::uint32_t port_id = 0;
  {
    std::lock_guard lock(midi_lock);
    if (active_midi_ins_.contains(port_name)) return true;
    // The id is the index the name is about to get: 0 for the first port, 1 for the next. It is
    // taken before opening because the sink needs it from the first message on. A failed open uses
    // its id up, and reopening a port gives it a new one.
    port_id = static_cast<std::uint32_t>(input_port_names_.size());
    input_port_names_.push_back(port_name);
  }
  try {
    auto connection = backend_->open_in(port_name, _input_sink(port_name, port_id));
    std::lock_guard lock(midi_lock);
    active_midi_ins_.emplace(port_name, std::move(connection));
    selected_midi_in_ports.insert(port_name);
    return true;
  } catch (const std::exception& e) {
    if (failure) *failure = e.what();
    return false;
  }
}

std::string MidiHandler::input_port_name(std::uint32_t port_id) const {
  std::lock_guard lock(midi_lock);
  return port_id < input_port_names_.size() ? input_port_names_[port_id] : std::string();
}

MidiMessageSink MidiHandler::_input_sink(const std::string& port_name, std::uint32_t port_id) {
  // The name and id are captured by copy, so a message needs neither midi_lock nor a map lookup.
  // The callback is loaded anew for each message, so a replacement takes effect on ports that are
  // already open.
  return [this, port_name, port_id](const std::vector<unsigned char>& message) {
    try {
      const MidiInputCallback* callback = input_callback_.load(std::memory_order_acquire);
      if (callback == nullptr || !*callback) return;
      // Standard exceptions from the callback are logged with the port's name; anything else
      // passes this handler and ends in the silent catch-all below.
      try {
        (*callback)(port_id, message);
      } catch (const std::exception& e) {
        log_error(kComponent, "Error delivering MIDI message from " + port_name, &e);
      }
    } catch (const std::exception& e) {
      log_error(kComponent, "MIDI input callback error on " + port_name, &e);
    } catch (...) {
    }
  };
}

bool MidiHandler::close_midi_out_port(const std::string& port_name) {
  OutPortMap::node_type node;
  {
    std::lock_guard lock(midi_lock);
    // Once the node is out of the map the sender thread can no longer reach the port, so the
    // sends, pauses and close below need no lock.
    node = active_midi_outs_.extract(port_name);
    if (node.empty()) return false;
    selected_midi_out_ports.erase(port_name);
    _out_ports_changed_locked();
  }
  try {
    _close_out_port(node);
    return true;
  } catch (const std::exception& e) {
    log_error(kComponent, "Error closing MIDI out " + port_name, &e);
    return false;
  }
}

void MidiHandler::_close_out_port(OutPortMap::node_type& node) {
  const std::string& port_name = node.key();
  MidiOutPort& port = *node.mapped();
  // Counted first, because end_sounding_notes clears the flags as it goes; the number decides on
  // the pause and goes into the log.
  const std::size_t stopped = port.sounding_count();
  try {
    port.end_sounding_notes();
    if (stopped > 0) std::this_thread::sleep_for(kNoteOffPause);
  } catch (const std::exception& e) {
    log_warning(kComponent, "Could not send note-offs to " + port_name, &e);
  }
  port.voices = {};
  // A separate try, so the controllers are still attempted when the note-offs failed. Neither
  // failure stops the close below, whose own exception goes to the caller.
  try {
    for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
      port.send(kControlChange | channel, kAllNotesOff, 0);
      port.send(kControlChange | channel, kAllSoundOff, 0);
    }
    std::this_thread::sleep_for(kPanicPause);
  } catch (const std::exception& e) {
    log_warning(kComponent, "Could not send panic messages to " + port_name, &e);
  }
  port.connection().close();
  log_info(kComponent, "Closed MIDI out: " + port_name,
           {{"stopped_notes", std::to_string(stopped)}});
}

bool MidiHandler::close_midi_in_port(const std::string& port_name) {
  InPortMap::node_type node;
  {
    std::lock_guard lock(midi_lock);
    node = active_midi_ins_.extract(port_name);
    selected_midi_in_ports.erase(port_name);
  }
  try {
    // A port that is not open leaves the node empty; null is passed on, nothing is closed and the
    // result is still true.
    _close_in_port(port_name, node.empty() ? nullptr : node.mapped().get());
    return true;
  } catch (const std::exception& e) {
    log_error(kComponent, "Error closing MIDI in " + port_name, &e);
    return false;
  }
}

void MidiHandler::_close_in_port(const std::string& port_name, MidiInConnection* connection) {
  if (connection) connection->close();
  log_info(kComponent, "Closed MIDI in: " + port_name);
}

void MidiHandler::send_midi_note(int note, int velocity, int channel,
                                 std::optional<double> duration_ms, std::optional<double> at_perf) {
  // A cheap way out without the lock. The flag may change right after this check, which does no
  // harm: the sender thread goes by the map when the note's moment comes.
  if (!any_out_open_.load(std::memory_order_acquire)) return;
  const double cpm =
      host_.bpm_value ? host_.bpm_value->load(std::memory_order_relaxed) : kDefaultCpm;
  Note handed;
  // An infinite or NaN time counts as absent and the note is due now, since converting such a
  // value to clock ticks would be undefined.
  handed.due = at_perf && std::isfinite(*at_perf) ? perf_to_clock(*at_perf) : Clock::now();
  handed.off_delay = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(note_off_delay_ms(duration_ms, cpm)));
  handed.channel = midi_data(channel, kChannels - 1);
  handed.note = midi_data(note, kNotes - 1);
  handed.velocity = midi_data(velocity, kNotes - 1);
  // The result is ignored so that this thread never logs; a refused note is counted by the sender
  // and reported later by _report_overflow.
  sender_->hand_over(handed);
}

// The sender thread at a moment: the note-offs due, then the note-ons due, on every port.
Clock::time_point MidiHandler::_send_due(std::span<const Note> notes, Clock::time_point now) {
  Clock::time_point next_off = Clock::time_point::max();
  bool any_dropped = false;
  try {
    std::lock_guard lock(midi_lock);
    for (auto it = active_midi_outs_.begin(); it != active_midi_outs_.end();) {
      // The iterator moves on before the port is used, because a failing port is taken out of the
      // map below and that invalidates its own iterator.
      const auto current = it++;
      MidiOutPort& port = *current->second;
      try {
        port.end_notes_due(now);
        for (const Note& note : notes) {
          // The handler calls drop_pending only under midi_lock, which is held here, so a note
          // gets the same verdict on every port: it is played on all of them or on none.
          if (!sender_->current(note)) continue;  // dropped by a stop or mute meanwhile
          // The note-off counts from now, not from the note's due moment, so a late note keeps its
          // length: due at 1000 ms, sent at 1002 ms with a delay of 40 ms, it ends at 1042 ms.
          port.strike(note.channel, note.note, note.velocity, now + note.off_delay);
        }
        // Reached only when the port took everything, so a port being dropped adds no wake-up.
        // With nothing sounding anywhere the result stays max and the sender has no note-off to
        // wake for.
        next_off = std::min(next_off, port.next_note_off());
      } catch (const std::exception& e) {
        log_warning(kComponent, "MIDI port " + current->first + " error, removing", &e);
        _drop_out_port_locked(current);
      }
    }
    any_dropped = !dropped_.empty();
  } catch (const std::exception& e) {
    if (host_.running && host_.running->load()) {
      log_error(kComponent, "Error in send_midi_note", &e);
    }
  } catch (...) {
  }
  // The lock ended with the try block, so the failed ports are released here without holding up
  // the GUI thread.
  if (any_dropped) _release_dropped_ports();
  _report_overflow();
  return next_off;
}

// Sender thread: notes refused at hand-over are reported here, off the transport thread.
void MidiHandler::_report_overflow() {
  const std::uint64_t refused = sender_->overflow_count();
  // The count only grows, so the difference is what is new: 12 refused with 9 reported logs 3.
  // Refusals that arrive after the load are left for the next call.
  if (refused == overflow_reported_) return;
  try {
    log_warning(kComponent, "MIDI send queue full, notes dropped", nullptr,
                {{"dropped", std::to_string(refused - overflow_reported_)}});
  } catch (...) {
  }
  overflow_reported_ = refused;
}

void MidiHandler::_drop_out_port_locked(OutPortMap::iterator it) {
  DroppedOutPort dropped;
  // The name is read through the iterator, so the set's node has to be taken before the map's.
  dropped.selected = selected_midi_out_ports.extract(it->first);
  dropped.port = active_midi_outs_.extract(it);
  dropped_.push_back(std::move(dropped));  // capacity reserved when the port was opened
  _out_ports_changed_locked();
}

// Must follow every change to active_midi_outs_, still under midi_lock; a flag left false would
// make send_midi_note discard notes although a port is open.
void MidiHandler::_out_ports_changed_locked() {
  any_out_open_.store(!active_midi_outs_.empty(), std::memory_order_release);
}

void MidiHandler::_release_dropped_ports() {
  // Runs on the sender thread after a failure and on the GUI thread from cleanup. The elements are
  // moved one by one because a swap would give away the buffer that open_midi_out_port reserved.
  std::vector<DroppedOutPort> released;
  {
    std::lock_guard lock(midi_lock);
    released.reserve(dropped_.size());
    std::ranges::move(dropped_, std::back_inserter(released));
    dropped_.clear();  // keeps its capacity for the sender thread
  }
  // released goes out of scope here, outside midi_lock: the ports are released.
}

void MidiHandler::cancel_all_note_timers() {
  std::lock_guard lock(midi_lock);
  // Dropping under midi_lock, before the note-offs, closes the gap: a batch the sender thread has
  // already taken from its queue but not yet played is found outdated once it gets the lock.
  sender_->drop_pending();
  for (auto& [name, port] : active_midi_outs_) {
    try {
      port->end_sounding_notes();
    } catch (...) {
    }
    port->voices = {};
  }
}

void MidiHandler::drop_pending_notes() {
  // The lock makes the call wait for a batch being sent, so no older note starts after it returns.
  // The voices are left alone, which lets their note-offs come at the planned moments.
  std::lock_guard lock(midi_lock);
  sender_->drop_pending();
}

std::uint64_t MidiHandler::overflowed_note_count() const {
  return sender_->overflow_count();
}

void MidiHandler::all_notes_off_all_ports() {
  std::lock_guard lock(midi_lock);
  // Neither the voices nor the queue are touched: recorded notes still get their own note-off when
  // due, and waiting notes still play unless they are dropped separately.
  for (auto& [name, port] : active_midi_outs_) {
    try {
      port->all_notes_off();
    } catch (...) {
    }
  }
}

void MidiHandler::silence_all_ports_for_shutdown() {
  std::lock_guard lock(midi_lock);
  sender_->drop_pending();
  for (auto& [name, port] : active_midi_outs_) {
    port->voices = {};  // every note is switched off below
    try {
      log_debug(kHubComponent, "Sender note-off til " + name + "...");
      // Each port gets 16 x 128 note-offs and 32 controllers, 2080 messages in all. try_send
      // ignores each failure by itself, so one refused message does not end the sweep; the catch
      // below is there for the logging.
      for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
        for (std::uint8_t note = 0; note < kNotes; ++note) {
          port->try_send(kNoteOff | channel, note, 0);
        }
        port->try_send(kControlChange | channel, kAllNotesOff, 0);
        port->try_send(kControlChange | channel, kAllSoundOff, 0);
      }
      log_debug(kHubComponent, "Note-off sendt til " + name);
    } catch (const std::exception& e) {
      log_error(kHubComponent, "Feil ved sending av note-off til " + name, &e);
    }
  }
}

void MidiHandler::disable_all_midi_out() {
  try {
    OutPortMap closing;
    {
      std::lock_guard lock(midi_lock);
      sender_->drop_pending();
      for (auto& [name, port] : active_midi_outs_) {
        try {
          port->all_notes_off();
        } catch (const std::exception& e) {
          log_error(kComponent, "Error sending all notes off to " + name, &e);
        }
        port->voices = {};  // pending note-offs are dropped: the all-notes-off covered them
      }
      // The swap empties the shared map in one step, so the sender thread finds no ports while the
      // slow closes run without the lock.
      closing.swap(active_midi_outs_);
      selected_midi_out_ports.clear();
      _out_ports_changed_locked();
    }
    while (!closing.empty()) {
      // One node at a time, so each port is released at the end of its turn and a failed close
      // does not keep the others open. The voices are already cleared, so _close_out_port logs 0
      // stopped notes and skips its first pause.
      auto node = closing.extract(closing.begin());
      try {
        _close_out_port(node);
      } catch (const std::exception& e) {
        log_error(kComponent, "Error closing MIDI out port " + node.key(), &e);
      }
    }
    if (host_.chosen_out_ports) host_.chosen_out_ports->clear();
  } catch (const std::exception& e) {
    log_error(kComponent, "Error disabling MIDI out ports", &e);
  }
}

void MidiHandler::disable_all_midi_in() {
  try {
    InPortMap closing;
    {
      std::lock_guard lock(midi_lock);
      closing.swap(active_midi_ins_);
      selected_midi_in_ports.clear();
    }
    // Same pattern as for the outputs. The node lives outside the try, so its name is still there
    // for the log when closing throws.
    while (!closing.empty()) {
      auto node = closing.extract(closing.begin());
      try {
        _close_in_port(node.key(), node.mapped().get());
      } catch (const std::exception& e) {
        log_error(kComponent, "Error closing MIDI in port " + node.key(), &e);
      }
    }
    if (host_.chosen_in_ports) host_.chosen_in_ports->clear();
  } catch (const std::exception& e) {
    log_error(kComponent, "Error disabling MIDI in ports", &e);
  }
}

void MidiHandler::cleanup() {
  try {
    log_info(kComponent, "MIDI handler cleanup starting...");
    disable_all_midi_out();
    disable_all_midi_in();
    // Ports that failed earlier are in neither map, so the two calls above do not reach them. The
    // sender thread keeps running until the destructor stops it.
    _release_dropped_ports();
    log_info(kComponent, "MIDI handler cleanup complete");
  } catch (const std::exception& e) {
    log_error(kComponent, "Error in MIDI handler cleanup", &e);
  }
}

std::set<std::string> MidiHandler::open_out_port_names() const {
  std::lock_guard lock(midi_lock);
  std::set<std::string> names;
  for (const auto& [name, port] : active_midi_outs_) names.insert(name);
  return names;
}

std::set<std::string> MidiHandler::open_in_port_names() const {
  std::lock_guard lock(midi_lock);
  std::set<std::string> names;
  for (const auto& [name, port] : active_midi_ins_) names.insert(name);
  return names;
}

double MidiHandler::note_off_delay_ms(std::optional<double> duration_ms, double cpm) {
  double duration = 0.0;
  if (duration_ms) {
    duration = *duration_ms;
  } else {
    // At 120 CPM a cycle is 500 ms, a tenth is 50 ms and the delay becomes 40 ms. At 20 CPM the
    // tenth is 300 ms, held to 150, giving 140; at 600 CPM it is 10 ms, raised to 20, giving 10. A
    // zero, negative or NaN CPM counts as 120.
    const double cycle_ms = 60.0 / (cpm > 0.0 ? cpm : kDefaultCpm) * 1000.0;
    duration = std::clamp(cycle_ms * kNoteShareOfCycle, kMinNoteMs, kMaxNoteMs);
  }
  // The floor matters for durations given by the caller, which are not clamped: 12 ms minus the
  // margin would leave 2 ms and becomes 5. Derived delays never fall below 10 ms.
  return std::max(kMinNoteOffDelayMs, duration - kSafetyMarginMs);
}

// ---------------------------------------------------------------- port listing

namespace {

// The process-wide listing cache; everything in it is guarded by enumeration_lock.
struct PortListingCache {
  std::mutex enumeration_lock;
  MidiPortLists lists;
  // Empty until the first listing is stored, which makes the first call ask the MIDI system even
  // without force_refresh.
  std::optional<Clock::time_point> taken;
  std::atomic<std::uint64_t> enumerations{0};
};

PortListingCache& port_listing_cache() {
  static PortListingCache cache;
  return cache;
}

}  // namespace

MidiPortLists safe_get_midi_ports(bool force_refresh) {
  PortListingCache& cache = port_listing_cache();
  // Held through the whole listing, pause included, so a second caller waits and then normally
  // finds the fresh result instead of asking again.
  std::lock_guard lock(cache.enumeration_lock);
  try {
    const Clock::time_point now = Clock::now();
    if (!force_refresh && cache.taken && now - *cache.taken < kListingCacheLife) {
      return cache.lists;
    }
    // Counted before asking, so attempts that fail are included.
    cache.enumerations.fetch_add(1, std::memory_order_relaxed);
    MidiPortLists fresh;
    try {
      fresh.outputs = list_midi_output_names();
    } catch (const std::exception& e) {
      log_error(kListingComponent, std::string("Kunne ikke hente MIDI ut-porter: ") + e.what());
      // The failed direction stays empty and the other one is still tried.
      fresh.complete = false;
    }
    std::this_thread::sleep_for(kListingPause);
    try {
      fresh.inputs = list_midi_input_names();
    } catch (const std::exception& e) {
      log_error(kListingComponent, std::string("Kunne ikke hente MIDI inn-porter: ") + e.what());
      fresh.complete = false;
    }
    // An incomplete listing is cached like a full one, so it is returned for up to 2 s unless
    // force_refresh is set. The age counts from the end of the listing.
    cache.lists = fresh;
    cache.taken = Clock::now();
    return fresh;
  } catch (const std::exception& e) {
    log_error(kListingComponent, std::string("MIDI port enumeration failed: ") + e.what());
    // A failure outside the two listings falls back to whatever the cache holds, which is empty
    // lists if nothing was ever stored.
    return cache.lists;
  }
}

std::uint64_t midi_port_enumeration_count() {
  // Reads the atomic without enumeration_lock, so it does not wait for a listing in progress.
  return port_listing_cache().enumerations.load(std::memory_order_relaxed);
}

}  // namespace movra
