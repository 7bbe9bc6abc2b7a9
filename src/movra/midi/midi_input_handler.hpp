#pragma once
// What MIDI keyboards and controllers do to the beat pattern. In write mode a played note
// becomes the note of the target beat; in follow mode the notes held down are spread over the
// beats in the order they were pressed; in passive mode notes change nothing. In every mode
// the chosen control change steers the playback speed factor between 0.8 and 1.0.
//
// Messages arrive on the MIDI system's threads (under JACK, its process thread): they are only
// copied into a fixed queue and the GUI thread is woken, which handles them in arrival order.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "movra/rt/handover_ring.hpp"
#include "movra/utils/observer_list.hpp"

namespace movra {

class BeatPattern;
class Dispatcher;

// What the input handler needs of its owner besides the pattern.
class MidiInputHost {
 public:
  // After beat notes were written: the next tick plays them and the cards show them.
  virtual void input_notes_changed() = 0;
  // The playback speed factor steered by the chosen control change (0.8..1.0).
  virtual void input_speed_factor(double factor) = 0;
  // Whether an input port is chosen; input is on exactly then.
  virtual bool input_ports_chosen() const = 0;
  virtual void input_enabled(bool on) = 0;
  // The name of an open input port by the MIDI handler's id ("" when unknown).
  virtual std::string input_port_name(std::uint32_t port_id) const = 0;
  // After the keyboard mode changed: save it.
  virtual void input_settings_changed() = 0;

 protected:
  ~MidiInputHost() = default;
};

// One message of an input port as its thread hands it over.
struct MidiInputEvent {
  double at_perf = 0.0;       // perf time (seconds) at which it came in
  std::uint32_t port_id = 0;  // the MIDI handler's id of the input port
  std::uint8_t size = 0;      // 1..3
  std::array<std::uint8_t, 3> bytes{};
};

class MidiInputHandler {
 public:
  static constexpr std::size_t kQueueCapacity = 1024;
  // A control change this soon after the last one applied waits until the window ends; the
  // last value held then is applied.
  static constexpr double kCcWindowSeconds = 0.03;
  static constexpr double kMinSpeed = 0.8;
  static constexpr double kMaxSpeed = 1.0;

  // All outlive the handler; the dispatcher wakes the GUI thread and runs the held value.
  MidiInputHandler(BeatPattern& pattern, MidiInputHost& host, Dispatcher& dispatcher);
  MidiInputHandler(const MidiInputHandler&) = delete;
  MidiInputHandler& operator=(const MidiInputHandler&) = delete;

  // MIDI system's thread; no allocation, no lock, no logging: copies a message of one to three
  // bytes that came in at perf time at_perf into the queue and wakes the GUI thread. Longer
  // messages (system exclusive) are not kept; a full queue drops the message and counts it.
  void handle_midi_input_message(std::uint32_t port_id, std::span<const unsigned char> message,
                                 double at_perf) noexcept;
  // GUI thread: handles every queued message, in arrival order.
  void drain();
  // Any thread: messages dropped because the queue was full, since the start.
  std::uint64_t overflow_count() const { return overflow_.load(std::memory_order_relaxed); }

  // GUI thread, from here on. One message of port_name that arrived at perf time at_perf:
  // note-on, note-off (or note-on with velocity 0) and control change; anything else, and a
  // message too short for its kind, is ignored.
  void process_midi_input_message(const std::string& port_name,
                                  std::span<const unsigned char> message, double at_perf);
  // A note pressed (also a click on the on-screen keyboard, port "Mouse Click").
  void handle_midi_note_message(int midi_note, int velocity, const std::string& port_name);
  void handle_midi_note_release(int midi_note, const std::string& port_name);
  // Follow mode: holds the note and spreads the held notes; the first beat that now has it.
  std::optional<int> handle_follow_mode_note_on(int note, int velocity, bool from_real_midi,
                                                const std::string& port_name);
  // Follow mode: writes the held (or last held) sequence over the beats; the notes applied.
  std::vector<int> apply_follow_sequence(bool force = false);
  // Controller number controller with value at perf time at_perf.
  void handle_midi_control_change(int controller, int value, double at_perf);
  // playback_speed_factor = 0.8 + value / 127 × 0.2.
  void apply_midi_cc_value(int value);
  // midi_input_enabled follows whether any input port is chosen.
  void update_midi_input_state();
  // A closed port's held follow notes are released, as if its keys had been let go.
  void port_closed(const std::string& port_name);

  // The write and follow buttons: each toggles its mode and passive.
  void on_skriv_clicked();
  void on_folg_clicked();
  // "write", "follow" or "passive" (normalised); a change drops or re-applies the held notes
  // and saves the MIDI settings.
  void set_keyboard_mode(const std::string& mode);
  const std::string& keyboard_mode() const { return midi_keyboard_mode_; }
  // At start-up: the saved mode (normalised), without saving it again.
  void restore_keyboard_mode(const std::string& mode);

  // The beat (from 0) that write mode writes into.
  int kbd_target_index = 0;
  // The controller number that steers the speed.
  int selected_cc = 4;
  // GUI thread: every note that lights its key (write and follow mode), with the beat that took
  // it (none when no beat did).
  ObserverList<int, std::optional<int>> note_observers;
  // GUI thread: every control change that arrives (controller, value), whichever it is.
  ObserverList<int, int> control_change_observers;
  std::optional<int> latest_midi_value;  // the last control change value applied

  // Read (the flag also cleared) by the riff recorder on the transport thread.
  std::atomic<bool> _has_fresh_midi_input{false};  // a note came from a real controller
  std::atomic<int> _midi_input_count{0};           // notes from real controllers since start
  std::atomic<bool> _has_real_midi_follow_notes{false};

 private:
  struct HeldNote {
    int note;
    int velocity;
    std::string port_name;
  };

  void on_keyboard_mode_changed();
  void apply_held_cc_value();
  std::vector<int> follow_sequence();

  BeatPattern& pattern_;
  MidiInputHost& host_;
  Dispatcher& dispatcher_;
  HandoverRing<MidiInputEvent> queue_{kQueueCapacity};
  std::atomic<std::uint64_t> overflow_{0};
  std::string midi_keyboard_mode_ = "write";
  std::vector<HeldNote> active_follow_notes;  // in the order pressed
  std::vector<int> latched_follow_notes;
  std::vector<int> _last_follow_applied;
  std::optional<double> last_cc_applied_at_;  // perf time
  std::optional<int> held_cc_value_;          // arrived inside the window, not applied yet
  bool cc_flush_posted_ = false;
};

}  // namespace movra
