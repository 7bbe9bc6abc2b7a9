#pragma once
// An open MIDI output port as the MIDI sender thread keeps it: the note that sounds on each
// channel with the moment its note-off is due, and the silencing sweeps still to be sent, paced
// so that a receiver of ordinary size takes every message.
//
// Pace: at most kSweepChunk sweep messages at once, then kSweepPause. A JACK receiver that
// hands each period's events to a ring of about 128 messages (drained by a thread of its own),
// or RtMidi's input queue of 100, then takes every message at periods up to 1024 frames at
// 48 kHz (at most about 80 messages a period); the full quit sweep of 2 080 messages takes
// about 0.8 s.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "movra/midi/midi_backend.hpp"

namespace movra {

class MidiOutPort {
 public:
  using Clock = std::chrono::steady_clock;

  // What a sweep sends, in order.
  enum class Sweep : std::uint8_t {
    EndSounding,     // note-off for each note known to sound (counted in stopped_notes)
    ForgetSounding,  // the sounding notes are forgotten; nothing is sent
    AllNotesOff,     // CC 123 value 0 on each of the 16 channels
    Panic,           // channel by channel: CC 123 and CC 120, value 0
    Blanket,         // channel by channel: note-off for all 128 notes, then CC 123 and CC 120
  };
  static constexpr std::size_t kSweepChunk = 16;
  static constexpr Clock::duration kSweepPause = std::chrono::milliseconds(6);

  explicit MidiOutPort(std::unique_ptr<MidiOutConnection> connection)
      : connection_(std::move(connection)) {}

  // --- sender thread; none of these allocates, locks or throws. Notes and their note-offs go
  // to the port lead() before their moments, stamped with them; sweeps go at once.
  // Note-off for every sounding note whose moment comes within the lead from now.
  void end_notes_due(Clock::time_point now) noexcept;
  // The note sounds on its channel from `at` until off_due; the note sounding there ends at
  // `at` first.
  void strike(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Clock::time_point at,
              Clock::time_point off_due) noexcept;
  // Queues a sweep after those queued; a sweep of the same kind still waiting to begin covers it.
  void queue_sweep(Sweep sweep) noexcept;
  // Sends as much of the queued sweeps as the pace allows by now.
  void run_sweeps(Clock::time_point now) noexcept;
  bool sweeping() const noexcept { return queued_ > 0; }
  // The next moment this port has work: a note-off to hand over or a sweep's next chunk.
  Clock::time_point next_moment() const noexcept;
  Clock::duration lead() const noexcept { return connection_->lead(); }
  // Any thread: note-ons the port could only place after their moments.
  std::uint64_t late_count() const noexcept { return connection_->late_count(); }
  // A note-on failed: the port is to be dropped.
  bool failed() const noexcept { return note_failed_; }

  // Asked by the handler: hand the port back once its sweeps are sent (detach), or say when
  // they are (notify).
  bool detach_requested = false;
  bool notify_requested = false;

  // --- GUI thread, once the sender thread has handed the port back.
  std::size_t stopped_notes() const { return stopped_notes_; }
  bool sweep_failed(Sweep sweep) const { return (failed_sweeps_ >> static_cast<int>(sweep)) & 1u; }
  MidiOutConnection& connection() { return *connection_; }

 private:
  struct Voice {
    bool sounding = false;
    std::uint8_t note = 0;
    Clock::time_point off_due{};
  };
  static constexpr std::size_t kQueueSize = 8;

  bool send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
            Clock::time_point at = Clock::time_point::min()) noexcept;
  // Sends the current sweep's next message; false when the sweep has none left.
  bool send_next_of(Sweep sweep) noexcept;

  std::unique_ptr<MidiOutConnection> connection_;
  std::array<Voice, 16> voices_{};
  std::array<Sweep, kQueueSize> queue_{};
  std::size_t head_ = 0;
  std::size_t queued_ = 0;
  std::uint32_t cursor_ = 0;  // the next message of the sweep at the head
  Clock::time_point next_chunk_{};
  bool note_failed_ = false;
  std::size_t stopped_notes_ = 0;
  std::uint32_t failed_sweeps_ = 0;  // one bit per Sweep
};

}  // namespace movra
