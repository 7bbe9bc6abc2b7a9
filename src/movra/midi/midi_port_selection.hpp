#pragma once
// The MIDI ports the user has chosen, kept open and remembered: turning one port on or off with
// its bookkeeping (chosen set, settings file, input state, status text), reopening chosen ports
// at start and on refresh, and the status text of the MIDI bar. A chosen port need not be open
// (its device may be away); it stays chosen until the user turns it off.
// Every operation runs on the GUI thread.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "movra/midi/midi_handler.hpp"
#include "movra/utils/observer_list.hpp"

namespace movra {

class MidiInputHandler;

enum class MidiDirection { In, Out };

// What the port selection needs of its owner.
class MidiPortHost {
 public:
  // From the start of shutdown on: no port is opened any more.
  virtual bool ports_frozen() const = 0;
  // After the chosen ports changed: save them.
  virtual void ports_chosen_changed() = 0;

 protected:
  ~MidiPortHost() = default;
};

class MidiPortSelection {
 public:
  // The chosen sets are the owner's (saved with its settings); every part outlives this.
  MidiPortSelection(MidiHandler& handler, MidiInputHandler& input,
                    std::set<std::string>& chosen_out, std::set<std::string>& chosen_in,
                    MidiPortHost& host);

  // The system's ports (cached for 2 s unless force_refresh), without this process's own.
  MidiPortLists list_ports(bool force_refresh = false) const;

  // Chosen: un-choose and close. Otherwise open it and choose it when it opened; when it does
  // not, it stays unchosen and the status text says why. Then save and show the status.
  void toggle_midi_out_port(const std::string& port_name);
  void toggle_midi_in_port(const std::string& port_name);
  // The ports of listing that are wanted become chosen and open, the others unchosen and
  // closed, one toggle per port whose state differs, in listing order.
  void choose_ports(MidiDirection direction, const std::vector<std::string>& listing,
                    const std::set<std::string>& wanted);
  // Every chosen port of the direction turned off.
  void disconnect_all(MidiDirection direction);
  // The ports of the direction become exactly names (a preset's): every open one is closed,
  // then each named one chosen and opened; one that does not open stays chosen. The settings
  // file keeps the user's own choice.
  void replace_chosen(MidiDirection direction, const std::vector<std::string>& names);
  // Start-up and refresh: closes open ports that are no longer listed (they stay chosen) and
  // opens every chosen port that is not open, by its exact name or else by the same name with
  // another ALSA client:port address (the chosen name then becomes the listed one); with
  // force_refresh (the user's Refresh) chosen ports already open are opened afresh. A port
  // that cannot be opened stays chosen. Saves and shows the status.
  void open_chosen_ports(bool force_refresh);
  // At start-up, once the window is idle: open_chosen_ports from the settings file.
  void _init_saved_midi_ports();

  // The ports the user has chosen in that direction (open or not).
  const std::set<std::string>& chosen_ports(MidiDirection direction) const {
    return chosen(direction);
  }

  // "MIDI: 2 ut/1 inn", or "MIDI: Av" with no open port; then the last failure, if any.
  std::string status_text() const;
  // Tells the observers the status text.
  void update_status();
  // Observers of the status text, called with it after every change.
  ObserverList<const std::string&> status_observers;

 private:
  // true when it opened; otherwise the failure is kept for the status text.
  bool open_port(MidiDirection direction, const std::string& port_name);
  void close_port(MidiDirection direction, const std::string& port_name);
  std::set<std::string>& chosen(MidiDirection direction) const;
  std::set<std::string> open_ports(MidiDirection direction) const;
  void toggle(MidiDirection direction, const std::string& port_name);
  void after_change(MidiDirection direction);

  MidiHandler& handler_;
  MidiInputHandler& input_;
  std::set<std::string>& chosen_out_;
  std::set<std::string>& chosen_in_;
  MidiPortHost& host_;
  std::optional<std::string> failure_;  // why the last port did not open
};

// The listed port that a chosen name stands for: the exact name, else the first listed name
// equal to it once a trailing ALSA address (" 24:0") is taken off both; nullopt when none.
std::optional<std::string> match_port_name(const std::string& chosen,
                                           const std::vector<std::string>& listing);

}  // namespace movra
