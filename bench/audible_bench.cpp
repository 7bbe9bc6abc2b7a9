// Audible-timing benchmark: plays irregular patterns through the whole tick path and SDL's
// pulseaudio driver into a private PulseAudio null sink, records the sink's monitor in this
// process with every sample placed on the perf clock, finds every click and compares:
//   - the heard spacing of every pair of consecutive clicks, the first after play included,
//     with the spacing of their ticks, in the device's own samples (the device clock's rate
//     against perf time is pooled over the run and printed); intervals across a device
//     underrun (from the daemon's own log) are also reported apart;
//   - when each click is heard against its tick's moment (the output latency as it really is)
//     beside the latency the program assumes, and when each MIDI note reaches a JACK receiver
//     (dummy back end, 32-frame periods at 48 kHz unless --jack-period says otherwise; the
//     moment of the frame it arrives on) on the same clock: the flam a drummer hears;
//   - the level of the first click against the others.
// Scenarios run in this process on the program's Metronome, quiet or with one busy thread per
// core; four more start the program itself (its main window under the X display in DISPLAY)
// and press its play button with xdotool, 3 s after its start or 0.1 s after its window
// appears; for these the first interval and the first click's place against the later clicks
// are printed apart, with the program's own records of device stalls and buffer steps.
//
// Usage: audible_bench [seconds per run, default 60] [--mode plain|scheduled|both]
//                      [--device-latency-ms N] [--scenario K] [--springar-wav PATH]
//                      [--dump PATH] [--program PATH] [--play-at X,Y]
//                      [--jack-period FRAMES]
//
// Modes: "scheduled" is the program's click path; "plain" starts the beat's sound with
// Mix_PlayChannel at the tick (the tick handed over at its moment), for comparison.
// --device-latency-ms sets the device buffer asked of PulseAudio (PULSE_LATENCY_MSEC; the
// program asks for 30 ms). --scenario K[,K...] runs only those scenarios, in that order (the
// program's runs share one home: the second remembers the device's rate); --dump appends every
// interval's error and the underruns to a text file. --program is the program to start
// (default build/src/movra), --play-at where its play button is on screen (its window at 0,0;
// default 663,234). Needs pulseaudio, pactl, jackd, jack_wait, xdotool.

#include <SDL_mixer.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "busy_load.hpp"
#include "movra/audio/audio_handler.hpp"
#include "movra/audio/device_clock_memory.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/tick_levels.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"
#include "private_jack.hpp"
#include "private_pulse.hpp"
#include "timed_recorder.hpp"
#include "util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using movra::Metronome;
using movra::perf_now;
using movra::QueueDispatcher;
using movra::bench::BusyLoad;
using movra::bench::Child;
using movra::bench::PulseServer;
using movra::bench::run_command;
using movra::bench::TimedRecorder;

constexpr int kRate = 44100;
constexpr std::size_t kQuietFrames = 64;        // digital silence before a click's first sample
constexpr double kRateOutlierFrames = 3.0;      // an interval further off is left out of the rate
constexpr double kSlipSamples = 0.001 * kRate;  // an interval off by more is a slip

// --------------------------------------------------------------------------- processes

// A private JACK server on the dummy back end (32-frame periods at 48 kHz, 0.67 ms, unless
// asked) with one MIDI input port that notes the perf time of the frame each note-on arrives on.
class JackSink {
 public:
  bool start(const fs::path& dir, int period_frames) {
    // Real-time, above the program's threads, so that a busy machine does not hold up its
    // cycles.
    return jack_.start(
        dir, period_frames, true,
        [this](const std::vector<unsigned char>&, std::chrono::steady_clock::time_point at_frame) {
          std::lock_guard lock(mutex_);
          arrivals_.push_back(std::chrono::duration<double>(at_frame.time_since_epoch()).count());
        });
  }
  static std::string port_name() { return movra::bench::PrivateJack::port_name(); }
  void stop() { jack_.stop(); }
  void clear() {
    std::lock_guard lock(mutex_);
    arrivals_.clear();
  }
  std::vector<double> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> arrivals_;
  movra::bench::PrivateJack jack_;  // last: stops calling back before the rest goes
};

// --------------------------------------------------------------------------- analysis

struct Stats {
  std::size_t n = 0;
  double mean = 0.0;
  double sd = 0.0;
  double max_abs = 0.0;
};

Stats stats_of(const std::vector<double>& v) {
  Stats s;
  s.n = v.size();
  if (v.empty()) return s;
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  for (double x : v) {
    s.sd += (x - s.mean) * (x - s.mean);
    s.max_abs = std::max(s.max_abs, std::abs(x));
  }
  s.sd = std::sqrt(s.sd / static_cast<double>(v.size()));
  return s;
}

// The first sample of every click: the first non-zero frame after kQuietFrames of silence (a
// null sink's silence is exact zeros).
std::vector<std::size_t> onsets(const std::vector<std::int16_t>& left) {
  std::vector<std::size_t> out;
  std::size_t quiet = kQuietFrames;
  for (std::size_t f = 0; f < left.size(); ++f) {
    if (left[f] == 0) {
      ++quiet;
      continue;
    }
    if (quiet >= kQuietFrames) out.push_back(f);
    quiet = 0;
  }
  return out;
}

// The loudest sample of the click starting at `onset` (its first 20 ms).
int peak_of(const std::vector<std::int16_t>& left, std::size_t onset) {
  int peak = 0;
  for (std::size_t f = onset; f < std::min(left.size(), onset + kRate / 50); ++f) {
    peak = std::max(peak, std::abs(static_cast<int>(left[f])));
  }
  return peak;
}

// The onset heard for each tick (perf-time targets): the first tick is the first click; each
// later one is the onset nearest to where the previous click plus the ticks' spacing puts it,
// within 20 ms (an underrun can split a click in two; the second half is no new click), else
// within a third of the spacing (the clicks jumped: the interval shows by how much).
std::vector<std::optional<std::size_t>> match(const std::vector<double>& targets,
                                              const std::vector<std::size_t>& heard) {
  constexpr double kWindow = 0.020 * kRate;
  std::vector<std::optional<std::size_t>> matched(targets.size());
  if (targets.empty() || heard.empty()) return matched;
  matched[0] = heard[0];
  double predicted = static_cast<double>(heard[0]);
  std::size_t next = 1;
  const auto nearest = [&](double window) {
    std::optional<std::size_t> best;
    for (std::size_t k = next;
         k < heard.size() && static_cast<double>(heard[k]) <= predicted + window; ++k) {
      if (static_cast<double>(heard[k]) < predicted - window) continue;
      if (!best || std::abs(static_cast<double>(heard[k]) - predicted) <
                       std::abs(static_cast<double>(heard[*best]) - predicted)) {
        best = k;
      }
    }
    return best;
  };
  for (std::size_t i = 1; i < targets.size(); ++i) {
    const double spacing = (targets[i] - targets[i - 1]) * kRate;
    predicted += spacing;
    const double wide = std::max(kWindow, spacing / 3.0);
    while (next < heard.size() && static_cast<double>(heard[next]) < predicted - wide) ++next;
    std::optional<std::size_t> best = nearest(kWindow);
    if (!best) best = nearest(wide);
    if (!best) continue;
    matched[i] = heard[*best];
    predicted = static_cast<double>(heard[*best]);
    next = *best + 1;
  }
  return matched;
}

void write_wav(const fs::path& path, const std::vector<std::int16_t>& mono) {
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data_bytes = static_cast<std::uint32_t>(mono.size() * 2);
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  out.write(reinterpret_cast<const char*>(mono.data()), data_bytes);
}

// --------------------------------------------------------------------------- one run

struct Scenario {
  const char* name;
  double cpm;
  std::vector<double> durations;
  std::vector<std::string> subdivisions;
  bool edits = false;    // durations moved every 50 ms, a beat added and removed every 2 s
  bool midi = false;     // every tick also sends a MIDI note to an open JACK port
  bool load = false;     // one busy thread per core meanwhile
  bool program = false;  // the program itself, started pattern (0.5 s apart), play pressed
  bool at_once = false;  // play pressed 0.1 s after its window appears, not after 3 s
};

enum class Mode { kPlain, kScheduled };

struct RunResult {
  std::size_t ticks = 0;
  std::size_t heard = 0;
  Stats error;        // inter-onset error, samples, every interval
  Stats error_clear;  // the same, leaving out intervals across a device underrun
  std::size_t underruns = 0;
  double device_ppm = 0.0;     // heard spacing over ticks' spacing, against the stated rate
  double recording_ppm = 0.0;  // the recording's samples per perf second
  Stats heard_after;           // click heard after its tick's moment, ms
  Stats midi_after;            // MIDI note-on at the receiver after its tick's moment, ms
  Stats flam;                  // MIDI less click, ms, per tick heard both ways
  double assumed_ms = 0.0;     // the program's own output latency (and user offset)
  double sink_ms = 0.0;        // the null sink's configured latency
  double first_level = 0.0;    // the first click's peak over the median peak of the others
  std::uint64_t late_clicks = 0, dropped_clicks = 0, stalls = 0;
  double placement_ppm = 0.0;
  bool remembered_rate = false;
  std::optional<double> first_error;       // the first interval's error, samples
  std::optional<double> first_off;         // the first click against the line of the others, ms
  std::vector<double> slips;               // s after the first click: a click moved
  std::size_t program_stalls = 0;          // the program's own "ran dry" records
  std::size_t program_steps = 0;           // its buffer steps
  double window_after = 0.0;               // seconds from the program's start to its window
  std::vector<std::string> program_notes;  // its records of buffer steps and delayed starts
};

void set_pattern(Metronome& m, const Scenario& s, double wobble) {
  const int n = static_cast<int>(s.durations.size());
  if (m.pattern().num_beats() != n) m.set_num_beats(n);
  double total = 0.0;
  for (double d : s.durations) total += d;
  for (int i = 0; i < n; ++i) {
    const double share = s.durations[static_cast<std::size_t>(i)] / total * 100.0;
    m.pattern().set_duration(i, share * (1.0 + wobble * std::sin(1.7 * i + 3.0 * wobble)));
  }
  for (std::size_t i = 0; i < s.subdivisions.size(); ++i) {
    m.pattern().set_subdivisions_text(static_cast<int>(i), s.subdivisions[i]);
  }
  m.update_sliders();
}

struct Played {
  std::vector<double> targets;   // perf time of every tick's moment
  std::vector<int> kinds;        // each tick's beat * 100 + subdivision
  double assumed = 0.0;          // heard_delay of the program
  bool remembered_rate = false;  // the program started with the device's rate of a run before
  double window_after = 0.0;     // seconds from the program's start to its window
};

// Plays the scenario in this process.
Played play_in_process(const Scenario& scenario, Mode mode, double seconds, JackSink* jack,
                       RunResult& result) {
  Played played;
  QueueDispatcher dispatcher;
  Metronome m(dispatcher);
  m.flags().wav_enabled = mode == Mode::kScheduled;  // plain mode clicks below instead
  m.pattern().set_cpm(scenario.cpm);
  m.pattern().set_master_volume(1.0);
  m.pattern().set_subdivision_volume(0.5);
  set_pattern(m, scenario, 0.0);
  dispatcher.run_until(QueueDispatcher::Clock::now() + 100ms);  // start-up reload and poll
  if (scenario.midi && jack != nullptr &&
      !m.midi_handler().open_midi_out_port(JackSink::port_name())) {
    std::fprintf(stderr, "cannot open the JACK MIDI port\n");
  }
  for (int i = 0; i < m.pattern().num_beats(); ++i) m.pattern().set_note(i, 72);
  if (mode == Mode::kPlain) m.transport_engine().set_hand_over_ahead(0.0);

  played.targets.reserve(static_cast<std::size_t>(seconds * 1000) + 1024);
  played.kinds.reserve(played.targets.capacity());
  m.transport_engine().set_tick_callback([&](int beat, int sub, const movra::TimingInfo& t) {
    if (played.targets.size() < played.targets.capacity()) {
      played.targets.push_back(t.t0 + (*t.schedule)[t.n].t_rel);
      played.kinds.push_back(beat * 100 + sub);
    }
    if (mode == Mode::kPlain) {
      const auto sounds = m.click_sounds().read();
      const auto velocities = m.rt()._vel_snapshot.read();
      const auto& sound = movra::value_or(*sounds, beat, std::shared_ptr<movra::ClickSound>{});
      if (sound) {
        sound->set_volume(movra::tick_levels(movra::value_or(*velocities, beat, 127), sub,
                                             m.rt()._subdiv_gain.load(), m.rt()._master_gain.load())
                              .click_volume);
        sound->play();
      }
    }
    m.tick_path()._on_transport_tick(beat, sub, t);
  });

  // The mixer opens when the program starts; a player presses play some seconds later.
  dispatcher.run_until(QueueDispatcher::Clock::now() + 3s);
  if (jack != nullptr) jack->clear();
  BusyLoad load(scenario.load);
  m.flags().running = true;
  m._start_transport();
  std::function<void(int)> edit = [&](int k) {
    if (!m.flags().running) return;
    Scenario now = scenario;
    if ((k / 40) % 2 == 1) {  // every other 2 s: a fourth beat of one share
      now.durations.push_back(1.0);
      now.subdivisions.push_back("1");
    }
    if (m.pattern().num_beats() < static_cast<int>(now.durations.size())) m.add_slag();
    if (m.pattern().num_beats() > static_cast<int>(now.durations.size())) {
      m.remove_slag(m.pattern().num_beats() - 1);
    }
    set_pattern(m, now, 0.08 * std::sin(0.9 * k));
    dispatcher.post(50, [&edit, k] { edit(k + 1); });
  };
  if (scenario.edits) dispatcher.post(50, [&edit] { edit(0); });
  dispatcher.run_until(QueueDispatcher::Clock::now() +
                       std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  // A run holds the delay it starts with (a start waits for the sound to be ready).
  played.assumed = m.tick_path().heard_delay();
  m._stop_transport();
  dispatcher.run_until(QueueDispatcher::Clock::now() + 300ms);  // the last click ends

  const auto& clicks = movra::AudioHandler::scheduled_clicks();
  result.late_clicks = clicks.late_count();
  result.dropped_clicks = clicks.dropped_count();
  result.stalls = clicks.stall_count();
  result.placement_ppm = (clicks.placement_rate() / kRate - 1.0) * 1e6;
  return played;
}

// Waits until a visible window titled like the program's main window exists; false after
// `limit` seconds.
bool wait_for_window(const fs::path& dir, double limit) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  while (std::chrono::steady_clock::now() < until) {
    if (run_command({"xdotool", "search", "--onlyvisible", "--name", "MOVRA"},
                    (dir / "xdotool-search.out").string())) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Starts the program as a user does, presses play (3 s after its start, or 0.1 s after its
// window appears), lets it play, presses stop. The ticks' moments are not known outside the
// program: the start pattern's are 0.5 s apart.
Played play_program(const fs::path& program, const std::pair<int, int>& play_at, bool busy,
                    bool at_once, double seconds, const fs::path& dir) {
  Played played;
  played.remembered_rate =
      fs::exists(movra::user_config_folder() / movra::audio::DeviceClockMemory::kFileName);
  Child movra;
  BusyLoad load(busy);  // from the program's start on: its stream starts on a busy machine
  const double spawned = perf_now();
  if (!movra.spawn({program.string(), "0", "0"}, (dir / "movra.out").string())) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return played;
  }
  if (at_once) {
    if (!wait_for_window(dir, 20.0)) std::fprintf(stderr, "no window within 20 s\n");
    played.window_after = perf_now() - spawned;
    std::this_thread::sleep_for(100ms);
  } else {
    std::this_thread::sleep_for(3s);  // the window is up and the mixer runs
  }
  const auto click = [&] {
    run_command({"xdotool", "mousemove", std::to_string(play_at.first),
                 std::to_string(play_at.second), "click", "1"},
                (dir / "xdotool.out").string());
  };
  const double pressed = perf_now();
  click();
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  click();
  for (int k = 0; k * 0.5 < seconds + 0.5; ++k) {
    played.targets.push_back(pressed + 0.5 * k);
    played.kinds.push_back(k % 3 * 100);
  }
  std::this_thread::sleep_for(300ms);
  movra.stop();
  return played;
}

// The program's own records of device stalls, buffer steps and delayed first clicks in its
// log (this run's part of it: from `offset` bytes on).
void read_program_log(std::uintmax_t offset, RunResult& result) {
  std::ifstream log(movra::default_log_folder() / "movra.log");
  log.seekg(static_cast<std::streamoff>(offset));
  for (std::string line; std::getline(log, line);) {
    if (line.find("ran dry") != std::string::npos) ++result.program_stalls;
    if (line.find("buffer changed") != std::string::npos) ++result.program_steps;
    if (line.find("buffer") != std::string::npos || line.find("irst click") != std::string::npos) {
      result.program_notes.push_back(line.substr(0, 240));
    }
  }
}

std::uintmax_t program_log_size() {
  std::error_code ec;
  const auto size = fs::file_size(movra::default_log_folder() / "movra.log", ec);
  return ec ? 0 : size;
}

RunResult run(const Scenario& scenario, Mode mode, double seconds, PulseServer& pulse,
              JackSink* jack, const fs::path& dir, const fs::path& program,
              const std::pair<int, int>& play_at, const std::optional<fs::path>& wav_out,
              const std::optional<fs::path>& dump) {
  RunResult result;
  TimedRecorder recorder;
  if (!recorder.start("movra_null.monitor")) {
    std::fprintf(stderr, "cannot record the null sink\n");
    return result;
  }
  std::this_thread::sleep_for(300ms);
  const double run_start = perf_now();
  std::optional<double> sink_ms;  // asked while the program's stream plays
  std::thread ask_sink([&] {
    std::this_thread::sleep_for(5s);
    sink_ms = pulse.sink_configured_latency_ms();
  });
  const std::uintmax_t log_offset = program_log_size();
  const Played played =
      scenario.program
          ? play_program(program, play_at, scenario.load, scenario.at_once, seconds, dir)
          : play_in_process(scenario, mode, seconds, scenario.midi ? jack : nullptr, result);
  if (scenario.program) read_program_log(log_offset, result);
  result.window_after = played.window_after;
  std::this_thread::sleep_for(200ms);
  recorder.stop();
  ask_sink.join();
  result.sink_ms = sink_ms.value_or(0.0);
  const std::vector<double>& targets = played.targets;
  result.assumed_ms = played.assumed * 1e3;
  result.remembered_rate = played.remembered_rate;
  result.recording_ppm = (recorder.rate() / kRate - 1.0) * 1e6;

  std::vector<double> underruns;
  for (double u : pulse.underruns()) {
    if (u >= run_start) underruns.push_back(u);
  }
  result.underruns = underruns.size();
  const auto& left = recorder.left();
  const auto heard = onsets(left);
  const auto matched = match(targets, heard);
  // Heard: recorded by the monitor, then played by the sink its configured latency later.
  const auto heard_at = [&](std::size_t i) {
    return recorder.time_of(static_cast<double>(*matched[i])) + result.sink_ms / 1e3;
  };
  // An interval whose clicks lie within 0.3 s of an underrun that the daemon logged.
  const auto across_underrun = [&](std::size_t i) {
    return std::any_of(underruns.begin(), underruns.end(), [&](double u) {
      return u >= heard_at(i - 1) - 0.3 && u <= heard_at(i) + 0.1;
    });
  };
  std::vector<std::size_t> measured, clear;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (matched[i]) ++result.heard;
    if (i == 0 || !matched[i] || !matched[i - 1]) continue;
    measured.push_back(i);
    if (!across_underrun(i)) clear.push_back(i);
  }
  result.ticks = targets.size();
  // The device's rate: pooled over the clear intervals within a few samples of the median
  // interval's rate, so that clicks moved by a slip do not tilt it.
  const auto frames_of = [&](std::size_t i) {
    return static_cast<double>(*matched[i] - *matched[i - 1]);
  };
  std::vector<double> rates;
  for (std::size_t i : clear) rates.push_back(frames_of(i) / (targets[i] - targets[i - 1]));
  double median_rate = kRate;
  if (!rates.empty()) {
    const auto mid = rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2);
    std::nth_element(rates.begin(), mid, rates.end());
    median_rate = *mid;
  }
  const auto pooled_rate = [&](double within) {
    double frames = 0.0, secs = 0.0;
    std::size_t used = 0;
    for (std::size_t i : clear) {
      const double span = targets[i] - targets[i - 1];
      if (std::abs(frames_of(i) - span * median_rate) > within) continue;
      frames += frames_of(i);
      secs += span;
      ++used;
    }
    return std::pair{secs > 0.0 ? frames / secs : kRate, used};
  };
  // Clicks started at their ticks (plain mode) scatter far wider: then every clear interval.
  auto [rate, used] = pooled_rate(kRateOutlierFrames);
  if (2 * used < clear.size()) rate = pooled_rate(std::numeric_limits<double>::infinity()).first;
  result.device_ppm = (rate / kRate - 1.0) * 1e6;
  const auto error_of = [&](std::size_t i) {
    return frames_of(i) - (targets[i] - targets[i - 1]) * rate;
  };
  const auto errors_of = [&](const std::vector<std::size_t>& intervals) {
    std::vector<double> errors;
    for (std::size_t i : intervals) errors.push_back(error_of(i));
    return stats_of(errors);
  };
  result.error = errors_of(measured);
  result.error_clear = errors_of(clear);
  // A slip: a click off its place by more than kSlipSamples against the one before, or a run
  // of such intervals (a click moved and back, the clicks jumped).
  for (std::size_t k = 0; k < measured.size(); ++k) {
    const std::size_t i = measured[k];
    if (std::abs(error_of(i)) <= kSlipSamples) continue;
    const bool continues =
        k > 0 && measured[k - 1] == i - 1 && std::abs(error_of(i - 1)) > kSlipSamples;
    if (!continues) result.slips.push_back(targets[i] - targets[0]);
  }
  // The first interval, and the first click against the line through the later ones.
  if (!measured.empty() && measured.front() == 1) {
    result.first_error = error_of(1);
    double level = 0.0;
    std::size_t n = 0;
    for (std::size_t i : clear) {
      level += static_cast<double>(*matched[i]) - targets[i] * rate;
      ++n;
    }
    if (n > 0) {
      result.first_off =
          (static_cast<double>(*matched[0]) - targets[0] * rate - level / static_cast<double>(n)) /
          rate * 1e3;
    }
  }

  // The first click's level against the median of the later clicks of the same beat and
  // subdivision, and when clicks and notes were heard against their ticks' moments.
  std::vector<int> same_kind;
  for (std::size_t i = 1; i < targets.size(); ++i) {
    if (matched[i] && matched[0] && played.kinds[i] == played.kinds[0]) {
      same_kind.push_back(peak_of(left, *matched[i]));
    }
  }
  if (!same_kind.empty()) {
    const auto mid = same_kind.begin() + static_cast<std::ptrdiff_t>(same_kind.size() / 2);
    std::nth_element(same_kind.begin(), mid, same_kind.end());
    result.first_level = peak_of(left, *matched[0]) / std::max(1.0, static_cast<double>(*mid));
  }
  if (!scenario.program) {
    std::vector<double> after, midi_after, flam;
    const std::vector<double> arrivals =
        scenario.midi && jack != nullptr ? jack->arrivals() : std::vector<double>{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const double click = matched[i] ? heard_at(i) : 0.0;
      if (matched[i]) after.push_back((click - targets[i]) * 1e3);
      // The note-on of this tick: the first arrival after its moment less 10 ms.
      while (next < arrivals.size() && arrivals[next] < targets[i] - 0.010) ++next;
      if (next < arrivals.size() && arrivals[next] < targets[i] + 0.2) {
        midi_after.push_back((arrivals[next] - targets[i]) * 1e3);
        if (matched[i]) flam.push_back((arrivals[next] - click) * 1e3);
        ++next;
      }
    }
    result.heard_after = stats_of(after);
    result.midi_after = stats_of(midi_after);
    result.flam = stats_of(flam);
  }

  if (dump) {
    // One line per underrun and per measured interval (its second click, s after the run
    // started; its error in samples; 1 when across an underrun).
    std::ofstream out(*dump, std::ios::app);
    out << "# " << scenario.name << (mode == Mode::kPlain ? ", plain\n" : ", scheduled\n");
    for (double u : underruns) out << "underrun " << u - run_start << '\n';
    for (std::size_t i : measured) {
      out << heard_at(i) - run_start << ' ' << error_of(i) << ' ' << (across_underrun(i) ? 1 : 0)
          << '\n';
    }
  }
  if (wav_out && !heard.empty()) {
    const std::size_t from = heard.front() > kRate / 5 ? heard.front() - kRate / 5 : 0;
    const std::size_t to = std::min(left.size(), from + 15 * kRate);
    write_wav(*wav_out, {left.begin() + static_cast<std::ptrdiff_t>(from),
                         left.begin() + static_cast<std::ptrdiff_t>(to)});
  }
  return result;
}

void print_error(const char* what, const Stats& e) {
  const double us = 1e6 / kRate;
  std::printf(
      "  inter-onset error, %-22s %4zu: mean %+6.2f sd %6.2f max %7.2f samples = mean %+7.1f sd "
      "%7.1f max %8.1f us\n",
      what, e.n, e.mean, e.sd, e.max_abs, e.mean * us, e.sd * us, e.max_abs * us);
}

void print_ms(const char* what, const Stats& s) {
  if (s.n == 0) return;
  std::printf("  %-38s %4zu: mean %7.2f sd %5.2f max |x| %7.2f ms\n", what, s.n, s.mean, s.sd,
              s.max_abs);
}

void print(const Scenario& s, Mode mode, const RunResult& r) {
  std::printf("%s, %s\n", s.name,
              mode == Mode::kPlain ? "plain (Mix_PlayChannel at the tick)" : "scheduled");
  std::printf(
      "  clicks heard %zu of %zu ticks; device underruns (daemon log) %zu; device clock %+.0f "
      "ppm against perf time (recording %+.0f); first click at %.2f of its beat's level\n",
      r.heard, r.ticks, r.underruns, r.device_ppm, r.recording_ppm, r.first_level);
  if (s.program) {
    std::printf("  device rate remembered from a run before: %s\n",
                r.remembered_rate ? "yes" : "no (the program's first run here)");
  }
  print_error("every interval", r.error);
  print_error("clear of underruns", r.error_clear);
  std::printf("  slips (an interval off by more than %.0f samples): %zu", kSlipSamples,
              r.slips.size());
  for (double at : r.slips) std::printf(" %.1f s", at);
  std::printf("\n");
  if (r.first_error) {
    std::printf("  first interval %+.2f samples; first click %+.2f ms off the line of the others\n",
                *r.first_error, r.first_off.value_or(0.0));
  }
  if (s.program) {
    if (s.at_once)
      std::printf("  window %.2f s after the start; play 0.1 s later\n", r.window_after);
    std::printf("  the program's \"ran dry\" records: %zu; its buffer steps: %zu\n",
                r.program_stalls, r.program_steps);
    for (const std::string& note : r.program_notes) std::printf("    log: %s\n", note.c_str());
    return;
  }
  print_ms("click heard after its tick", r.heard_after);
  print_ms("MIDI note-on at the receiver after it", r.midi_after);
  print_ms("MIDI less click (flam)", r.flam);
  if (mode == Mode::kScheduled) {
    std::printf(
        "  program's output latency %.2f ms (heard: monitor + sink's configured %.2f ms); late "
        "clicks %llu, dropped %llu; stalls followed %llu; placement clock %+.1f ppm\n",
        r.assumed_ms, r.sink_ms, static_cast<unsigned long long>(r.late_clicks),
        static_cast<unsigned long long>(r.dropped_clicks),
        static_cast<unsigned long long>(r.stalls), r.placement_ppm);
  }
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0.0;
  in >> load;
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60.0;
  std::vector<Mode> modes = {Mode::kPlain, Mode::kScheduled};
  fs::path springar_wav = "/tmp/movra-springar.wav";
  fs::path program = fs::absolute("build/src/movra");
  std::pair<int, int> play_at{663, 234};
  std::vector<std::size_t> only;  // 1-based scenario numbers, in the order given; none: all
  std::optional<fs::path> dump;
  int jack_period = 32;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--jack-period" && i + 1 < argc) {
      jack_period = std::max(16, std::atoi(argv[++i]));
    } else if (arg == "--mode" && i + 1 < argc) {
      const std::string m = argv[++i];
      if (m == "plain") modes = {Mode::kPlain};
      if (m == "scheduled") modes = {Mode::kScheduled};
    } else if (arg == "--device-latency-ms" && i + 1 < argc) {
      ::setenv("PULSE_LATENCY_MSEC", argv[++i], 1);
    } else if (arg == "--dump" && i + 1 < argc) {
      dump = fs::absolute(argv[++i]);
    } else if (arg == "--scenario" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string k; std::getline(list, k, ',');) {
        only.push_back(static_cast<std::size_t>(std::atoi(k.c_str())));
      }
    } else if (arg == "--springar-wav" && i + 1 < argc) {
      springar_wav = argv[++i];
    } else if (arg == "--program" && i + 1 < argc) {
      program = fs::absolute(argv[++i]);
    } else if (arg == "--play-at" && i + 1 < argc) {
      std::sscanf(argv[++i], "%d,%d", &play_at.first, &play_at.second);
    } else {
      seconds = std::max(5.0, std::atof(arg.c_str()));
    }
  }

  movra::AudioHandler::prepare_output();  // as the program does, unless asked otherwise above
  std::string tmpl = (fs::temp_directory_path() / "movra-audible-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  ::setenv("HOME", dir.c_str(), 1);  // the program's log goes here, not into the real home
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);

  PulseServer pulse;
  if (!pulse.start(dir)) {
    std::fprintf(stderr, "cannot start a private PulseAudio daemon (see %s)\n",
                 pulse.log_file().c_str());
    pulse.stop();
    return 1;
  }
  JackSink jack;
  const bool have_midi = jack.start(dir, jack_period);
  if (!have_midi) std::fprintf(stderr, "no JACK server: the MIDI run is left out\n");
  const bool have_display = std::getenv("DISPLAY") != nullptr;
  if (!have_display) std::fprintf(stderr, "no DISPLAY: the program runs are left out\n");

  std::vector<Scenario> scenarios(9);
  scenarios[0] = {"2+2+3 140 CPM, subdivided", 140, {2, 2, 3}, {"2", "2", "3"}};
  scenarios[1] = {"springar 42/35/23 40 CPM", 40, {42, 35, 23}, {"1", "1", "1"}};
  scenarios[2] = {"2+2+3 while editing", 140, {2, 2, 3}, {"2", "2", "3"}, true};
  scenarios[3] = {"2+2+3 with MIDI notes", 140, {2, 2, 3}, {"2", "2", "3"}, false, true};
  scenarios[4] = {
      "2+2+3 with MIDI, both cores busy", 140, {2, 2, 3}, {"2", "2", "3"}, false, true, true};
  scenarios[5] = {"the program, start pattern, quiet", 40, {}, {}, false, false, false, true};
  scenarios[6] = {"the program, both cores busy", 40, {}, {}, false, false, true, true};
  scenarios[7] = {"the program, play at once, quiet", 40, {}, {}, false, false, false, true, true};
  scenarios[8] = {
      "the program, play at once, both cores busy", 40, {}, {}, false, false, true, true, true};
  std::printf(
      "audible timing, %.0f s per run, 44.1 kHz, 256-frame mix buffer%s; load %.2f\n", seconds,
      std::getenv("PULSE_LATENCY_MSEC")
          ? (std::string(", device latency ") + std::getenv("PULSE_LATENCY_MSEC") + " ms").c_str()
          : "",
      load_average());
  if (only.empty()) {
    for (std::size_t n = 1; n <= scenarios.size(); ++n) only.push_back(n);
  }
  for (const std::size_t k : only) {
    if (k == 0 || k > scenarios.size()) continue;
    const std::size_t n = k - 1;
    const Scenario& s = scenarios[n];
    if ((s.midi && !have_midi) || (s.program && !have_display)) continue;
    for (Mode mode : modes) {
      if (s.program && mode == Mode::kPlain) continue;
      std::optional<fs::path> wav;
      if (n == 1) {
        wav = mode == Mode::kScheduled
                  ? springar_wav
                  : springar_wav.parent_path() / (springar_wav.stem().string() + "-plain.wav");
      }
      print(s, mode, run(s, mode, seconds, pulse, &jack, dir, program, play_at, wav, dump));
      std::fflush(stdout);
    }
  }
  std::printf("springar recording (15 s, mono): %s\nload at the end %.2f\n", springar_wav.c_str(),
              load_average());
  jack.stop();
  pulse.stop();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
