/*
 * Sends timed notes and paced silencing sweeps to one MIDI output connection. The voices_ array
 * holds one note per channel and is shared by both: strike fills it, while end_notes_due and some
 * of the sweeps clear it. Sweeps wait in a small ring, and cursor_ records how far the one at the
 * head has come, so run_sweeps can stop after a chunk and go on later. The caller can use
 * next_moment to learn when to call again.
 */
#include "movra/midi/midi_out_port.hpp"

#include <algorithm>

#include "movra/midi/midi_status.hpp"

namespace movra {
namespace {

constexpr std::uint8_t kChannels = 16;
constexpr std::uint8_t kNotes = 128;
using namespace midi_status;
constexpr std::uint32_t kBlanketPerChannel = kNotes + 2;

}  // namespace

bool MidiOutPort::send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                       Clock::time_point at) noexcept {
  const unsigned char message[3] = {status, data1, data2};
  // The smallest time point stands for "at once", which is how the sweeps send.
  return at == Clock::time_point::min() ? connection_->send(message, sizeof message)
                                        : connection_->send_at(message, sizeof message, at);
}

void MidiOutPort::end_notes_due(Clock::time_point now) noexcept {
  const Clock::time_point horizon = now + lead();
  for (std::uint8_t channel = 0; channel < kChannels; ++channel) {
    Voice& voice = voices_[channel];
    if (!voice.sounding || voice.off_due > horizon) continue;
    // Cleared before sending, so the note-off goes out once even if it fails.
    voice.sounding = false;
    send(kNoteOff | channel, voice.note, 0, voice.off_due);  // a failed note-off is ignored
  }
}

void MidiOutPort::strike(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                         Clock::time_point at, Clock::time_point off_due) noexcept {
  Voice& voice = voices_[channel];
  if (voice.sounding) {
    voice.sounding = false;
    // Sent before the new note-on, since a later note-off would cut a repeat of the same note.
    send(kNoteOff | channel, voice.note, 0, at);
  }
  if (!send(kNoteOn | channel, note, velocity, at)) {
    note_failed_ = true;
    return;
  }
  voice = {true, note, off_due};
}

void MidiOutPort::queue_sweep(Sweep sweep) noexcept {
  for (std::size_t i = 0; i < queued_; ++i) {
    // A sweep already under way does not cover a new request, because the channels it has passed
    // may have sounded again since. With five kinds waiting and one begun, six of the eight places
    // are used.
    const bool begun = i == 0 && cursor_ > 0;
    if (!begun && queue_[(head_ + i) % kQueueSize] == sweep) return;
  }
  if (queued_ == kQueueSize) return;  // cannot happen: each kind waits once at most
  queue_[(head_ + queued_) % kQueueSize] = sweep;
  ++queued_;
}

void MidiOutPort::run_sweeps(Clock::time_point now) noexcept {
  if (queued_ == 0 || now < next_chunk_) return;
  std::size_t sent = 0;
  while (queued_ > 0 && sent < kSweepChunk) {
    // False means the head sweep is finished, so the next one may use what is left of the chunk. A
    // sweep that ends exactly on the chunk limit stays queued until the next run finds it
    // finished.
    if (send_next_of(queue_[head_])) {
      ++sent;
      continue;
    }
    head_ = (head_ + 1) % kQueueSize;
    --queued_;
    cursor_ = 0;
  }
  if (sent > 0) next_chunk_ = now + kSweepPause;
}

bool MidiOutPort::send_next_of(Sweep sweep) noexcept {
  const auto fail_unless = [&](bool sent) {
    if (!sent) failed_sweeps_ |= 1u << static_cast<int>(sweep);
    // True even on failure: the message counts towards the pace and is not retried, only marked in
    // failed_sweeps_.
    return true;
  };
  switch (sweep) {
    case Sweep::EndSounding:
      // Here cursor_ counts channels looked at, so silent ones are passed without using up the
      // chunk.
      while (cursor_ < kChannels) {
        const auto channel = static_cast<std::uint8_t>(cursor_++);
        Voice& voice = voices_[channel];
        if (!voice.sounding) continue;
        voice.sounding = false;
        ++stopped_notes_;
        return fail_unless(send(kNoteOff | channel, voice.note, 0));
      }
      return false;
    case Sweep::ForgetSounding:
      voices_ = {};
      return false;
    case Sweep::AllNotesOff:
      if (cursor_ >= kChannels) return false;
      return fail_unless(send(kControlChange | cursor_++, kAllNotesOff, 0));
    case Sweep::Panic: {
      if (cursor_ >= 2u * kChannels) return false;
      const std::uint32_t i = cursor_++;
      // Index 5 is channel 2 with kAllSoundOff, as 5 / 2 is 2 and 5 % 2 is 1.
      return fail_unless(
          send(kControlChange | (i / 2), i % 2 == 0 ? kAllNotesOff : kAllSoundOff, 0));
    }
    case Sweep::Blanket: {
      if (cursor_ >= kChannels * kBlanketPerChannel) return false;
      const std::uint32_t i = cursor_++;
      const auto channel = static_cast<std::uint8_t>(i / kBlanketPerChannel);
      // Each channel takes 130 steps: index 259 is channel 1, step 129, which sends kAllSoundOff.
      const std::uint32_t step = i % kBlanketPerChannel;
      if (step < kNotes) {
        voices_[channel].sounding = false;
        return fail_unless(send(kNoteOff | channel, static_cast<std::uint8_t>(step), 0));
      }
      return fail_unless(
          send(kControlChange | channel, step == kNotes ? kAllNotesOff : kAllSoundOff, 0));
    }
  }
  return false;
}

MidiOutPort::Clock::time_point MidiOutPort::next_moment() const noexcept {
  Clock::time_point next = queued_ > 0 ? next_chunk_ : Clock::time_point::max();
  const Clock::duration ahead = lead();
  for (const Voice& voice : voices_) {
    // Mirrors the horizon in end_notes_due, so waking at this moment finds the note due. With no
    // sweep and no sounding note the result stays at the largest time point.
    if (voice.sounding) next = std::min(next, voice.off_due - ahead);
  }
  return next;
}

}  // namespace movra
