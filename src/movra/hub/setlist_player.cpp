/*
 * Brings the presets of a setlist into effect one after another. Pedal messages and direct calls
 * to step both end in go_to, which reads the preset file before it changes any state. With the
 * transport running, it stages the preset's first cycle and leaves the rest to a callback;
 * otherwise it applies the preset directly. A failure leaves its reason in last_error_, which the
 * next success clears.
 */
#include "movra/hub/setlist_player.hpp"

#include <exception>
#include <string_view>

#include "movra/hub/downbeat_switch.hpp"
#include "movra/hub/import_export_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "Setlist";
constexpr double kMissingCpm = 60.0;  // as an import without a tempo
constexpr int kPressed = 64;          // a control change this high is a pedal pressed

// The schedule of the preset's first cycle: its beats, shares, subdivisions and tempo.
ScheduleOverride first_cycle_of(const PresetData& d, int beats_now) {
  ScheduleOverride values;
  const int beats = d.beats.value_or(beats_now);
  values.num_beats = beats;
  values.bpm = d.cpm.value_or(kMissingCpm);
  // A share list shorter than the beat count is not used. If the count changes, the shares are
  // then even, so 5 beats get 20.0 each; if it stays, slider_values remains unset.
  if (d.percentages && d.percentages->size() >= static_cast<std::size_t>(beats)) {
    values.slider_values = d.percentages;
  } else if (beats != beats_now && beats > 0) {
    values.slider_values = std::vector<double>(static_cast<std::size_t>(beats), 100.0 / beats);
  }
  values.subdiv_values = d.subdivisions;
  return values;
}

}  // namespace

SetlistPlayer::SetlistPlayer(Metronome& metronome, ImportExportManager& presets)
    : metronome_(metronome), presets_(presets) {
  metronome_.midi_input_handler().control_change_observers.add(
      [this, alive = std::weak_ptr<int>(alive_)](int cc, int value) {
        // The alive test comes first because the later lines use members. Values below 64 are
        // dropped, so letting the pedal up does not step again.
        if (alive.expired() || value < kPressed) return;
        if (list.next_cc == cc) {
          step(1);
        } else if (list.previous_cc == cc) {
          step(-1);
        }
      });
}

bool SetlistPlayer::step(int delta) {
  // With nothing current (-1), any forward delta lands on entry 0, while -1 gives -2 and is
  // refused. Nothing wraps: in a list of 3, stepping 1 from index 2 fails.
  const int target = current_ < 0 && delta > 0 ? 0 : current_ + delta;
  if (target < 0 || target >= static_cast<int>(list.presets.size())) {
    last_error_ = "the end of the setlist";
    return false;
  }
  return go_to(target);
}

bool SetlistPlayer::go_to(int index) {
  if (index < 0 || index >= static_cast<int>(list.presets.size())) {
    last_error_ = "no such entry";
    return false;
  }
  // A copy, because the staged callback uses the path later, when list may hold another setlist.
  const std::filesystem::path file = list.presets[static_cast<std::size_t>(index)];
  PresetRead read = read_preset_file(file);
  if (!read.data) {
    last_error_ = read.error;
    log_error(kComponent, "Setlist entry not read: " + read.error);
    return false;
  }
  last_error_.clear();
  // Set when staged, not at the downbeat, so a second step before the downbeat counts on from this
  // entry.
  current_ = index;
  if (metronome_.transport_engine().is_running()) {
    CycleSchedule first = metronome_.transport_engine().prepare_forced_schedule(
        first_cycle_of(*read.data, metronome_.pattern().num_beats()));
    metronome_.downbeats().stage(std::move(first), DownbeatSwitch::kNextDownbeat,
                                 [this, index, file, read = std::move(read)]() mutable {
                                   presets_.apply_read(std::move(read), file);
                                   applied(index, file);
                                 });
    changed_observers.notify();
    return true;
  }
  presets_.apply_read(std::move(read), file);
  applied(index, file);
  return true;
}

void SetlistPlayer::applied(int index, const std::filesystem::path& file) {
  log_info(kComponent, "Entry " + std::to_string(index + 1) + " of \"" + list.name +
                           "\": " + file.filename().string());
  changed_observers.notify();
}

bool SetlistPlayer::load(const std::filesystem::path& file) {
  SetlistRead read = read_setlist_file(file);
  if (!read.list) {
    last_error_ = read.error;
    log_error(kComponent, "Setlist not read: " + read.error);
    return false;
  }
  // Replaced only after a successful read. No preset is applied here; the next forward step takes
  // entry 0.
  list = std::move(*read.list);
  current_ = -1;
  last_error_.clear();
  changed_observers.notify();
  return true;
}

bool SetlistPlayer::save(const std::filesystem::path& file) {
  // A list needs a name to be read back: an unnamed one takes its file's.
  if (list.name.empty()) {
    // The name taken here stays in list even if the write below fails.
    list.name = file.filename().string();
    if (list.name.ends_with(Setlist::kFileEnding)) {
      list.name.resize(list.name.size() - std::string_view(Setlist::kFileEnding).size());
    }
    list.name = list.name.substr(0, Setlist::kMaxNameBytes);
  }
  try {
    write_setlist_file(list, file);
    last_error_.clear();
    return true;
  } catch (const std::exception& e) {
    last_error_ = e.what();
    log_error(kComponent, "Setlist not written: " + file.string(), &e);
    return false;
  }
}

}  // namespace movra
