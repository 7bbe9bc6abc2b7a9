// Audible-timing benchmark: plays irregular patterns through the whole tick path and SDL's
// pulseaudio driver into a private PulseAudio null sink, records the sink's monitor with
// parec, finds every click in the recording and compares the spacing of the heard clicks with
// the spacing of their ticks' target times, in the device's own samples (the device clock's
// rate against perf time is taken from the intervals clear of underruns and printed).
//
// Usage: audible_bench [seconds per run, default 60] [--mode plain|scheduled|both]
//                      [--device-latency-ms N] [--scenario K] [--springar-wav PATH]
//                      [--dump PATH]
//
// Modes: "scheduled" is the program's click path (each click placed on the stream's sample
// clock at its tick's moment); "plain" starts the beat's sound with Mix_PlayChannel at the
// tick, as the tick path did before, for comparison. --device-latency-ms sets the device
// buffer asked of PulseAudio (PULSE_LATENCY_MSEC; the program asks for 30 ms, and 0 leaves
// SDL's own single mix buffer). --scenario K runs only the K-th pattern; --dump appends every
// measured interval's error and the underruns to a text file. A device underrun (logged by
// the daemon) inserts silence and shifts every later click; the errors are printed for all
// intervals and for those clear of underruns. Each run opens the mixer 10 s before it starts
// playing. Needs pulseaudio, parec and pactl (and jackd, jack_wait for the MIDI run).

#include <SDL_mixer.h>
#include <rtmidi/RtMidi.h>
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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "movra/audio_handler.hpp"
#include "movra/metronome.hpp"
#include "movra/tick_levels.hpp"
#include "private_pulse.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using movra::Metronome;
using movra::QueueDispatcher;
using movra::TransportEngine;
using movra::bench::Child;
using movra::bench::PulseServer;
using movra::bench::run_command;

constexpr int kRate = 44100;
constexpr std::size_t kQuietFrames = 64;  // digital silence before a click's first sample
constexpr double kOverdue = 0.0005;       // a tick fired this late was overdue (s)

// --------------------------------------------------------------------------- processes

// A private JACK server on the dummy back end with one MIDI input port that swallows what it
// gets; the program sends its notes there.
class JackSink {
 public:
  bool start(const fs::path& dir) {
    const std::string name = "movra-bench-" + std::to_string(::getpid());
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("MOVRA_MIDI_API", "jack", 1);
    if (!server_.spawn(
            {"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"},
            (dir / "jackd.out").string())) {
      return false;
    }
    if (!run_command({"jack_wait", "-s", name, "-w", "-t", "5"}, (dir / "jackwait.out").string())) {
      return false;
    }
    try {
      in_ = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "movra-bench-rx");
      in_->setCallback([](double, std::vector<unsigned char>*, void*) {}, nullptr);
      in_->openVirtualPort("in");
    } catch (const RtMidiError&) {
      return false;
    }
    return true;
  }
  static std::string port_name() { return "movra-bench-rx:in"; }
  void stop() {
    in_.reset();
    server_.stop();
  }

 private:
  Child server_;
  std::unique_ptr<RtMidiIn> in_;
};

// --------------------------------------------------------------------------- analysis

struct TickRecord {
  double target;          // perf time
  double fired;           // perf time
  std::uint64_t resyncs;  // jumps the sample clock had followed when the tick fired
};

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

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Left channel of a raw s16le stereo recording.
std::vector<std::int16_t> read_left(const fs::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> left(bytes.size() / 4);
  for (std::size_t f = 0; f < left.size(); ++f) std::memcpy(&left[f], &bytes[4 * f], 2);
  return left;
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

// The onset heard for each tick: the first tick is the first click; each later one is the
// onset nearest to where the previous click plus the ticks' spacing puts it, within 20 ms
// (a device underrun can split a click in two, and the second half is no new click).
std::vector<std::optional<std::size_t>> match(const std::vector<TickRecord>& ticks,
                                              const std::vector<std::size_t>& heard) {
  constexpr double kWindow = 0.020 * kRate;
  std::vector<std::optional<std::size_t>> matched(ticks.size());
  if (ticks.empty() || heard.empty()) return matched;
  matched[0] = heard[0];
  double predicted = static_cast<double>(heard[0]);
  std::size_t next = 1;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    predicted += (ticks[i].target - ticks[i - 1].target) * kRate;
    while (next < heard.size() && static_cast<double>(heard[next]) < predicted - kWindow) ++next;
    std::optional<std::size_t> best;
    for (std::size_t k = next;
         k < heard.size() && static_cast<double>(heard[k]) <= predicted + kWindow; ++k) {
      if (!best || std::abs(static_cast<double>(heard[k]) - predicted) <
                       std::abs(static_cast<double>(heard[*best]) - predicted)) {
        best = k;
      }
    }
    if (!best) continue;
    matched[i] = heard[*best];
    predicted = static_cast<double>(heard[*best]);
    next = *best + 1;
  }
  return matched;
}

// The recording's frames per perf second: the heard spacing over the target spacing, pooled
// over the given intervals (index of each interval's second tick; an underrun inserts silence
// and would read as a fast clock). A device's sample clock runs a little fast or slow against
// the perf clock; the clicks' spacing is judged in the device's own samples.
double device_rate(const std::vector<TickRecord>& ticks,
                   const std::vector<std::optional<std::size_t>>& matched,
                   const std::vector<std::size_t>& intervals) {
  double frames = 0.0, seconds = 0.0;
  for (std::size_t i : intervals) {
    frames += static_cast<double>(*matched[i] - *matched[i - 1]);
    seconds += ticks[i].target - ticks[i - 1].target;
  }
  return seconds > 0.0 ? frames / seconds : kRate;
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
  bool edits;  // durations moved every 50 ms, a beat added and removed every 2 s
  bool midi;   // every tick also sends a MIDI note to an open JACK port
};

enum class Mode { kPlain, kScheduled };

struct RunResult {
  std::size_t ticks = 0;
  std::size_t heard = 0;
  std::size_t overdue = 0;
  Stats error;        // inter-onset error, samples, every interval
  Stats error_clear;  // the same, leaving out intervals across a device underrun
  double late_p50_us = 0.0, late_p99_us = 0.0, late_max_us = 0.0;
  std::uint64_t late_clicks = 0;
  std::uint64_t dropped_clicks = 0;
  std::uint64_t resyncs = 0;
  std::size_t underruns = 0;
  double fitted_ppm = 0.0;  // the program's sample clock against perf time
  double device_ppm = 0.0;  // the recording against perf time
  std::optional<double> device_latency_ms;
  std::int64_t latency_frames = 0;
};

void set_pattern(Metronome& m, const Scenario& s, double wobble) {
  const int n = static_cast<int>(s.durations.size());
  if (m.pattern.num_beats() != n) m.set_num_beats(n);
  double total = 0.0;
  for (double d : s.durations) total += d;
  for (int i = 0; i < n; ++i) {
    const double share = s.durations[static_cast<std::size_t>(i)] / total * 100.0;
    m.pattern.set_duration(i, share * (1.0 + wobble * std::sin(1.7 * i + 3.0 * wobble)));
  }
  for (std::size_t i = 0; i < s.subdivisions.size(); ++i) {
    m.pattern.set_subdivisions_text(static_cast<int>(i), s.subdivisions[i]);
  }
  m.update_sliders();
}

RunResult run(const Scenario& scenario, Mode mode, double seconds, PulseServer& pulse,
              const fs::path& dir, const std::optional<fs::path>& wav_out,
              const std::optional<fs::path>& dump) {
  RunResult result;
  const fs::path raw = dir / "run.raw";
  Child recorder;
  PulseServer::record_monitor(recorder, raw);
  std::this_thread::sleep_for(300ms);
  const double run_start = TransportEngine::perf_now();

  std::vector<TickRecord> ticks;
  {
    QueueDispatcher dispatcher;
    Metronome m(dispatcher);
    m.wav_enabled = mode == Mode::kScheduled;  // plain mode clicks below instead
    m.pattern.set_cpm(scenario.cpm);
    m.pattern.set_master_volume(1.0);
    m.pattern.set_subdivision_volume(0.5);
    set_pattern(m, scenario, 0.0);
    dispatcher.run_until(QueueDispatcher::Clock::now() + 100ms);  // start-up reload and poll
    if (scenario.midi && !m.midi_handler->open_midi_out_port(JackSink::port_name())) {
      std::fprintf(stderr, "cannot open the JACK MIDI port\n");
    }
    for (int i = 0; i < m.pattern.num_beats(); ++i) m.pattern.set_note(i, 72);

    ticks.reserve(static_cast<std::size_t>(seconds * 200) + 1024);
    m.transport_engine->set_tick_callback([&](int beat, int sub, const movra::TimingInfo& t) {
      const double target = t.t0 + (*t.schedule)[t.n].t_rel;
      if (ticks.size() < ticks.capacity()) {
        ticks.push_back({target, TransportEngine::perf_now(),
                         movra::AudioHandler::scheduled_clicks().resync_count()});
      }
      if (mode == Mode::kPlain) {
        const auto sounds = m.click_sounds.read();
        const auto velocities = m.rt._vel_snapshot.read();
        const auto& sound = movra::value_or(*sounds, beat, std::shared_ptr<movra::ClickSound>{});
        if (sound) {
          sound->set_volume(movra::tick_levels(movra::value_or(*velocities, beat, 127), sub,
                                               m.rt._subdiv_gain.load(), m.rt._master_gain.load())
                                .click_volume);
          sound->play();
        }
      }
      m._on_transport_tick(beat, sub, t);
    });

    // The mixer opens when the program starts; a player presses play some seconds later.
    dispatcher.run_until(QueueDispatcher::Clock::now() + 10s);
    result.device_latency_ms = pulse.stream_latency_ms();
    m.running = true;
    m._start_transport();
    std::function<void(int)> edit = [&](int k) {
      if (!m.running) return;
      Scenario now = scenario;
      if ((k / 40) % 2 == 1) {  // every other 2 s: a fourth beat of one share
        now.durations.push_back(1.0);
        now.subdivisions.push_back("1");
      }
      if (m.pattern.num_beats() < static_cast<int>(now.durations.size())) m.add_slag();
      if (m.pattern.num_beats() > static_cast<int>(now.durations.size())) {
        m.remove_slag(m.pattern.num_beats() - 1);
      }
      set_pattern(m, now, 0.08 * std::sin(0.9 * k));
      dispatcher.post(50, [&edit, k] { edit(k + 1); });
    };
    if (scenario.edits) dispatcher.post(50, [&edit] { edit(0); });
    dispatcher.run_until(QueueDispatcher::Clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    m._stop_transport();
    dispatcher.run_until(QueueDispatcher::Clock::now() + 300ms);  // the last click ends

    const auto& clicks = movra::AudioHandler::scheduled_clicks();
    result.late_clicks = clicks.late_count();
    result.dropped_clicks = clicks.dropped_count();
    result.resyncs = clicks.resync_count();
    result.fitted_ppm = (clicks.fitted_rate() / kRate - 1.0) * 1e6;
    result.latency_frames = clicks.latency_frames();
  }
  std::this_thread::sleep_for(200ms);
  recorder.stop();
  std::vector<double> underruns;
  for (double u : pulse.underruns()) {
    if (u >= run_start) underruns.push_back(u);
  }
  result.underruns = underruns.size();
  // An underrun delays every later click until the sample clock has seen enough stamps to
  // confirm the jump (some 0.2 s): an interval with a click in that stretch (a click sounds
  // some 40 ms after its target at most) is no measure of the placement.
  const auto across_underrun = [&](double from, double to) {
    return std::any_of(underruns.begin(), underruns.end(),
                       [&](double u) { return u >= from - 0.3 && u <= to + 0.1; });
  };

  const auto left = read_left(raw);
  const auto heard = onsets(left);
  result.ticks = ticks.size();
  const auto matched = match(ticks, heard);
  const auto overdue = [&](std::size_t i) { return ticks[i].fired - ticks[i].target > kOverdue; };
  // The intervals measured: both clicks heard, neither tick fired overdue; and of those, the
  // ones clear of underruns.
  std::vector<std::size_t> measured;
  std::vector<std::size_t> clear;
  std::vector<double> lateness_us;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    lateness_us.push_back((ticks[i].fired - ticks[i].target) * 1e6);
    if (overdue(i)) ++result.overdue;
    if (matched[i]) ++result.heard;
    if (i == 0 || overdue(i) || overdue(i - 1) || !matched[i] || !matched[i - 1]) continue;
    measured.push_back(i);
    if (!across_underrun(ticks[i - 1].target, ticks[i].target)) clear.push_back(i);
  }
  const double rate = device_rate(ticks, matched, clear);
  result.device_ppm = (rate / kRate - 1.0) * 1e6;
  // The heard spacing of interval i (its second tick) less its ticks' spacing, in samples.
  const auto error_of = [&](std::size_t i) {
    const double expected = (ticks[i].target - ticks[i - 1].target) * rate;
    return static_cast<double>(*matched[i] - *matched[i - 1]) - expected;
  };
  const auto errors_of = [&](const std::vector<std::size_t>& intervals) {
    std::vector<double> errors;
    for (std::size_t i : intervals) errors.push_back(error_of(i));
    return stats_of(errors);
  };
  if (dump) {
    // One line per underrun and per measured interval (its second tick's target, s after the
    // run started; its error in samples; the clock's jumps so far; 1 when not clear).
    std::ofstream out(*dump, std::ios::app);
    out << "# " << scenario.name << (mode == Mode::kPlain ? ", plain\n" : ", scheduled\n");
    for (double u : underruns) out << "underrun " << u - run_start << '\n';
    std::size_t next_clear = 0;
    for (std::size_t i : measured) {
      const bool is_clear = next_clear < clear.size() && clear[next_clear] == i;
      if (is_clear) ++next_clear;
      out << ticks[i].target - run_start << ' ' << error_of(i) << ' ' << ticks[i].resyncs << ' '
          << (is_clear ? 0 : 1) << '\n';
    }
  }
  result.error = errors_of(measured);
  result.error_clear = errors_of(clear);
  result.late_p50_us = percentile(lateness_us, 0.5);
  result.late_p99_us = percentile(lateness_us, 0.99);
  result.late_max_us = percentile(lateness_us, 1.0);

  if (wav_out && !heard.empty()) {
    const std::size_t from = heard.front() > kRate / 5 ? heard.front() - kRate / 5 : 0;
    const std::size_t to = std::min(left.size(), from + 15 * kRate);
    write_wav(*wav_out, {left.begin() + static_cast<std::ptrdiff_t>(from),
                         left.begin() + static_cast<std::ptrdiff_t>(to)});
  }
  std::error_code ignored;
  fs::remove(raw, ignored);
  return result;
}

void print_error(const char* what, const Stats& e) {
  const double us = 1e6 / kRate;
  std::printf(
      "  inter-onset error, %-22s %4zu: mean %+6.2f sd %6.2f max %7.2f samples = mean %+7.1f sd "
      "%7.1f max %8.1f us\n",
      what, e.n, e.mean, e.sd, e.max_abs, e.mean * us, e.sd * us, e.max_abs * us);
}

void print(const Scenario& s, Mode mode, const RunResult& r) {
  std::printf("%s, %s\n", s.name,
              mode == Mode::kPlain ? "plain (Mix_PlayChannel at the tick)" : "scheduled");
  std::printf(
      "  clicks heard %zu of %zu ticks; overdue ticks %zu; device underruns %zu; device clock "
      "%+.0f ppm against perf time\n",
      r.heard, r.ticks, r.overdue, r.underruns, r.device_ppm);
  print_error("all intervals", r.error);
  print_error("clear of underruns", r.error_clear);
  std::printf("  transport lateness of the same ticks: p50 %.1f  p99 %.1f  max %.1f us\n",
              r.late_p50_us, r.late_p99_us, r.late_max_us);
  if (mode == Mode::kScheduled) {
    std::printf(
        "  late clicks %llu, dropped %llu; sample clock %+.1f ppm, resyncs %llu; output latency "
        "%lld frames "
        "(%.2f ms) after the tick's stream frame, then the device's (PulseAudio buffer + sink) "
        "%s ms\n",
        static_cast<unsigned long long>(r.late_clicks),
        static_cast<unsigned long long>(r.dropped_clicks), r.fitted_ppm,
        static_cast<unsigned long long>(r.resyncs), static_cast<long long>(r.latency_frames),
        static_cast<double>(r.latency_frames) * 1e3 / kRate,
        r.device_latency_ms ? std::to_string(*r.device_latency_ms).c_str() : "?");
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
  int only = 0;  // 1-based scenario number; 0 runs them all
  std::optional<fs::path> dump;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mode" && i + 1 < argc) {
      const std::string m = argv[++i];
      if (m == "plain") modes = {Mode::kPlain};
      if (m == "scheduled") modes = {Mode::kScheduled};
    } else if (arg == "--device-latency-ms" && i + 1 < argc) {
      ::setenv("PULSE_LATENCY_MSEC", argv[++i], 1);
    } else if (arg == "--dump" && i + 1 < argc) {
      dump = fs::absolute(argv[++i]);
    } else if (arg == "--scenario" && i + 1 < argc) {
      only = std::atoi(argv[++i]);
    } else if (arg == "--springar-wav" && i + 1 < argc) {
      springar_wav = argv[++i];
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
  const bool have_midi = jack.start(dir);
  if (!have_midi) std::fprintf(stderr, "no JACK server: the MIDI run is left out\n");

  const std::vector<Scenario> scenarios = {
      {"2+2+3 140 CPM, subdivided", 140, {2, 2, 3}, {"2", "2", "3"}, false, false},
      {"springar 42/35/23 40 CPM", 40, {42, 35, 23}, {"1", "1", "1"}, false, false},
      {"2+2+3 while editing", 140, {2, 2, 3}, {"2", "2", "3"}, true, false},
      {"2+2+3 with MIDI notes", 140, {2, 2, 3}, {"2", "2", "3"}, false, true},
  };
  std::printf(
      "audible timing, %.0f s per run, 44.1 kHz, 256-frame mix buffer%s; load %.2f\n", seconds,
      std::getenv("PULSE_LATENCY_MSEC")
          ? (std::string(", device latency ") + std::getenv("PULSE_LATENCY_MSEC") + " ms").c_str()
          : "",
      load_average());
  for (std::size_t n = 0; n < scenarios.size(); ++n) {
    const Scenario& s = scenarios[n];
    if ((s.midi && !have_midi) || (only > 0 && static_cast<std::size_t>(only) != n + 1)) continue;
    for (Mode mode : modes) {
      std::optional<fs::path> wav;
      if (s.name == scenarios[1].name) {
        wav = mode == Mode::kScheduled
                  ? springar_wav
                  : springar_wav.parent_path() / (springar_wav.stem().string() + "-plain.wav");
      }
      print(s, mode, run(s, mode, seconds, pulse, dir, wav, dump));
      std::fflush(stdout);
    }
  }
  std::printf(
      "springar recordings (15 s, mono): %s%s\nload at the end %.2f\n", springar_wav.c_str(),
      modes.size() == 2
          ? (" and " +
             (springar_wav.parent_path() / (springar_wav.stem().string() + "-plain.wav")).string())
                .c_str()
          : "",
      load_average());
  jack.stop();
  pulse.stop();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
