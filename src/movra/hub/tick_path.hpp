#pragma once
// The tick path: what the transport thread does with each tick, and the tick's visual half.
//
// On the transport thread (no allocation, no lock, no I/O): the pattern's snapshots and the
// transport flags in; the click placed on its sample, the MIDI note handed to the timed sender
// and the bar counted out, each at the tick's moment plus the heard delay; the visual half
// handed over through a fixed ring. On the GUI thread: every visual half run at its heard
// moment (the beat card lit, then the tick observers: circle, EKG, keyboard window).

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "movra/audio/audio_handler.hpp"
#include "movra/engine/transport_engine.hpp"
#include "movra/model/practice/silent_cycles.hpp"
#include "movra/picture/heard_cycle.hpp"
#include "movra/rt/rt_shared.hpp"
#include "movra/rt/spsc_ring.hpp"
#include "movra/rt/try_slot.hpp"

namespace movra {

class BeatPattern;
class DownbeatSwitch;
class Dispatcher;
class MetronomeView;
class MidiHandler;
class SimpleBassline;
struct RtSnapshots;

// A sound list may be freed once none of its sounds is still heard through it alone.
struct ClickSoundsRetire {
  bool operator()(const ClickSoundList& list) const;
};
using ClickSounds = RtShared<ClickSoundList, ClickSoundsRetire>;

// Sounding clicks fall silent and what was handed over and not yet heard stays unheard (the
// mute and the WAV switch). GUI thread.
void silence_clicks(ClickSounds& sounds, AudioHandler& audio);

// The switches a tick obeys, owned by the hub: a tick sounds only while `running` (the user's
// play) and `transport_running` (the engine's ticks count) are on; the mutes and the WAV switch
// silence parts of it.
struct TickFlags {
  std::atomic<bool> running{false};
  std::atomic<bool> transport_running{false};
  std::atomic<bool> global_muted{false};
  std::atomic<bool> audio_muted{false};
  std::atomic<bool> wav_enabled{true};
};

class TickPath {
 public:
  // Seconds the transport hands each tick over ahead of its moment: the click is placed on the
  // sample and the MIDI note leaves through the timed sender, so no path waits on this thread.
  static constexpr double kHandOverAhead = 0.030;

  // What the GUI thread shows of one tick, at the moment the tick is heard.
  struct VisualTick {
    int beat;
    int sub;
    double moment;       // perf time at which the tick is heard
    int note;            // the MIDI note that sounded for it
    CyclePhase phase{};  // count-in, played or silent cycle
    bool muted = false;  // left out: a silent cycle's tick, or a beat muted by chance
  };
  using TickObserver = std::function<void(const VisualTick&)>;

  // Every part outlives the path. view: the main window, null while there is none.
  TickPath(const RtSnapshots& rt, const ClickSounds& click_sounds, MidiHandler& midi,
           Dispatcher& dispatcher, const TickFlags& flags, const std::atomic<MetronomeView*>& view,
           const BeatPattern& pattern);
  TickPath(const TickPath&) = delete;
  TickPath& operator=(const TickPath&) = delete;

  // Any thread: seconds from a tick's moment until it is heard: the sound's output latency plus
  // the user's offset (never below 0). MIDI notes and the picture of a tick wait for it.
  double heard_delay() const { return heard_delay_.load(std::memory_order_relaxed); }
  // GUI thread: a new heard delay (the output latency or the user's offset changed).
  void set_heard_delay(double seconds);

  // Transport thread: the engine's tick callback.
  void _on_transport_tick(int beat_index, int sub_index, const TimingInfo& timing);
  // Transport thread: the click, the MIDI note, the bar count. target_perf: the tick's moment
  // in perf time (now when absent); the click and the MIDI note are heard at it plus
  // heard_delay().
  void _fire_tick_rt(int beat_index, int sub_index,
                     std::optional<double> target_perf = std::nullopt);

  // GUI thread, engine stopped: the riff player that each tick drives and whose notes sound
  // while a riff plays (null: none).
  void set_riff_player(SimpleBassline* player) { riffs_ = player; }
  // GUI thread, engine stopped: the switch whose changes each downbeat may take (null: none).
  void set_downbeat_switch(DownbeatSwitch* downbeats) { downbeats_ = downbeats; }

  // GUI thread, before a start: the counters from the top. first_cycle: the run's cycle the
  // start begins on (a synchronised start that skips announced downbeats begins later in its
  // run, its count-in shorter by as much); the count-in's length is taken for the run here.
  void reset_counters(long first_cycle = 0);
  // GUI thread, at a stop: visual halves not shown yet are not shown at all.
  void drop_visuals();
  // Not the transport thread: the cycle the transport handles now (its start, length and
  // ticks), read whole.
  CycleTiming current_cycle() const { return _cycle.read(); }
  // Any thread: the length of the cycle handled now; 0 before the first tick.
  double cycle_len() const { return _cycle_len.load(std::memory_order_relaxed); }

  // GUI thread: observer called for every visual half at its heard moment, after the card is
  // lit; returns its id for remove_tick_observer.
  int add_tick_observer(TickObserver observer);
  void remove_tick_observer(int id);
  // GUI thread: run every visual half queued by the transport thread whose moment has come,
  // and wake again for the next.
  void drain_visual_ticks();
  // GUI thread: the visual half, at the tick's heard moment.
  void _fire_tick_gui(const VisualTick& tick);

  // Counters written on the transport thread, reset on the GUI thread before a start.
  std::atomic<int> _current_beat_index{0};
  std::atomic<int> _current_subdiv_index{0};
  std::atomic<int> _current_bar_index{0};
  std::atomic<bool> _bar_cycle_started{false};
  // Timing of the tick being handled, copied on the transport thread.
  std::atomic<double> _t0{0.0};
  std::atomic<double> _cycle_len{0.0};
  std::atomic<int> _cycle_beats{0};  // 0 before the first tick: the pattern's count then
  // The cycle of the tick being handled, read whole by the GUI thread (the circle).
  TrySlot<CycleTiming> _cycle;

  // Shown on screen (GUI thread): the beat and subdivision heard last, when its beat began
  // and how long it lasts.
  int active_beat_index = 0;
  int active_sub_index = 0;
  std::optional<double> current_beat_start_time;
  double current_beat_duration = 1.0;

  // The practice rules and the count-in's sound (one entry; empty or null: the beat's own
  // sound), published by the GUI thread and read by the transport thread at each cycle.
  RtShared<PracticeRules> practice_rules;
  ClickSounds count_in_sound;

  // Visual halves posted by the transport thread, drained on the GUI thread.
  SpscRing<VisualTick, 1024> visual_ticks;

 private:
  MetronomeView* view() const { return view_.load(std::memory_order_acquire); }
  void _update_beat_duration(int beat_index);
  // Transport thread: the note beat sounds now (the playing riff's, else the pattern's).
  int sounding_note(int beat_index) const;
  // Transport thread: the cycle of the run a tick of the cycle starting at t0 belongs to, its
  // phase, and whether the beat that begins with this tick is muted by chance.
  void follow_practice(double t0, int sub_index);
  // Transport thread: the timing of the cycle under way, copied for the other threads.
  void copy_cycle(double t0, const CycleSchedule& cycle);

  const RtSnapshots& rt_;
  const ClickSounds& click_sounds_;
  MidiHandler& midi_;
  Dispatcher& dispatcher_;
  const TickFlags& flags_;
  const std::atomic<MetronomeView*>& view_;
  const BeatPattern& pattern_;
  SimpleBassline* riffs_ = nullptr;
  // The transport thread's own during a run (set by reset_counters before it).
  long run_cycle_ = -1;
  double run_cycle_t0_ = 0.0;
  bool run_cycle_seen_ = false;
  int run_count_in_ = 0;
  PracticeRules cycle_rules_;
  CyclePhase phase_;
  bool beat_muted_ = false;
  BeatDice dice_;
  DownbeatSwitch* downbeats_ = nullptr;
  std::atomic<double> heard_delay_{0.0};  // set on the GUI thread, read on every thread
  std::optional<int> active_beat_index_prev_;
  // GUI thread: visual halves taken off the ring, waiting for their moment.
  std::deque<VisualTick> waiting_visuals_;
  bool visual_wake_posted_ = false;
  std::map<int, TickObserver> tick_observers_;
  int next_observer_id_ = 0;
};

}  // namespace movra
