/*
 * Turns MIDI ports on and off while keeping two things in step that may differ: the sets of chosen
 * names, owned elsewhere and held by reference, and the ports MidiHandler really has open. Single
 * changes run through toggle, which opens or closes the port, edits the set and ends in
 * after_change; a preset or a refresh works on the sets in bulk and reports once at the end. The
 * public operations clear failure_ before they touch a port, so the status text speaks of the
 * latest one.
 */
#include "movra/midi/midi_port_selection.hpp"

#include <algorithm>

#include "movra/midi/midi_input_handler.hpp"
#include "movra/midi/rtmidi_backend.hpp"
#include "movra/model/language.hpp"
#include "movra/utils/logger.hpp"

namespace movra {
namespace {

constexpr const char* kComponent = "MidiUiManager";

const char* direction_word(MidiDirection direction) {
  return direction == MidiDirection::Out ? "out" : "in";
}

}  // namespace

// Tries the exact name before the bare one: with "Synth 24:0" and "Synth 28:0" both listed, a
// chosen "Synth 28:0" finds itself and not the first of the pair. A chosen "Synth 20:0" has no
// exact match, so its bare form "Synth" picks "Synth 24:0", the first listed.
std::optional<std::string> match_port_name(const std::string& chosen,
                                           const std::vector<std::string>& listing) {
  if (std::ranges::find(listing, chosen) != listing.end()) return chosen;
  const std::string bare = without_alsa_address(chosen);
  const auto it = std::ranges::find_if(
      listing, [&bare](const std::string& listed) { return without_alsa_address(listed) == bare; });
  if (it == listing.end()) return std::nullopt;
  return *it;
}

MidiPortSelection::MidiPortSelection(MidiHandler& handler, MidiInputHandler& input,
                                     std::set<std::string>& chosen_out,
                                     std::set<std::string>& chosen_in, MidiPortHost& host)
    : handler_(handler),
      input_(input),
      chosen_out_(chosen_out),
      chosen_in_(chosen_in),
      host_(host) {}

// Takes out this process's own ports so that the program does not offer to connect to itself;
// lists.complete stays as the listing set it, for open_chosen_ports to read.
MidiPortLists MidiPortSelection::list_ports(bool force_refresh) const {
  MidiPortLists lists = safe_get_midi_ports(force_refresh);
  std::erase_if(lists.inputs, is_own_midi_port);
  std::erase_if(lists.outputs, is_own_midi_port);
  return lists;
}

std::set<std::string>& MidiPortSelection::chosen(MidiDirection direction) const {
  return direction == MidiDirection::Out ? chosen_out_ : chosen_in_;
}

std::set<std::string> MidiPortSelection::open_ports(MidiDirection direction) const {
  return direction == MidiDirection::Out ? handler_.open_out_port_names()
                                         : handler_.open_in_port_names();
}

bool MidiPortSelection::open_port(MidiDirection direction, const std::string& port_name) {
  std::string why;
  MidiHandler& handler = handler_;
  const bool opened = direction == MidiDirection::Out ? handler.open_midi_out_port(port_name, &why)
                                                      : handler.open_midi_in_port(port_name, &why);
  // A later success does not clear the message, so after several ports in one operation the last
  // failure still shows.
  if (!opened) failure_ = t("midi_open_failed", {{"port", port_name}, {"reason", why}});
  return opened;
}

void MidiPortSelection::close_port(MidiDirection direction, const std::string& port_name) {
  if (direction == MidiDirection::Out) {
    handler_.close_midi_out_port(port_name);
    return;
  }
  handler_.close_midi_in_port(port_name);
  input_.port_closed(port_name);
}

void MidiPortSelection::toggle_midi_out_port(const std::string& port_name) {
  failure_.reset();
  toggle(MidiDirection::Out, port_name);
}

void MidiPortSelection::toggle_midi_in_port(const std::string& port_name) {
  failure_.reset();
  toggle(MidiDirection::In, port_name);
}

// Leaves failure_ alone, since choose_ports calls this once per port and a failure of an early
// port must survive to the end of the loop.
void MidiPortSelection::toggle(MidiDirection direction, const std::string& port_name) {
  if (host_.ports_frozen()) return;
  const std::string word = direction_word(direction);
  try {
    std::set<std::string>& ports = chosen(direction);
    if (ports.contains(port_name)) {
      // port_name must not refer to an element of this set: the erase would destroy it before
      // close_port reads it.
      ports.erase(port_name);
      close_port(direction, port_name);
      log_debug(kComponent, "Disabled MIDI " + word + ": " + port_name);
    } else if (open_port(direction, port_name)) {
      ports.insert(port_name);
    }
  } catch (const std::exception& e) {
    log_error(kComponent, "Error toggling MIDI " + word + " " + port_name + ": " + e.what());
  }
  // Reached after a caught exception too, so the set as it now stands is saved and the status
  // shown.
  after_change(direction);
}

void MidiPortSelection::after_change(MidiDirection direction) {
  host_.ports_chosen_changed();
  update_status();
  if (direction == MidiDirection::In) input_.update_midi_input_state();
}

void MidiPortSelection::choose_ports(MidiDirection direction,
                                     const std::vector<std::string>& listing,
                                     const std::set<std::string>& wanted) {
  failure_.reset();
  for (const std::string& port_name : listing) {
    // Equal answers leave the port alone, so a port that stays wanted is not interrupted. Chosen
    // ports absent from listing are not visited.
    if (chosen(direction).contains(port_name) != wanted.contains(port_name)) {
      toggle(direction, port_name);
    }
  }
}

void MidiPortSelection::disconnect_all(MidiDirection direction) {
  failure_.reset();
  // A copy, because toggle erases from the set while this loop runs and the names must outlive
  // that erase.
  const std::set<std::string> ports = chosen(direction);
  for (const std::string& port_name : ports) toggle(direction, port_name);
}

void MidiPortSelection::replace_chosen(MidiDirection direction,
                                       const std::vector<std::string>& names) {
  if (host_.ports_frozen()) return;
  failure_.reset();
  for (const std::string& open : open_ports(direction)) close_port(direction, open);
  chosen(direction).clear();
  for (const std::string& name : names) {
    // Chosen before the attempt to open, unlike in toggle, so the name stays whatever open_port
    // returns.
    chosen(direction).insert(name);
    open_port(direction, name);
  }
  update_status();
}

void MidiPortSelection::open_chosen_ports(bool force_refresh) {
  if (host_.ports_frozen()) return;
  failure_.reset();
  const bool nothing_to_do =
      chosen(MidiDirection::Out).empty() && chosen(MidiDirection::In).empty() &&
      open_ports(MidiDirection::Out).empty() && open_ports(MidiDirection::In).empty();
  const MidiPortLists lists = nothing_to_do ? MidiPortLists{} : list_ports(force_refresh);
  for (const MidiDirection direction : {MidiDirection::Out, MidiDirection::In}) {
    const std::vector<std::string>& listing =
        direction == MidiDirection::Out ? lists.outputs : lists.inputs;
    // A port that left the listing is closed, so that it opens afresh when its device is back
    // (after a failed listing nothing is closed).
    if (lists.complete && !nothing_to_do) {
      for (const std::string& open : open_ports(direction)) {
        if (std::ranges::find(listing, open) == listing.end()) close_port(direction, open);
      }
    }
    std::set<std::string>& ports = chosen(direction);
    // Loops over a copy because a changed address replaces a name in ports below.
    for (const std::string& name : std::set<std::string>(ports)) {
      const std::optional<std::string> listed = match_port_name(name, listing);
      if (!listed) continue;
      if (open_ports(direction).contains(*listed)) {
        if (!force_refresh) continue;
        // A device that went and came back under its name is not connected to the port that
        // stayed open: the user's refresh opens it afresh.
        close_port(direction, *listed);
      }
      if (!open_port(direction, *listed)) {
        log_warning("Metronome", "Could not restore MIDI " +
                                     std::string(direction_word(direction)) + " " + name + ": " +
                                     failure_.value_or(""));
        continue;
      }
      // The device came back under another address: with "Synth 24:0" chosen and "Synth 28:0"
      // listed, the set now holds the latter, so a later toggle by the listed name finds it.
      if (*listed != name) {
        ports.erase(name);
        ports.insert(*listed);
      }
    }
  }
  host_.ports_chosen_changed();
  update_status();
  input_.update_midi_input_state();
}

void MidiPortSelection::_init_saved_midi_ports() {
  try {
    open_chosen_ports(false);
  } catch (const std::exception& e) {
    log_error("Metronome", std::string("Error initializing saved MIDI ports: ") + e.what());
  }
}

std::string MidiPortSelection::status_text() const {
  // Counts open ports, not chosen ones, so a chosen port whose device is away does not add to the
  // numbers.
  const std::size_t outs = open_ports(MidiDirection::Out).size();
  const std::size_t ins = open_ports(MidiDirection::In).size();
  std::string text = outs + ins == 0 ? t("midi_off")
                                     : "MIDI: " + std::to_string(outs) + " " + t("midi_out_short") +
                                           "/" + std::to_string(ins) + " " + t("midi_in_short");
  if (failure_) text += " · " + *failure_;
  return text;
}

// An exception from an observer is logged and goes no further, so it cannot cut short the port
// change that called this.
void MidiPortSelection::update_status() {
  try {
    status_observers.notify(status_text());
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Error updating MIDI status: ") + e.what());
  }
}

}  // namespace movra
