/*
 * Samples the note of each beat into a take, keeps riffs in slots with the pattern settings they
 * were saved under, and plays them bar by bar. The GUI thread sends a numbered record command or
 * publishes a numbered Stage; on_tick picks both up on the transport thread and raises counters
 * that gui_poll compares with the last ones it saw. A riff is switched on a downbeat, while its
 * settings reach the pattern at a later poll, so in between the velocity, subdivision and click
 * lookups answer from the plan. A finished take comes back through harvest_take.
 */
#include "movra/hub/riff_player.hpp"

#include <algorithm>

#include "movra/engine/transport_engine.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/model/rt_snapshots.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "Bassline";
// A beat's note is taken this far (a share of the beat) after the player heard the beat, so a
// note played a little late still counts for it.
constexpr double kSampleGrace = 0.25;

bool valid_slot(int slot) {
  return slot >= 0 && slot < RiffRecord::kSlots;
}

// "[1, 2, 3]"
std::string list_text(const std::vector<int>& list) {
  std::string text = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(list[i]);
  }
  return text + "]";
}

// a mod b for b > 0, never negative.
int floored_mod(int a, int b) {
  // The remainder keeps the sign of a in C++: -1 % 4 is -1, which becomes 3 here.
  const int r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

SimpleBassline::SimpleBassline(BeatPattern& pattern, const RtSnapshots& rt, TransportEngine& engine,
                               const std::atomic<int>& midi_input_count,
                               std::filesystem::path riff_file)
    : pattern_(pattern),
      rt_(rt),
      engine_(engine),
      midi_input_count_(midi_input_count),
      riff_file_(std::move(riff_file)) {
  // With an error code a directory that cannot be made is passed over here instead of throwing out
  // of the constructor.
  std::error_code ec;
  std::filesystem::create_directories(riff_file_.parent_path(), ec);
}

// ---------------------------------------------------------------- GUI thread: state

SimpleBassline::RecState SimpleBassline::rec_state_seen() const {
  // A command the transport has not taken yet counts as done: an arm reads as waiting, any other
  // command as idle. The GUI so sees the effect of its request at once, not after the next tick.
  if (rec_cmd_id_.load(std::memory_order_acquire) !=
      rec_cmd_seen_.load(std::memory_order_acquire)) {
    return static_cast<RecCommand>(rec_cmd_.load(std::memory_order_relaxed)) == RecCommand::arm
               ? RecState::waiting
               : RecState::idle;
  }
  return static_cast<RecState>(rec_state_.load(std::memory_order_acquire));
}

bool SimpleBassline::armed() const {
  const RecState s = rec_state_seen();
  return s == RecState::waiting || s == RecState::count_in;
}

bool SimpleBassline::is_recording() const {
  return rec_state_seen() == RecState::recording;
}

bool SimpleBassline::has_riff(int slot) const {
  return valid_slot(slot) && riff_slots[static_cast<std::size_t>(slot)].has_value();
}

// The recording states are asked before the playing one, so a pad that is the target of a
// recording shows that first. "muted" means a riff is kept here but is not the one playing.
std::string SimpleBassline::get_loop_pad_state(int slot) const {
  if (!valid_slot(slot)) return "empty";
  const bool target = recording_target_slot_ == slot;
  const RecState s = rec_state_seen();
  if (s == RecState::recording && target) return "recording";
  if (s == RecState::count_in && target) return "count_in";
  if (s == RecState::waiting && target) return "armed";
  if (is_playing && active_riff_slot == slot) return "playing";
  return has_riff(slot) ? "muted" : "empty";
}

int SimpleBassline::get_count_in_beats_remaining() const {
  if (rec_state_seen() != RecState::count_in) return 0;
  // Beat indexes start at 0: with 4 beats the downbeat leaves 4 and the second beat 4 - 1 = 3.
  const int beats = pattern_.num_beats() > 0 ? pattern_.num_beats() : 4;
  return beats - count_in_beat_.load(std::memory_order_relaxed);
}

SimpleBassline::BarDisplay SimpleBassline::bar_display() const {
  const int bars = static_cast<int>(recorded_bars.size());
  if (!is_playing || bars == 0) return {};
  // Positions count from 0, the display from 1: position 2 of 4 bars gives 3 of 4. The modulo
  // keeps the number in range while recorded_bars already holds a new riff and the transport still
  // counts in the old one.
  return {floored_mod(riff_position_.load(std::memory_order_relaxed), bars) + 1, bars};
}

int SimpleBassline::current_recording_bar() const {
  return recording_bar_.load(std::memory_order_relaxed);
}

std::optional<int> SimpleBassline::next_queued_slot() const {
  if (!queue.is_active()) return std::nullopt;
  // Plans with settings come from stage_next_from_queue(), which has already popped their slot, so
  // the plan is asked before the queue.
  if (staged_plan_ && staged_plan_->settings) return staged_plan_->slot;
  return queue.peek_next();
}

// ---------------------------------------------------------------- GUI thread: requests

void SimpleBassline::publish_stage(PlanPtr plan, bool at_riff_end) {
  const auto old = stage_.read();
  // The stop number is carried over unchanged: a stop that no tick has seen yet still gets
  // through, and a new plan is not taken for a stop. The time is what downbeat() measures
  // kStageLead from.
  Stage next{std::move(plan), ++next_stage_id_, at_riff_end, old->stop_id, perf_now()};
  // Kept before it is published, because the transport may take the plan and drop it again as soon
  // as the stage is out.
  keep_alive_.keep(next.plan);
  staged_plan_ = next.plan;
  stage_.publish(std::move(next));
}

void SimpleBassline::send_rec_command(RecCommand command) {
  // The command is stored before its number is raised with release, so a tick that sees the new
  // number also sees the command. There is room for one command: of two sent between ticks, the
  // later one counts.
  rec_cmd_.store(static_cast<int>(command), std::memory_order_relaxed);
  rec_cmd_id_.fetch_add(1, std::memory_order_release);
  // While the engine is stopped no tick takes the command: it is taken here.
  if (!engine_.is_running()) apply_rec_command();
}

void SimpleBassline::arm_recording(int num_bars, std::optional<int> target_slot) {
  harvest_take();  // the take buffer is free before a new recording may fill it
  target_bars = std::clamp(num_bars, 1, kMaxBars);
  recording_target_slot_ = target_slot;
  original_midi_notes.reset();  // taken again when this recording starts
  // These relaxed stores become visible to the transport through the release in
  // send_rec_command(), so the arm command has to be sent after them.
  rec_target_bars_.store(target_bars, std::memory_order_relaxed);
  // The input count at arming is the baseline: on_tick starts the count-in once the count has
  // risen above it, so notes played earlier do not trigger it.
  rec_input_count_.store(midi_input_count_.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
  log_debug(kComponent, "[Loop] Armed for " + std::to_string(num_bars) +
                            " bars - waiting for MIDI input (count at arm: " +
                            std::to_string(rec_input_count_.load()) + ")...");
  send_rec_command(RecCommand::arm);
}

// Sent during a recording, this goes to idle without finish_take(), so the take is dropped and
// never harvested.
void SimpleBassline::cancel_arming() {
  recording_target_slot_.reset();
  send_rec_command(RecCommand::cancel);
}

// Only a request: the bars reach recorded_bars through harvest_take(), after the command has been
// taken.
void SimpleBassline::stop_recording(bool play) {
  if (rec_state_seen() != RecState::recording) return;
  send_rec_command(play ? RecCommand::stop : RecCommand::stop_silent);
}

bool SimpleBassline::start_playback() {
  if (recorded_bars.empty()) return false;
  auto plan = std::make_shared<Plan>();
  // -1 marks bars that belong to no slot; gui_poll turns it back into an empty active_riff_slot.
  plan->slot = active_riff_slot.value_or(-1);
  // The plan gets its own copy, so later changes to recorded_bars do not touch what the transport
  // thread reads.
  plan->bars = recorded_bars;
  target_bars = static_cast<int>(recorded_bars.size());
  is_playing = true;
  publish_stage(std::move(plan), false);
  return true;
}

void SimpleBassline::stop_playback() {
  is_playing = false;
  // It is the new stop number that stops the riff, at the next tick and not at a downbeat. An
  // empty plan alone would leave it playing.
  stage_.publish(Stage{nullptr, ++next_stage_id_, false, ++next_stop_id_, perf_now()});
  staged_plan_.reset();
  restore_original_notes();
}

// Puts back the notes gui_poll kept when it first saw the recording run. The copy stays until the
// next arming, so a later stop writes the same notes again.
void SimpleBassline::restore_original_notes() {
  if (!original_midi_notes) return;
  for (std::size_t i = 0; i < original_midi_notes->size(); ++i) {
    pattern_.set_note(static_cast<int>(i), (*original_midi_notes)[i]);
  }
}

// The slots keep their riffs; only the recording, the playback and the current bars go.
void SimpleBassline::clear() {
  cancel_arming();
  stop_playback();
  recorded_bars.clear();
  active_riff_slot.reset();
}

RiffSettings SimpleBassline::current_settings() const {
  RiffSettings s;
  const int n = pattern_.num_beats();
  // Takes the entries of the beats in use: a list of 8 with 4 beats gives its first 4, and a list
  // shorter than n is taken whole.
  const auto first = [n](const auto& list) {
    return std::vector(list.begin(), list.begin() + std::min<std::ptrdiff_t>(n, std::ssize(list)));
  };
  s.num_beats = n;
  s.tempo = pattern_.cpm();
  s.master_volume = pattern_.master_volume();
  s.subdiv_volume = pattern_.subdivision_volume();
  std::vector<int> subdivisions;
  for (int i = 0; i < n; ++i) subdivisions.push_back(pattern_.subdivisions(i));
  s.subdivisions = subdivisions;
  s.percentages = first(pattern_.sliders());
  s.velocities = first(pattern_.midi_velocities());
  s.tones = first(pattern_.midi_notes());
  return s;
}

bool SimpleBassline::save_riff(int slot) {
  if (!valid_slot(slot) || recorded_bars.empty()) return false;
  RiffRecord record{recorded_bars, target_bars, current_settings()};
  // current_settings() fills the fields read below, so the optionals may be dereferenced. The log
  // lines must come before the record is moved into its slot, as they read it through this
  // reference.
  const RiffSettings& s = record.settings;
  log_debug(kComponent, "  " + std::to_string(recorded_bars.size()) + " bars, " +
                            std::to_string(*s.num_beats) +
                            " beats, tempo: " + nlohmann::json(*s.tempo).dump());
  log_debug(kComponent, "  subdivs: " + list_text(*s.subdivisions) + ", tones: " +
                            list_text(*s.tones) + ", velocities: " + list_text(*s.velocities));
  riff_slots[static_cast<std::size_t>(slot)] = std::move(record);
  return true;
}

// Like save_riff(), refuses a riff without bars, so a slot filled through either has something to
// play.
bool SimpleBassline::set_slot(int slot, RiffRecord record) {
  if (!valid_slot(slot) || record.bars.empty()) return false;
  riff_slots[static_cast<std::size_t>(slot)] = std::move(record);
  return true;
}

void SimpleBassline::set_current_riff(Riff bars, bool play) {
  recorded_bars = std::move(bars);
  target_bars = static_cast<int>(recorded_bars.size());
  // A playing riff is replaced even when play is false; playback stops only when the new riff is
  // empty.
  if (!recorded_bars.empty() && (play || is_playing)) {
    start_playback();
  } else if (is_playing) {
    stop_playback();
  }
}

std::shared_ptr<SimpleBassline::Plan> SimpleBassline::make_plan(int slot,
                                                                bool with_settings) const {
  // The slot is dereferenced unchecked: callers ask has_riff() first.
  const RiffRecord& record = *riff_slots[static_cast<std::size_t>(slot)];
  auto plan = std::make_shared<Plan>();
  plan->slot = slot;
  plan->bars = record.bars;
  if (with_settings) plan->settings = record.settings;
  return plan;
}

void SimpleBassline::restore_settings(const RiffSettings& s) {
  // The beat count goes first, since changing it gives the beats equal shares, which would
  // overwrite percentages set before it.
  if (s.num_beats && *s.num_beats != pattern_.num_beats()) pattern_.set_num_beats(*s.num_beats);
  // A stored tempo of 0.0 is passed over like a missing one.
  if (s.tempo && *s.tempo != 0.0) pattern_.set_cpm(*s.tempo);
  if (s.master_volume) pattern_.set_master_volume(*s.master_volume);
  if (s.subdiv_volume) pattern_.set_subdivision_volume(*s.subdiv_volume);
  const auto each = [](const auto& list, auto set) {
    if (!list) return;
    for (std::size_t i = 0; i < list->size(); ++i) set(static_cast<int>(i), (*list)[i]);
  };
  each(s.tones, [&](int i, int v) { pattern_.set_note(i, v); });
  each(s.velocities, [&](int i, int v) { pattern_.set_velocity(i, v); });
  each(s.subdivisions, [&](int i, int v) { pattern_.set_subdivisions(i, v); });
  each(s.percentages, [&](int i, double v) { pattern_.set_duration(i, v); });
  settings_restored_observers.notify();
}

bool SimpleBassline::load_riff(int slot, bool /*from_queue*/) {
  if (!has_riff(slot)) return false;
  if (is_recording()) stop_recording();
  // A take that is ready is collected first, because the harvest replaces recorded_bars and
  // active_riff_slot, both set from the slot below.
  harvest_take();
  const RiffRecord& record = *riff_slots[static_cast<std::size_t>(slot)];
  recorded_bars = record.bars;
  target_bars = static_cast<int>(record.bars.size());
  // The settings go into the pattern now; the poll publishes them and the engine adopts them.
  restore_settings(record.settings);
  active_riff_slot = slot;
  is_playing = true;
  publish_stage(make_plan(slot, false), false);
  return true;
}

// A filled pad stops its riff when that one plays, else loads it. An empty pad arms a recording
// into itself, or cancels one that is armed or counting in, whichever slot that was meant for.
std::string SimpleBassline::toggle_loop_pad(int slot) {
  if (!valid_slot(slot)) {
    log_warning(kComponent, "[LoopPad] Invalid slot: " + std::to_string(slot));
    return "invalid";
  }
  if (has_riff(slot)) {
    if (is_playing && active_riff_slot == slot) {
      stop_playback();
      return "stopped";
    }
    // Read before load_riff() sets is_playing: "staging" tells the caller that another riff was
    // playing and goes on until the switch.
    const bool was_playing = is_playing;
    if (!load_riff(slot)) {
      log_warning(kComponent, "[LoopPad] Failed to load slot " + std::to_string(slot + 1));
      return "stopped";
    }
    return was_playing ? "staging" : "playing";
  }
  const RecState s = rec_state_seen();
  if (s == RecState::waiting || s == RecState::count_in) {
    cancel_arming();
    return "stopped";
  }
  arm_recording(target_bars, slot);
  return "armed";
}

void SimpleBassline::delete_slot(int slot) {
  if (!valid_slot(slot)) return;
  if (recording_target_slot_ == slot) {
    // The take is stopped (and written to the riff file) but neither kept in a slot nor played.
    const bool recording = is_recording();
    // Cleared before the stop is sent, so the harvest finds no slot to save the take in.
    recording_target_slot_.reset();
    if (recording) {
      stop_recording(false);
    } else {
      cancel_arming();
    }
  }
  if (active_riff_slot == slot) {
    if (is_playing) stop_playback();
    active_riff_slot.reset();
  }
  // Plans hold copies of the bars, so emptying the slot takes nothing from a riff the transport
  // still reads.
  riff_slots[static_cast<std::size_t>(slot)].reset();
}

// ---------------------------------------------------------------- GUI thread: the queue

void SimpleBassline::_queue_set_mode(const std::string& mode) {
  queue.set_mode(mode);
  if (!queue.is_active() && staged_plan_ && is_playing) {
    // The queue's next riff is not taken any more: the playing one goes on looping.
    publish_stage(nullptr, false);
  }
}

// True means that the transport is stopped and the queue has something to play, so the caller may
// start it. With the transport running, the next queued riff is staged here if one is playing and
// none is staged yet.
bool SimpleBassline::_queue_add_slot(int slot, bool transport_running) {
  if (!has_riff(slot)) return false;
  queue.add_slot(slot);
  if (!queue.is_active() || queue.get_active_queue().empty()) return false;
  if (transport_running) {
    if (is_playing && !staged_plan_) stage_next_from_queue();
    return false;
  }
  return true;  // the start takes the first queued slot
}

void SimpleBassline::_queue_clear() {
  queue.clear();
}

void SimpleBassline::stage_next_from_queue() {
  if (!queue.is_active()) return;
  const std::optional<int> next = queue.pop_next();
  // Checked again after the pop, as delete_slot() may have emptied a slot that is still in the
  // queue.
  if (!next || !has_riff(*next)) return;
  // The settings are prepared now, the schedule of their cycle too, so the switch only swaps
  // pointers and the riff's first bar already has its own beats, durations and tempo.
  const auto plan = make_plan(*next, true);
  // The queue position travels with the plan, so gui_poll marks it as playing only once the switch
  // has happened.
  plan->queue_position = queue.popped_position();
  const RiffSettings& s = *plan->settings;
  if (click_sounds_for && s.num_beats) plan->clicks = click_sounds_for(*s.num_beats);
  ScheduleOverride values;
  values.num_beats = s.num_beats;
  values.slider_values = s.percentages;
  // For a riff without stored percentages whose beat count differs from the pattern's: 5 beats get
  // 100.0 / 5 = 20.0 each. The test above 0 guards the division.
  if (!s.percentages && s.num_beats && *s.num_beats != pattern_.num_beats() && *s.num_beats > 0) {
    // The switch gives a new beat count equal shares; so does the first bar.
    values.slider_values =
        std::vector<double>(static_cast<std::size_t>(*s.num_beats), 100.0 / *s.num_beats);
  }
  values.subdiv_values = s.subdivisions;
  values.bpm = s.tempo;
  plan->schedule = engine_.prepare_forced_schedule(values);
  // Staged for the end of the riff, so the playing one finishes its last bar before the switch.
  publish_stage(plan, true);
}

void SimpleBassline::on_transport_start() {
  harvest_take();
  // Engine stopped: the transport's own state may be set here.
  if (static_cast<RecState>(rec_state_.load()) == RecState::recording) {
    bar_fill_ = 0;  // the partial bar a stop left is dropped
    sample_beat_ = -1;
  }
  // -1 means that no bar has begun; the first downbeat turns it into 0.
  riff_position_.store(-1, std::memory_order_relaxed);
  downbeats_ = 0;
  if (queue.is_active()) {
    queue.reset_to_start();
    if (const std::optional<int> first = queue.pop_next(); first && has_riff(*first)) {
      // Its settings are in the pattern before the engine starts: its first bar plays in them.
      load_riff(*first, true);
      queue.set_playing_position(queue.popped_position());
    }
  }
  // Stages up to this number need no kStageLead, so a riff loaded just before the start plays from
  // the first downbeat. It must be read after load_riff(), which publishes a stage of its own.
  ready_at_start_ = stage_.read()->id;
}

std::optional<double> SimpleBassline::queue_start_tempo() const {
  if (!queue.is_active()) return std::nullopt;
  // Works on a copy, so asking does not move the real queue. The steps are those of
  // on_transport_start(), which makes the answer the tempo of the riff a start would load.
  QueueManager from_top = queue;
  from_top.reset_to_start();
  const std::optional<int> first = from_top.pop_next();
  if (!first || !has_riff(*first)) return std::nullopt;
  return riff_slots[static_cast<std::size_t>(*first)]->settings.tempo;
}

void SimpleBassline::on_transport_stop() {
  if (queue.is_active()) queue.reset_to_start();
  // A queue's next riff staged ahead is not taken after a restart.
  if (staged_plan_ && queue.is_active()) publish_stage(nullptr, false);
}

// ---------------------------------------------------------------- GUI thread: the poll

bool SimpleBassline::pattern_caught_up() const {
  // The transport raises switch_gen_ at each switch and gui_poll stores the number it has dealt
  // with; when both are equal, the pattern has the settings of the latest switch.
  return settings_applied_gen_.load(std::memory_order_relaxed) ==
         switch_gen_.load(std::memory_order_acquire);
}

void SimpleBassline::harvest_take() {
  // Does nothing unless a take has ended since the last call, so arming, loading, starting and
  // polling can all call it.
  const std::uint64_t ready = take_ready_.load(std::memory_order_acquire);
  if (ready == take_seen_) return;
  take_seen_ = ready;
  recorded_bars.clear();
  const int bars = take_bars_.load(std::memory_order_relaxed);
  for (int b = 0; b < bars; ++b) {
    // Each bar has kMaxBarNotes places in take_, so bar 2 begins at 2 * kMaxBarNotes; only the
    // first take_widths_ entries of it are notes.
    const auto* first = take_.data() + static_cast<std::ptrdiff_t>(b) * kMaxBarNotes;
    recorded_bars.emplace_back(first, first + take_widths_[static_cast<std::size_t>(b)]);
  }
  save_riff_file(riff_file_, target_bars, recorded_bars);
  active_riff_slot.reset();
  if (recording_target_slot_ && !recorded_bars.empty() && save_riff(*recording_target_slot_)) {
    active_riff_slot = recording_target_slot_;
  }
  recording_target_slot_.reset();
  // Read back from the transport, which knows whether the take went on playing or was ended by
  // stop_silent.
  is_playing = !recorded_bars.empty() && rt_playing_.load(std::memory_order_acquire);
}

void SimpleBassline::log_recorder_progress() {
  // The transport thread only stores numbers and raises counters; the texts are built and logged
  // here.
  if (const std::uint64_t n = count_ins_.load(std::memory_order_acquire); n != count_ins_seen_) {
    count_ins_seen_ = n;
    log_debug(kComponent, "[Loop] MIDI input detected on bar " +
                              std::to_string(count_in_bar_.load(std::memory_order_relaxed)) +
                              ", beat " +
                              std::to_string(count_in_beat_from_.load(std::memory_order_relaxed)));
    log_debug(kComponent, "[Loop] Count-in started - recording will begin on next bar boundary");
  }
  const std::uint64_t started = recordings_started_.load(std::memory_order_acquire);
  if (started != recordings_seen_) {
    recordings_seen_ = started;
    recording_bar_logged_ = 0;
    log_debug(kComponent,
              "[Loop] Bar boundary reached (bar " +
                  std::to_string(recording_started_bar_.load(std::memory_order_relaxed)) +
                  ") - starting recording!");
    log_info(kComponent, "[Loop] === STARTING RECORDING ===");
  }
  // Every bar begun since the last poll, up to the last one the take aims for.
  const int bar = std::min(recording_bar_.load(std::memory_order_relaxed), target_bars);
  // If the last poll logged bar 1 and this one finds bar 3, bars 2 and 3 are both written. Before
  // the first recording nothing is.
  for (; recordings_seen_ != 0 && recording_bar_logged_ < bar; ++recording_bar_logged_) {
    log_debug(kComponent, "[Loop] Recording bar " + std::to_string(recording_bar_logged_ + 1) +
                              " of " + std::to_string(target_bars));
  }
}

void SimpleBassline::gui_poll() {
  log_recorder_progress();
  // The first poll that sees the recording run keeps the pattern's notes; arm_recording() emptied
  // the copy, so each recording takes its own.
  if (rec_state_.load(std::memory_order_acquire) == static_cast<int>(RecState::recording) &&
      !original_midi_notes) {
    original_midi_notes = pattern_.midi_notes();
  }
  harvest_take();
  const std::uint64_t switched = switch_gen_.load(std::memory_order_acquire);
  if (switched != switch_seen_) {
    switch_seen_ = switched;
    // The switch may have taken an older stage than the one published last. Only when the ids
    // agree was staged_plan_ the plan taken; otherwise it stays staged.
    if (staged_plan_ && stage_done_.load(std::memory_order_acquire) == stage_.read()->id) {
      const PlanPtr taken = staged_plan_;
      staged_plan_.reset();
      if (taken->settings) restore_settings(*taken->settings);
      recorded_bars = taken->bars;
      target_bars = static_cast<int>(taken->bars.size());
      active_riff_slot = taken->slot >= 0 ? std::optional(taken->slot) : std::nullopt;
      if (taken->queue_position >= 0) queue.set_playing_position(taken->queue_position);
    }
    // Stored after restore_settings(): from then on on_tick ends settings_pending_ and the lookups
    // return to the pattern's values. The number read at the top is stored, so a switch made
    // meanwhile still counts as open.
    settings_applied_gen_.store(switched, std::memory_order_relaxed);
    if (is_playing && !staged_plan_) stage_next_from_queue();
  }
  const std::uint64_t late = late_switches_.load(std::memory_order_relaxed);
  if (late != late_seen_) {
    late_seen_ = late;
    log_info(kComponent, "[Loop] Riff staged too close to the downbeat: the switch waits a bar");
  }
  // Plans that neither the stage, the transport nor a copy hold any more.
  keep_alive_.collect();
  stage_.collect();
}

// ---------------------------------------------------------------- transport thread

void SimpleBassline::apply_rec_command() noexcept {
  const std::uint64_t id = rec_cmd_id_.load(std::memory_order_acquire);
  if (id == rec_cmd_seen_.load(std::memory_order_relaxed)) return;
  const auto command = static_cast<RecCommand>(rec_cmd_.load(std::memory_order_relaxed));
  const auto state = static_cast<RecState>(rec_state_.load(std::memory_order_relaxed));
  if (command == RecCommand::arm) {
    target_ = rec_target_bars_.load(std::memory_order_relaxed);
    counting_started_ = false;
    rec_state_.store(static_cast<int>(RecState::waiting), std::memory_order_release);
  } else if (command != RecCommand::cancel && state == RecState::recording) {
    finish_take(command == RecCommand::stop);
  } else {
    // Reached by a cancel in any state, and by a stop that arrives when the recording has already
    // ended.
    rec_state_.store(static_cast<int>(RecState::idle), std::memory_order_release);
  }
  // Marked as taken last: until then rec_state_seen() answers from the command, afterwards from
  // rec_state_, which is set by now.
  rec_cmd_seen_.store(id, std::memory_order_release);
}

void SimpleBassline::finish_take(bool play) noexcept {
  // Only whole bars count: a partial bar is dropped.
  take_bars_.store(current_bar_, std::memory_order_relaxed);
  rec_state_.store(static_cast<int>(RecState::idle), std::memory_order_release);
  sample_beat_ = -1;
  // The take plays straight from the transport's own buffer, without a plan, so it need not wait
  // for the GUI to harvest it.
  if (play && current_bar_ > 0) {
    playing_.reset();
    settings_pending_ = false;
    take_plays_ = true;
    riff_position_.store(-1, std::memory_order_relaxed);
    rt_playing_.store(true, std::memory_order_release);
  }
  // Raised last, with release: once harvest_take() sees the new number, the bar count, the widths,
  // the notes and rt_playing_ are all in place.
  take_ready_.fetch_add(1, std::memory_order_release);
}

int SimpleBassline::riff_length() const noexcept {
  if (take_plays_) return take_bars_.load(std::memory_order_relaxed);
  return playing_ ? static_cast<int>(playing_->bars.size()) : 0;
}

// Goes by the stop number and not by the empty plan, because withdrawing the queue's riff also
// publishes an empty plan, under the old number, and must let the playing riff go on.
void SimpleBassline::apply_stop(const Stage& stage) noexcept {
  if (stage.stop_id == stop_seen_) return;
  stop_seen_ = stage.stop_id;
  playing_.reset();  // never the last holder: the GUI keeps every plan until unused
  take_plays_ = false;
  settings_pending_ = false;
  rt_playing_.store(false, std::memory_order_release);
}

void SimpleBassline::take_sample(int num_beats) noexcept {
  const auto notes = rt_._note_snapshot.read();
  const int note = value_or(*notes, sample_beat_, BeatPattern::kDefaultNote);
  const int width = std::clamp(num_beats, 1, kMaxBarNotes);
  if (sample_beat_ < width && current_bar_ < kMaxBars) {
    take_[static_cast<std::size_t>(current_bar_ * kMaxBarNotes + sample_beat_)] = note;
    bar_fill_ = sample_beat_ + 1;
  }
  // The comparison is >= because the beat count may have shrunk before the last note is taken:
  // going from 4 beats to 3, index 3 is not stored but still ends the bar, which keeps its 3
  // notes.
  const bool bar_done = sample_beat_ >= width - 1;
  sample_beat_ = -1;
  if (!bar_done) return;
  take_widths_[static_cast<std::size_t>(current_bar_)] = bar_fill_;
  ++current_bar_;
  bar_fill_ = 0;
  if (current_bar_ >= target_) {
    finish_take();
  } else {
    // current_bar_ counts finished bars, the display the one in progress: after the first bar they
    // are 1 and 2.
    recording_bar_.store(current_bar_ + 1, std::memory_order_relaxed);
  }
}

const CycleSchedule* SimpleBassline::downbeat(const Stage& live, double now) noexcept {
  auto state = static_cast<RecState>(rec_state_.load(std::memory_order_relaxed));
  // counting_started_ is false on the downbeat where the count-in itself began; the line after
  // this block sets it, so the recording starts one bar later.
  if (state == RecState::count_in && counting_started_) {
    // The recording starts on this downbeat; playback stops for it.
    playing_.reset();
    settings_pending_ = false;
    take_plays_ = false;
    rt_playing_.store(false, std::memory_order_release);
    current_bar_ = 0;
    bar_fill_ = 0;
    state = RecState::recording;
    rec_state_.store(static_cast<int>(state), std::memory_order_release);
    recording_started_bar_.store(downbeats_, std::memory_order_relaxed);
    recording_bar_.store(1, std::memory_order_relaxed);
    recordings_started_.fetch_add(1, std::memory_order_release);
  }
  counting_started_ = state == RecState::count_in;

  const int length = riff_length();
  // With nothing playing, any downbeat counts as an end. Of 4 bars, position 3 gives (3 + 1) mod 4
  // = 0, an end, while position 2 gives 3 and a riff staged for the end waits.
  const bool riff_ends =
      length == 0 || floored_mod(riff_position_.load(std::memory_order_relaxed) + 1, length) == 0;
  // A stage stays published after it is taken, so its id is compared with the last one taken.
  const bool pending = live.plan && live.id != stage_done_.load(std::memory_order_relaxed);
  const CycleSchedule* adopted = nullptr;
  if (pending && (!live.at_riff_end || riff_ends)) {
    // A stage published less than kStageLead before this downbeat is left pending and counted as
    // late, unless it was there before the transport started.
    if (live.id <= ready_at_start_ || live.published_at + kStageLead <= now) {
      playing_ = live.plan;
      take_plays_ = false;
      // The step at the end of this method turns -1 into 0, so the riff's first bar sounds on this
      // very downbeat.
      riff_position_.store(-1, std::memory_order_relaxed);
      rt_playing_.store(true, std::memory_order_release);
      settings_pending_ = playing_->settings.has_value();
      // If the engine does not take the prepared schedule, adopted stays null and the caller keeps
      // its own. The pointer refers into the plan, which playing_ holds.
      if (settings_pending_ && engine_.force_rebuild_schedule_now(playing_->schedule)) {
        adopted = &playing_->schedule;
      }
      // Stored before switch_gen_ is raised: gui_poll reads the counter first and must then find
      // the id that was taken.
      stage_done_.store(live.id, std::memory_order_release);
      switch_gen_.fetch_add(1, std::memory_order_release);
    } else {
      late_switches_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  const int playing_length = riff_length();
  // During a count-in the position stands still. Otherwise it moves one bar per downbeat and
  // wraps: 0, 1, 2, 3, 0 for 4 bars.
  if (playing_length > 0 && state != RecState::count_in) {
    const int position = riff_position_.load(std::memory_order_relaxed);
    riff_position_.store(position < 0 ? 0 : floored_mod(position + 1, playing_length),
                         std::memory_order_relaxed);
  }
  return adopted;
}

// The order matters: commands and stops first, then the note of the beat before, then the
// downbeat, and last the sample time for this beat. Returns the schedule adopted on this downbeat,
// or null when there is none.
const CycleSchedule* SimpleBassline::on_tick(int beat, int sub, double now, double heard_moment,
                                             double beat_len, int num_beats) noexcept {
  if (beat == 0 && sub == 0) ++downbeats_;
  apply_rec_command();
  const auto stage = stage_.read();
  // Before downbeat(), so that a stop and a riff started right after it, both seen in one tick,
  // drop the old riff and then take the new one.
  apply_stop(*stage);
  if (settings_pending_ && pattern_caught_up()) settings_pending_ = false;

  auto state = static_cast<RecState>(rec_state_.load(std::memory_order_relaxed));
  if (state == RecState::waiting && midi_input_count_.load(std::memory_order_relaxed) >
                                        rec_input_count_.load(std::memory_order_relaxed)) {
    state = RecState::count_in;
    rec_state_.store(static_cast<int>(state), std::memory_order_release);
    // Input on a later beat counts in through the rest of this bar. Input on the downbeat itself
    // gets a whole bar, so this downbeat must not start the recording.
    counting_started_ = !(beat == 0 && sub == 0);
    count_in_bar_.store(downbeats_, std::memory_order_relaxed);
    count_in_beat_from_.store(beat + 1, std::memory_order_relaxed);
    count_ins_.fetch_add(1, std::memory_order_release);
  }
  if (state == RecState::count_in) count_in_beat_.store(beat, std::memory_order_relaxed);
  // The note of the beat before, taken once the player has heard it (or at the next beat).
  if (state == RecState::recording && sample_beat_ >= 0 && (now >= sample_at_ || sub == 0)) {
    // Before downbeat(): when the last note is taken on the next downbeat, the take can end here
    // and, if it is to play, begin on that same tick.
    take_sample(num_beats);
  }
  const CycleSchedule* adopted = beat == 0 && sub == 0 ? downbeat(*stage, now) : nullptr;
  // The beat length passed in belongs to the schedule just replaced; a cycle_len of 2.0 with 4
  // beats gives 0.5.
  if (adopted != nullptr) beat_len = adopted->cycle_len / adopted->num_beats;
  if (static_cast<RecState>(rec_state_.load(std::memory_order_relaxed)) == RecState::recording &&
      sub == 0) {
    sample_beat_ = beat;
    // A beat heard at 10.0 with a length of 0.5 is sampled from 10.0 + 0.25 * 0.5 = 10.125 on.
    sample_at_ = heard_moment + kSampleGrace * beat_len;
  }
  return adopted;
}

// The bar comes from the riff position, either out of the take buffer or out of the plan; the
// fallback is used while no bar has begun or nothing plays.
int SimpleBassline::note_for(int beat, int fallback) const noexcept {
  const int position = riff_position_.load(std::memory_order_relaxed);
  if (position < 0) return fallback;
  if (take_plays_) {
    const int bars = take_bars_.load(std::memory_order_relaxed);
    if (bars == 0) return fallback;
    const int bar = floored_mod(position, bars);
    const int width = take_widths_[static_cast<std::size_t>(bar)];
    if (width == 0) return BeatPattern::kDefaultNote;
    // Beats past the end of the bar repeat its last note: with 3 notes, beat 3 reads index 2.
    const int i = std::clamp(beat, 0, width - 1);
    return take_[static_cast<std::size_t>(bar * kMaxBarNotes + i)];
  }
  if (!playing_ || playing_->bars.empty()) return fallback;
  const auto bars = static_cast<int>(playing_->bars.size());
  return riff_bar_note(playing_->bars[static_cast<std::size_t>(floored_mod(position, bars))], beat);
}

// Answers from the plan only between the switch and the poll that puts its settings in the
// pattern. settings_pending_ is set only for a plan that has settings, so they can be dereferenced
// here.
int SimpleBassline::velocity_for(int beat, int fallback) const noexcept {
  if (!settings_pending_ || !playing_ || !playing_->settings->velocities) return fallback;
  return value_or(*playing_->settings->velocities, beat, fallback);
}

int SimpleBassline::subdivisions_for(int beat, int fallback) const noexcept {
  if (!settings_pending_ || !playing_ || !playing_->settings->subdivisions) return fallback;
  return value_or(*playing_->settings->subdivisions, beat, fallback);
}

// The plan keeps owning the sound; the caller gets a bare pointer. A beat outside the plan's list,
// or one without a sound of its own, gets the fallback.
ClickSound* SimpleBassline::click_for(int beat, ClickSound* fallback) const noexcept {
  if (!settings_pending_ || !playing_ || beat < 0 ||
      static_cast<std::size_t>(beat) >= playing_->clicks.size()) {
    return fallback;
  }
  ClickSound* own = playing_->clicks[static_cast<std::size_t>(beat)].get();
  return own != nullptr ? own : fallback;
}

}  // namespace movra
