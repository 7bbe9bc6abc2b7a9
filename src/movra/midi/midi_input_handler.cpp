/*
 * Queues MIDI messages on the thread that delivers them and lets the GUI thread turn them into
 * beat notes and a speed factor. The queue is filled by handle_midi_input_message and emptied by
 * drain, after which process_midi_input_message sorts each message by kind. In write mode a note
 * goes into one beat, while follow mode keeps a list of held notes and derives the whole pattern
 * from it after each change. Control changes take their own path, where one value is applied at
 * once and close successors are held for a callback run by the dispatcher.
 */
#include "movra/midi/midi_input_handler.hpp"

#include <algorithm>
#include <cmath>

#include "movra/midi/midi_status.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/model/config_handler.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/dispatcher.hpp"
#include "movra/utils/logger.hpp"

namespace movra {
namespace {

constexpr const char* kComponent = "MidiInputHandler";
using namespace midi_status;

// Notes of the program's own windows; every other port is a real controller.
bool from_real_controller(const std::string& port_name) {
  // The host gives an empty name for an unknown port id, so a note from such a port does not count
  // as fresh input.
  return !port_name.empty() && port_name != "Mouse Click" && port_name != "Keyboard";
}

bool valid_note(int note) {
  return note >= BeatPattern::kMinNote && note <= BeatPattern::kMaxNote;
}

}  // namespace

MidiInputHandler::MidiInputHandler(BeatPattern& pattern, MidiInputHost& host,
                                   Dispatcher& dispatcher)
    : pattern_(pattern), host_(host), dispatcher_(dispatcher) {}

void MidiInputHandler::handle_midi_input_message(std::uint32_t port_id,
                                                 std::span<const unsigned char> message,
                                                 double at_perf) noexcept {
  MidiInputEvent event;
  // The upper bound keeps the copy below inside the three-byte array, and an empty message leaves
  // without waking the GUI thread.
  if (message.empty() || message.size() > event.bytes.size()) return;
  event.at_perf = at_perf;
  event.port_id = port_id;
  event.size = static_cast<std::uint8_t>(message.size());
  std::copy(message.begin(), message.end(), event.bytes.begin());
  if (!queue_.push(event)) {
    // Relaxed is enough, since the counter stands alone and orders no other data.
    overflow_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  dispatcher_.wake();
}

void MidiInputHandler::drain() {
  for (MidiInputEvent event; queue_.pop(event);) {
    const std::string port_name = host_.input_port_name(event.port_id);
    // Caught per message, so one that throws does not keep the rest of the queue from being
    // handled.
    try {
      process_midi_input_message(port_name, std::span(event.bytes.data(), event.size),
                                 event.at_perf);
    } catch (const std::exception& e) {
      log_error(kComponent,
                "Feil ved behandling av MIDI-melding frå " + port_name + ": " + e.what());
    }
  }
}

void MidiInputHandler::process_midi_input_message(const std::string& port_name,
                                                  std::span<const unsigned char> message,
                                                  double at_perf) {
  // Two-byte messages such as program change stop here, and so does a data byte with a
  // kDataBitMask bit set.
  if (message.size() < 3 || (message[1] & kDataBitMask) != 0 || (message[2] & kDataBitMask) != 0) {
    return;
  }
  // Masking drops the channel, so a key does the same on every channel.
  const std::uint8_t kind = message[0] & kKindMask;
  if (kind == kControlChange) {
    handle_midi_control_change(message[1], message[2], at_perf);
  } else if (kind == kNoteOn && message[2] > 0) {
    handle_midi_note_message(message[1], message[2], port_name);
  } else if (kind == kNoteOn || kind == kNoteOff) {
    handle_midi_note_release(message[1], port_name);
  }
}

void MidiInputHandler::handle_midi_note_message(int midi_note, int velocity,
                                                const std::string& port_name) {
  // Passive mode leaves before the fresh-input flag and the observers, so its notes neither count
  // as input nor light a key.
  if (!valid_note(midi_note) || midi_keyboard_mode_ == "passive") return;
  const bool real = from_real_controller(port_name);
  if (real) {
    _has_fresh_midi_input = true;
    const int count = _midi_input_count.fetch_add(1) + 1;
    log_debug(kComponent,
              "Fresh MIDI input #" + std::to_string(count) + " from controller: " + port_name);
  }
  std::optional<int> lit_beat;
  if (midi_keyboard_mode_ == "follow") {
    try {
      lit_beat = handle_follow_mode_note_on(midi_note, velocity, real, port_name);
    } catch (const std::exception& e) {
      log_error(kComponent, std::string("Feil ved handsaming av følgemodus-note: ") + e.what());
    }
  } else {
    try {
      // Read once, so that the write, the log line (which counts from 1) and lit_beat name the
      // same beat.
      const int target = kbd_target_index;
      if (pattern_.set_note(target, midi_note)) {
        log_debug(kComponent, "Set beat " + std::to_string(target + 1) + " til note " +
                                  std::to_string(midi_note));
        lit_beat = target;
        host_.input_notes_changed();
      }
    } catch (const std::exception& e) {
      log_error(kComponent,
                std::string("Feil ved oppdatering av MIDI-tone frå input: ") + e.what());
    }
  }
  // Also reached when no beat took the note; the observers then get it with an empty lit_beat.
  try {
    note_observers.notify(midi_note, lit_beat);
  } catch (...) {
    // Lighting a key is only a picture.
  }
}

void MidiInputHandler::handle_midi_note_release(int midi_note, const std::string& /*port_name*/) {
  if (!valid_note(midi_note) || midi_keyboard_mode_ != "follow") return;
  // Matching by number is enough, because a note-on removes an earlier entry for the same note and
  // so the list holds each note once.
  std::erase_if(active_follow_notes,
                [midi_note](const HeldNote& h) { return h.note == midi_note; });
  if (active_follow_notes.empty()) _has_real_midi_follow_notes = false;
  // With 60 and 64 held, letting go of 60 puts 64 on every beat; letting go of 64 as well leaves
  // it there through the latched sequence.
  apply_follow_sequence(true);
}

std::optional<int> MidiInputHandler::handle_follow_mode_note_on(int note, int velocity,
                                                                bool from_real_midi,
                                                                const std::string& port_name) {
  // A note pressed again moves to the end: 60, 64, 67 becomes 64, 67, 60. It also takes the name
  // of the port that pressed it last.
  std::erase_if(active_follow_notes, [note](const HeldNote& h) { return h.note == note; });
  active_follow_notes.push_back({note, velocity, port_name});
  if (from_real_midi) _has_real_midi_follow_notes = true;
  const std::vector<int> applied = apply_follow_sequence();
  const auto first = std::ranges::find(applied, note);
  // With more notes held than there are beats, the newest one gets no beat: a fifth note over four
  // beats is not found.
  if (first == applied.end()) return std::nullopt;
  return static_cast<int>(first - applied.begin());
}

std::vector<int> MidiInputHandler::follow_sequence() {
  std::vector<int> sequence;
  for (const HeldNote& held : active_follow_notes) sequence.push_back(held.note);
  if (!sequence.empty()) {
    // Kept for when the last key is let go. Leaving follow mode does not clear it, so returning to
    // that mode brings the sequence back.
    latched_follow_notes = sequence;
    return sequence;
  }
  return latched_follow_notes;
}

std::vector<int> MidiInputHandler::apply_follow_sequence(bool force) {
  const int n = pattern_.num_beats();
  if (n <= 0) {
    _last_follow_applied.clear();
    return {};
  }
  const std::vector<int> sequence = follow_sequence();
  if (sequence.empty()) {
    if (force) _last_follow_applied.clear();
    return {};
  }
  std::vector<int> applied(static_cast<std::size_t>(n));
  // The sequence repeats until the beats are full: 60, 64, 67 over four beats gives 60, 64, 67,
  // 60.
  for (std::size_t i = 0; i < applied.size(); ++i) applied[i] = sequence[i % sequence.size()];
  // Saves rewriting the pattern when a key press changes nothing. Forced calls write anyway, so
  // beats edited since the last time get the sequence again.
  if (!force && applied == _last_follow_applied) return applied;
  _last_follow_applied = applied;
  for (int i = 0; i < n; ++i) pattern_.set_note(i, applied[static_cast<std::size_t>(i)]);
  host_.input_notes_changed();
  return applied;
}

void MidiInputHandler::handle_midi_control_change(int controller, int value, double at_perf) {
  control_change_observers.notify(controller, value);
  if (controller != selected_cc) return;
  // Before the first value is applied there is no window, so that one goes straight through.
  if (last_cc_applied_at_ && at_perf - *last_cc_applied_at_ <= kCcWindowSeconds) {
    // Inside the window: hold the value; the last one held is applied when the window ends.
    held_cc_value_ = value;
    // One callback serves the whole window; later values only replace the held one.
    if (!cc_flush_posted_) {
      cc_flush_posted_ = true;
      const double wait = *last_cc_applied_at_ + kCcWindowSeconds - perf_now();
      // Seconds become whole milliseconds, rounded up so that the callback is not asked for before
      // the window ends. If the queue was drained late, the wait is negative and becomes 0.
      dispatcher_.post(static_cast<int>(std::ceil(std::max(0.0, wait) * 1000.0)),
                       [this] { apply_held_cc_value(); });
    }
    return;
  }
  // A newer value is about to be applied, so an older held one must not overwrite it when the
  // callback runs.
  held_cc_value_.reset();
  last_cc_applied_at_ = at_perf;
  latest_midi_value = value;
  apply_midi_cc_value(value);
}

void MidiInputHandler::apply_held_cc_value() {
  // Cleared before the check below, so that the next held value can post a callback even if this
  // one finds nothing to apply.
  cc_flush_posted_ = false;
  if (!held_cc_value_) return;
  const int value = *held_cc_value_;
  held_cc_value_.reset();
  last_cc_applied_at_ = perf_now();
  latest_midi_value = value;
  apply_midi_cc_value(value);
}

void MidiInputHandler::apply_midi_cc_value(int value) {
  // Dividing by 127.0 keeps the fraction, which integer division would cut to 0 below 127. Value 0
  // gives 0.8, 64 about 0.901 and 127 gives 1.0.
  const double factor = kMinSpeed + value / 127.0 * (kMaxSpeed - kMinSpeed);
  host_.input_speed_factor(factor);
}

void MidiInputHandler::update_midi_input_state() {
  const bool on = host_.input_ports_chosen();
  host_.input_enabled(on);
  if (!on) latest_midi_value.reset();
}

void MidiInputHandler::port_closed(const std::string& port_name) {
  // Notes go all at once, so if none remain the latched sequence is still the full one and the
  // beats keep it.
  const auto removed = std::erase_if(
      active_follow_notes, [&port_name](const HeldNote& h) { return h.port_name == port_name; });
  if (removed == 0) return;
  if (active_follow_notes.empty()) _has_real_midi_follow_notes = false;
  if (midi_keyboard_mode_ == "follow") apply_follow_sequence(true);
}

void MidiInputHandler::on_skriv_clicked() {
  const bool leaving = midi_keyboard_mode_ == "write";
  set_keyboard_mode(leaving ? "passive" : "write");
  log_debug(kComponent, leaving ? "Skriv-modus deaktivert - passiv modus"
                                : "Skriv-modus aktivert - manuell redigering");
}

void MidiInputHandler::on_folg_clicked() {
  const bool leaving = midi_keyboard_mode_ == "follow";
  set_keyboard_mode(leaving ? "passive" : "follow");
  log_debug(kComponent, leaving ? "Følg-modus deaktivert - passiv modus"
                                : "Følg-modus aktivert - følger MIDI-input");
}

void MidiInputHandler::set_keyboard_mode(const std::string& mode) {
  const std::string normalised = normalised_keyboard_mode(mode);
  // Choosing the current mode again neither rewrites beats nor saves.
  if (normalised == midi_keyboard_mode_) return;
  midi_keyboard_mode_ = normalised;
  on_keyboard_mode_changed();
}

void MidiInputHandler::restore_keyboard_mode(const std::string& mode) {
  // Bypasses on_keyboard_mode_changed, so restoring does not touch the beats either.
  midi_keyboard_mode_ = normalised_keyboard_mode(mode);
}

void MidiInputHandler::on_keyboard_mode_changed() {
  if (midi_keyboard_mode_ != "follow") {
    // Releases are ignored outside follow mode, so notes left in the list could stay held after
    // their keys were let go.
    active_follow_notes.clear();
    _has_real_midi_follow_notes = false;
    _last_follow_applied.clear();
  } else {
    try {
      apply_follow_sequence(true);
    } catch (const std::exception& e) {
      log_error(kComponent, std::string("Feil ved oppdatering av følgemodus: ") + e.what());
    }
  }
  // Has its own try block, so the mode is saved even when applying the sequence failed.
  try {
    host_.input_settings_changed();
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Feil ved lagring av MIDI-modus: ") + e.what());
  }
}

}  // namespace movra
