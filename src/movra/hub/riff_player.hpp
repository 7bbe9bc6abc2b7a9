#pragma once
// The riff recorder and player (`SimpleBassline`) and the riff queue's driving.
//
// Two halves with one writer each. The GUI thread owns the slots, the queue and every
// decision; it prepares each riff to play as an immutable plan (bars and settings) and
// publishes requests: a plan staged for the next downbeat or for the end of the playing riff, a
// stop of playback, an arming, a stop or a cancel of the recording. The transport thread
// (on_tick) reads those requests and writes only its own state: which plan plays, its bar
// position, the recorder's state and the take buffer. It never allocates, logs, writes a file
// or takes a lock: a finished take is moved into the ready buffer and the GUI thread stores the
// slot and writes the riff file (gui_poll).
//
// A plan is taken at a downbeat only when it was published kStageLead before the downbeat was
// handed over; one published later waits a bar, and the GUI logs that. Plans are shared and freed
// on the GUI thread once the transport no longer holds them.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "movra/engine/schedule.hpp"
#include "movra/model/riffs/riff_queue.hpp"
#include "movra/model/riffs/riff_record.hpp"
#include "movra/rt/keep_alive.hpp"
#include "movra/rt/rt_shared.hpp"
#include "movra/utils/observer_list.hpp"

namespace movra {

class BeatPattern;
class ClickSound;
class TransportEngine;
struct RtSnapshots;

class SimpleBassline {
 public:
  static constexpr int kSlots = RiffRecord::kSlots;
  // How long before a downbeat's hand-over a plan must be staged to be taken there (seconds).
  static constexpr double kStageLead = 0.05;

  // A riff ready to play: at least one bar. settings: applied at the switch (queue switches),
  // with the velocities and subdivisions the transport uses until the GUI has put them into the
  // pattern, and the schedule of their cycle (beat count, durations, subdivisions, tempo) that
  // the engine takes at the switching downbeat. clicks: with settings, the click sounds of its
  // beats, heard until the pattern has its beat count.
  struct Plan {
    int slot = -1;
    int queue_position = -1;  // the loop queue's entry it plays, when the queue gave it
    Riff bars;
    std::optional<RiffSettings> settings;
    CycleSchedule schedule;
    std::vector<std::shared_ptr<ClickSound>> clicks;
  };
  using PlanPtr = std::shared_ptr<const Plan>;

  // Where the bar display stands: the bar now playing (1-based) of the riff's bars.
  struct BarDisplay {
    int bar = 0;
    int bars = 0;
  };

  // All outlive the player. midi_input_count: notes from real controllers since the start.
  SimpleBassline(BeatPattern& pattern, const RtSnapshots& rt, TransportEngine& engine,
                 const std::atomic<int>& midi_input_count,
                 std::filesystem::path riff_file = default_riff_file());
  SimpleBassline(const SimpleBassline&) = delete;
  SimpleBassline& operator=(const SimpleBassline&) = delete;

  // --- GUI thread
  // The pad's one button: "invalid", "stopped", "staging", "playing" or "armed".
  std::string toggle_loop_pad(int slot);
  // "recording", "count_in", "armed", "playing", "muted" or "empty".
  std::string get_loop_pad_state(int slot) const;
  // During the count-in: beats left until the recording starts (4, 3, 2, 1); else 0.
  int get_count_in_beats_remaining() const;
  bool has_riff(int slot) const;
  // Armed to record num_bars (1..32) into target_slot once a controller note arrives.
  void arm_recording(int num_bars, std::optional<int> target_slot = std::nullopt);
  // The arming (or a recording) ends; bars recorded so far are dropped.
  void cancel_arming();
  // A running recording ends at the next tick; its complete bars are stored and play.
  void stop_recording() { stop_recording(true); }
  // The riff in recorded_bars plays from its first bar at the next downbeat.
  bool start_playback();
  // Playback ends at the next tick; the beats get back their notes from before the recording.
  void stop_playback();
  // Everything off, no riff loaded; the slots stay.
  void clear();
  // The current riff and the pattern's settings into slot (0..8).
  bool save_riff(int slot);
  // The slot's riff plays from its first bar at the next downbeat (its settings now).
  bool load_riff(int slot, bool from_queue = false);
  // A slot filled from outside (a preset); the record is already checked.
  bool set_slot(int slot, RiffRecord record);
  // A riff from outside (a preset) becomes the current one; it plays from its first bar at the
  // next downbeat when play is set or a riff plays now, and only with at least one bar (with
  // none, playback stops).
  void set_current_riff(Riff bars, bool play);
  // The pattern's settings as a stored riff keeps them (the first num_beats of each list).
  RiffSettings current_settings() const;
  // Empties the slot: a recording into it stops first, then its playback, then it is cleared.
  void delete_slot(int slot);

  // The queue's operations; each returns whether the transport should start now (the first
  // slot queued while stopped).
  void _queue_set_mode(const std::string& mode);
  bool _queue_add_slot(int slot, bool transport_running);
  void _queue_clear();
  // Before a start: the first queued slot becomes the riff, its settings put into the pattern
  // before the engine starts; a stop resets the queue.
  void on_transport_start();
  void on_transport_stop();
  // The tempo a start plays its first bar in when the queue is active: its first riff's.
  std::optional<double> queue_start_tempo() const;
  BarDisplay bar_display() const;
  // While recording: the bar being recorded, from 1.
  int current_recording_bar() const;
  // The slot the queue plays next: the one staged for the end of the playing riff (the queue
  // has already given it), else the queue's front.
  std::optional<int> next_queued_slot() const;
  // Stores a finished take, follows the transport's switches (the queue's next slot is staged
  // ahead), logs late switches, frees plans no longer used. Called by the hub's poll and wake.
  void gui_poll();
  // Whether the snapshots of the pattern's timing may be published and adopted now: false
  // between a switch that brings settings and gui_poll having put them into the pattern.
  bool pattern_caught_up() const;

  // GUI-side state, named as the pads and windows read it.
  std::array<std::optional<RiffRecord>, kSlots> riff_slots;
  Riff recorded_bars;
  int target_bars = 4;
  std::optional<int> active_riff_slot;
  bool is_playing = false;
  bool armed() const;
  bool is_recording() const;
  std::optional<std::vector<int>> original_midi_notes;
  QueueManager queue;
  const std::filesystem::path& current_file() const { return riff_file_; }
  // GUI thread: called after a riff's settings were put into the pattern (a load, a switch).
  ObserverList<> settings_restored_observers;
  // GUI thread, set by the owner: the click sounds of a cycle of that many beats, for a queued
  // riff's plan to carry.
  std::function<std::vector<std::shared_ptr<ClickSound>>(int num_beats)> click_sounds_for;

  // --- transport thread
  // Every tick, before its sound: heard_moment is when the tick is heard, beat_len the beat's
  // length in seconds. Returns the schedule the engine switched to at this downbeat (the riff's
  // own cycle, from this tick on), else null. noexcept: nothing here fails.
  const CycleSchedule* on_tick(int beat, int sub, double now, double heard_moment, double beat_len,
                               int num_beats) noexcept;
  // The note beat sounds now: the riff's while one plays, else fallback (the pattern's).
  int note_for(int beat, int fallback) const noexcept;
  // While a switched riff's settings are not yet in the pattern: its velocity and
  // subdivisions for beat; else the fallbacks.
  int velocity_for(int beat, int fallback) const noexcept;
  int subdivisions_for(int beat, int fallback) const noexcept;
  ClickSound* click_for(int beat, ClickSound* fallback) const noexcept;

 private:
  enum class RecState : int { idle, waiting, count_in, recording };
  // stop_silent: the take is kept but not played (its slot is being emptied).
  enum class RecCommand : int { arm, stop, stop_silent, cancel };
  struct Stage {
    PlanPtr plan;               // null: none staged
    std::uint64_t id = 0;       // new for every stage
    bool at_riff_end = false;   // the queue's next riff: at the end of the playing one
    std::uint64_t stop_id = 0;  // new for every stop of playback
    double published_at = 0.0;  // perf time
  };
  static constexpr int kMaxBarNotes = RiffRecord::kMaxBarNotes;
  static constexpr int kMaxBars = RiffRecord::kMaxBars;

  // GUI thread
  void publish_stage(PlanPtr plan, bool at_riff_end);
  void send_rec_command(RecCommand command);
  void stop_recording(bool play);
  std::shared_ptr<Plan> make_plan(int slot, bool with_settings) const;
  void restore_settings(const RiffSettings& settings);
  void harvest_take();
  void stage_next_from_queue();
  void restore_original_notes();
  RecState rec_state_seen() const;
  // Logs what the transport did with the recording since the last poll.
  void log_recorder_progress();

  // Transport thread (or the GUI thread while the engine is stopped)
  void apply_rec_command() noexcept;
  void apply_stop(const Stage& stage) noexcept;
  const CycleSchedule* downbeat(const Stage& live, double now) noexcept;
  void take_sample(int num_beats) noexcept;
  void finish_take(bool play = true) noexcept;
  int riff_length() const noexcept;

  BeatPattern& pattern_;
  const RtSnapshots& rt_;
  TransportEngine& engine_;
  const std::atomic<int>& midi_input_count_;
  std::filesystem::path riff_file_;

  // GUI → transport
  RtShared<Stage> stage_;
  std::atomic<std::uint64_t> rec_cmd_id_{0};
  std::atomic<int> rec_cmd_{0};
  std::atomic<int> rec_target_bars_{4};
  std::atomic<int> rec_input_count_{0};
  std::atomic<std::uint64_t> settings_applied_gen_{0};

  // GUI only
  std::uint64_t next_stage_id_ = 0;
  std::uint64_t next_stop_id_ = 0;
  std::optional<int> recording_target_slot_;
  std::uint64_t take_seen_ = 0;
  std::uint64_t switch_seen_ = 0;
  std::uint64_t late_seen_ = 0;
  std::uint64_t count_ins_seen_ = 0;
  std::uint64_t recordings_seen_ = 0;
  int recording_bar_logged_ = 0;
  KeepAlive<Plan> keep_alive_;
  PlanPtr staged_plan_;  // what the GUI last staged, until the transport takes it

  // Transport → GUI (written by the transport only)
  std::atomic<std::uint64_t> rec_cmd_seen_{0};
  std::atomic<int> rec_state_{0};
  std::atomic<int> count_in_beat_{0};
  std::atomic<std::uint64_t> take_ready_{0};
  std::atomic<int> take_bars_{0};
  std::atomic<std::uint64_t> switch_gen_{0};
  std::atomic<std::uint64_t> stage_done_{0};
  std::atomic<std::uint64_t> late_switches_{0};
  std::atomic<int> riff_position_{-1};  // bar position of the playing riff, -1 before its first
  std::atomic<bool> rt_playing_{false};
  // For the log: the count-ins and recordings started (their bar and beat, from 1) and the bar
  // being recorded (from 1).
  std::atomic<std::uint64_t> count_ins_{0};
  std::atomic<int> count_in_bar_{0};
  std::atomic<int> count_in_beat_from_{0};
  std::atomic<std::uint64_t> recordings_started_{0};
  std::atomic<int> recording_started_bar_{0};
  std::atomic<int> recording_bar_{0};

  // Transport only
  PlanPtr playing_;
  std::uint64_t ready_at_start_ = 0;  // stages up to this id were published before the start
  std::uint64_t stop_seen_ = 0;
  bool take_plays_ = false;  // the fresh take plays from the take buffer
  bool counting_started_ = false;
  bool settings_pending_ = false;  // the playing plan's settings are not in the pattern yet
  int current_bar_ = 0;            // recording: the bar being recorded, from 0
  int bar_fill_ = 0;               // recording: notes of the current bar so far
  int sample_beat_ = -1;           // recording: the beat whose note is taken next
  double sample_at_ = 0.0;         // recording: perf time from which it is taken
  int target_ = 4;
  int downbeats_ = 0;  // since the transport started: the bar under way, from 1
  std::array<int, kMaxBars> take_widths_{};
  std::array<int, kMaxBars * kMaxBarNotes> take_{};
};

}  // namespace movra
