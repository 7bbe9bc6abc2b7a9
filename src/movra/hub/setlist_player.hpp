#pragma once
// A setlist being played: its presets stepped through in order. While the transport plays, the
// next preset's set-up takes effect at the next downbeat (its cycle's schedule made now, taken
// there by the downbeat switch, then the whole preset applied); while stopped, at once. GUI
// thread.

#include <filesystem>
#include <memory>
#include <string>

#include "movra/model/presets/setlist_file.hpp"
#include "movra/utils/observer_list.hpp"

namespace movra {

class ImportExportManager;
class Metronome;

class SetlistPlayer {
 public:
  // Both outlive the player.
  // A control change of the list's next_cc or previous_cc at 64 or more (a pedal pressed)
  // steps as the keys do.
  SetlistPlayer(Metronome& metronome, ImportExportManager& presets);
  SetlistPlayer(const SetlistPlayer&) = delete;
  SetlistPlayer& operator=(const SetlistPlayer&) = delete;

  Setlist list;
  // The entry in effect or on its way (-1: none yet).
  int current() const { return current_; }
  // Steps by delta entries within the list. False, with the reason in last_error(), at an end
  // or when the preset cannot be read (the entry in effect stays).
  bool step(int delta);
  bool go_to(int index);
  // The list from file: false with the reason in last_error(); the list in hand stays then.
  bool load(const std::filesystem::path& file);
  // The list to file (temporary file renamed over it; a list without a name takes the file's):
  // false with the reason in last_error().
  bool save(const std::filesystem::path& file);
  const std::string& last_error() const { return last_error_; }
  // After the current entry changed or its preset was applied (the window relabels).
  ObserverList<> changed_observers;

 private:
  void applied(int index, const std::filesystem::path& file);

  Metronome& metronome_;
  ImportExportManager& presets_;
  int current_ = -1;
  // The control change observer outlives the player (the hub may go first): it acts only
  // while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::string last_error_;
};

}  // namespace movra
