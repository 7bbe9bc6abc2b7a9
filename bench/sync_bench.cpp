// Playing-together benchmark: two instances, each a process of its own running the program's
// hub (engine, sound through SDL's pulseaudio driver, sync manager on a private port), with
// different patterns, accent samples and beat-1 notes:
//   - started together by sync-all (pressed in one, then the other), and
//   - joined: one plays, the other is started as a new process and joins through its own
//     start-up hellos;
// each run plays for a while, and every downbeat of one instance is paired with the nearest of
// the other. Reported per run, the largest phase between paired downbeats:
//   - by tick time (t0 + t_rel, each on the monotonic clock, which every process shares),
//   - by send time (the tick's moment plus the instance's own output latency: when its click
//     is heard and its MIDI note leaves),
//   - as heard in one private null sink that both play into: the recording around each downbeat
//     is fitted with the two accent samples at whole-frame offsets;
// and the spread of each instance's own heard-less-send offset over the run (its click
// placement: a step there is the instance's sound clock, not the sync).
//
// Usage: sync_bench [--runs N per kind, default 20] [--seconds S per run, default 60]
//                   [--load 1: one busy thread per core throughout]
// Needs pulseaudio and pactl. Each instance writes its downbeats to its output file.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "busy_load.hpp"
#include "movra/audio/audio_handler.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/rt/clock.hpp"
#include "private_pulse.hpp"
#include "shown_view.hpp"
#include "timed_recorder.hpp"
#include "util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using movra::Metronome;
using movra::perf_now;
using movra::QueueDispatcher;
using movra::TickPath;
using movra::bench::Child;
using movra::bench::PulseServer;
using movra::bench::TimedRecorder;

constexpr int kRate = TimedRecorder::kRate;

// --------------------------------------------------------------------------- an instance

std::vector<double> parse_list(const std::string& text) {
  std::vector<double> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stod(item));
  return out;
}

// Plays as told through the command FIFO ("syncall", "start", "stop", "quit"); prints
// "D <tick perf> <send perf>" for every downbeat and "READY" once set up.
int run_instance(const std::string& fifo, const std::vector<double>& durations, int note,
                 const std::string& accent, const std::string& normal) {
  movra::AudioHandler::prepare_output();
  QueueDispatcher dispatcher;
  Metronome m(dispatcher);
  movra::bench::ShownView view;
  m.attach_view(&view);
  m.set_num_beats(static_cast<int>(durations.size()));
  for (std::size_t i = 0; i < durations.size(); ++i) {
    m.pattern().set_duration(static_cast<int>(i), durations[i]);
  }
  m.pattern().set_note(0, note);
  m.pattern().set_master_volume(0.5);
  m.audio_handler().set_samples(movra::resource_path("Metronomes/" + accent),
                                movra::resource_path("Metronomes/" + normal));
  m.settings().reload_click_samples();
  m.tick_path().add_tick_observer([&m](const TickPath::VisualTick& tick) {
    if (tick.beat != 0 || tick.sub != 0) return;
    std::printf("D %.9f %.9f\n", tick.moment - m.tick_path().heard_delay(), tick.moment);
    std::fflush(stdout);
  });
  dispatcher.run_until(QueueDispatcher::Clock::now() + 200ms);
  const int commands = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::printf("READY %.6f\n", m.tick_path().heard_delay());
  std::fflush(stdout);
  std::string pending;
  while (true) {
    dispatcher.run_until(QueueDispatcher::Clock::now() + 2ms);
    char buffer[256];
    const ssize_t n = ::read(commands, buffer, sizeof buffer);
    if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (command == "syncall") m.together().toggle_sync_all();
      if (command == "start") m.toggle_metronome();
      if (command == "stop" && m.flags().running) m._stop_transport();
      if (command == "quit") {
        m.flags().running = false;
        m.transport_engine().stop();
        m.attach_view(nullptr);
        return 0;
      }
    }
  }
}

// --------------------------------------------------------------------------- the controller

struct Downbeat {
  double tick;
  double send;
};

// A running instance process and its command FIFO.
class Instance {
 public:
  Instance(std::string name, std::vector<std::string> pattern_args)
      : name_(std::move(name)), pattern_args_(std::move(pattern_args)) {}
  bool start(const fs::path& self, const fs::path& dir) {
    fifo_ = dir / (name_ + ".fifo");
    out_ = dir / (name_ + ".out");
    fs::remove(fifo_);
    ::mkfifo(fifo_.c_str(), 0600);
    std::vector<std::string> args = {self.string(), "--instance", fifo_.string()};
    args.insert(args.end(), pattern_args_.begin(), pattern_args_.end());
    if (!process_.spawn(args, out_.string())) return false;
    command_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the instance
    for (int i = 0; i < 500 && movra::bench::file_text(out_).find("READY") == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return command_ >= 0;
  }
  void send(const std::string& command) {
    const std::string line = command + "\n";
    [[maybe_unused]] const auto written = ::write(command_, line.data(), line.size());
  }
  void quit() {
    if (command_ < 0) return;
    send("quit");
    ::close(command_);
    command_ = -1;
    process_.wait();
  }
  // Every downbeat printed so far.
  std::vector<Downbeat> downbeats() const {
    std::vector<Downbeat> out;
    std::istringstream in(movra::bench::file_text(out_));
    for (std::string tag; in >> tag;) {
      if (tag == "D") {
        Downbeat d{};
        in >> d.tick >> d.send;
        out.push_back(d);
      } else {
        std::string rest;
        std::getline(in, rest);
      }
    }
    return out;
  }

 private:
  std::string name_;
  std::vector<std::string> pattern_args_;
  Child process_;
  fs::path fifo_, out_;
  int command_ = -1;
};

// A mono 16-bit WAV file's samples.
std::vector<double> read_wav(const fs::path& path) {
  const std::string bytes = movra::bench::file_text(path);
  const std::size_t data = bytes.find("data");
  std::vector<double> out;
  if (data == std::string::npos) return out;
  for (std::size_t i = data + 8; i + 1 < bytes.size(); i += 2) {
    std::int16_t v = 0;
    std::memcpy(&v, bytes.data() + i, 2);
    out.push_back(v);
  }
  return out;
}

// The recording of one downbeat holds both accents, each a sample file times a gain, at whole
// frames (both streams feed one sink). Found in three steps: the earlier accent starts at the
// first sound after silence (which one it is: the better fit of its first frames); what is
// left after taking it away starts with the later accent; both are then fitted together with
// free gains at every pair of offsets near those two. The frames where A's and B's accents
// start.
struct HeardFrames {
  long a;
  long b;
};
std::optional<HeardFrames> heard_frames(const std::vector<std::int16_t>& rec, double predicted,
                                        const std::vector<double>& accent_a,
                                        const std::vector<double>& accent_b) {
  constexpr int kQuiet = 64;          // silence before a downbeat's first sample
  constexpr int kSearch = kRate / 4;  // 250 ms around the predicted frame (the sink drifts)
  constexpr int kHead = 12;           // frames that tell the earlier accent
  constexpr int kFit = 200;           // frames fitted after the later accent's start
  constexpr int kLag = kRate / 20;    // the later accent up to 50 ms after the first
  constexpr double kLeftOver = 0.03;  // of the recording's peak: the later accent has begun
  const long size = static_cast<long>(rec.size());
  const long centre = std::lround(predicted);
  long first = -1;
  int quiet = 0;
  for (long f = std::max(0L, centre - kSearch); f < std::min(size, centre + kSearch); ++f) {
    if (rec[static_cast<std::size_t>(f)] == 0) {
      ++quiet;
      continue;
    }
    if (quiet >= kQuiet) {
      first = f;
      break;
    }
    quiet = 0;
  }
  if (first < kQuiet || first + kLag + kFit >= size) return std::nullopt;
  auto at = [](const std::vector<double>& s, long i) {
    return i >= 0 && i < static_cast<long>(s.size()) ? s[static_cast<std::size_t>(i)] : 0.0;
  };
  auto y = [&](long f) { return static_cast<double>(rec[static_cast<std::size_t>(f)]); };

  // 1. The earlier accent: one template with a free gain over the first frames.
  struct Early {
    const std::vector<double>* accent;
    long at;
    double gain;
    double residual;
  };
  Early early{nullptr, 0, 0.0, INFINITY};
  for (const auto* accent : {&accent_a, &accent_b}) {
    for (long t = first - 2; t <= first; ++t) {
      double tt = 0, yt = 0, yy = 0;
      for (long f = first - 4; f < first + kHead; ++f) {
        const double v = at(*accent, f - t);
        tt += v * v, yt += y(f) * v, yy += y(f) * y(f);
      }
      if (tt <= 0) continue;
      const double residual = yy - yt * yt / tt;
      if (residual < early.residual) early = {accent, t, yt / tt, residual};
    }
  }
  if (early.accent == nullptr) return std::nullopt;
  // 2. The later accent begins where the left-over begins.
  double peak = 1.0;
  for (long f = first; f < first + kLag; ++f) peak = std::max(peak, std::abs(y(f)));
  long late = first;
  while (late < first + kLag &&
         std::abs(y(late) - early.gain * at(*early.accent, late - early.at)) < kLeftOver * peak) {
    ++late;
  }
  // 3. Both together, near those offsets.
  const std::vector<double>& later = early.accent == &accent_a ? accent_b : accent_a;
  double best = INFINITY;
  long best_early = early.at, best_late = late;
  for (long te = early.at - 1; te <= early.at + 1; ++te) {
    for (long tl = late - 8; tl <= late + 2; ++tl) {
      double ee = 0, ll = 0, el = 0, ye = 0, yl = 0, yy = 0;
      for (long f = first - 4; f < std::max(tl, first) + kFit; ++f) {
        const double e = at(*early.accent, f - te), l = at(later, f - tl);
        ee += e * e, ll += l * l, el += e * l, ye += y(f) * e, yl += y(f) * l, yy += y(f) * y(f);
      }
      const double det = ee * ll - el * el;
      if (std::abs(det) < 1e-9) continue;
      const double ge = (ye * ll - yl * el) / det, gl = (yl * ee - ye * el) / det;
      const double residual = (yy - ge * ye - gl * yl) / yy;
      if (residual < best) best = residual, best_early = te, best_late = tl;
    }
  }
  if (early.accent == &accent_a) return HeardFrames{best_early, best_late};
  return HeardFrames{best_late, best_early};
}

struct RunFigures {
  std::size_t paired = 0;
  double tick_max = 0, send_max = 0;  // s
  std::vector<double> heard;          // s, B's accent heard less A's, per downbeat fitted
  // s, each instance's heard moment less its send moment: its own placement, per downbeat
  std::vector<double> late_a, late_b;
  double delay_a = NAN, delay_b = NAN;  // s, each instance's held delay from tick to heard
};

// The spread (largest less smallest) of a list.
double spread(const std::vector<double>& v) {
  if (v.empty()) return NAN;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *hi - *lo;
}

RunFigures analyse(const std::vector<Downbeat>& a, const std::vector<Downbeat>& b, double from,
                   double until, const TimedRecorder& recorder, double sink_s,
                   const std::vector<double>& accent_a, const std::vector<double>& accent_b) {
  RunFigures r;
  for (const Downbeat& db : b) {
    if (db.tick < from || db.tick > until) continue;
    const auto nearest = std::min_element(a.begin(), a.end(), [&](const auto& x, const auto& y) {
      return std::abs(x.tick - db.tick) < std::abs(y.tick - db.tick);
    });
    if (nearest == a.end() || std::abs(nearest->tick - db.tick) > 0.5) continue;
    ++r.paired;
    r.delay_a = nearest->send - nearest->tick;
    r.delay_b = db.send - db.tick;
    r.tick_max = std::max(r.tick_max, std::abs(db.tick - nearest->tick));
    r.send_max = std::max(r.send_max, std::abs(db.send - nearest->send));
    // The monitor records each frame the sink's latency before it is heard.
    const double frame = (nearest->send - sink_s - recorder.time_of(0.0)) * recorder.rate();
    if (const auto heard = heard_frames(recorder.left(), frame, accent_a, accent_b)) {
      r.heard.push_back(static_cast<double>(heard->b - heard->a) / recorder.rate());
      r.late_a.push_back(recorder.time_of(static_cast<double>(heard->a)) + sink_s - nearest->send);
      r.late_b.push_back(recorder.time_of(static_cast<double>(heard->b)) + sink_s - db.send);
    }
  }
  return r;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--instance") == 0 && argc == 7) {
    return run_instance(argv[2], parse_list(argv[3]), std::atoi(argv[4]), argv[5], argv[6]);
  }
  int runs = 20;
  double seconds = 60.0;
  bool loaded = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--load") == 0) loaded = std::atoi(argv[i + 1]) != 0;
  }
  const movra::bench::BusyLoad load(loaded);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::string tmpl = (fs::temp_directory_path() / "movra-sync-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  ::setenv("MOVRA_SYNC_PORT", std::to_string(free_udp_port()).c_str(), 1);
  ::setenv("MOVRA_SYNC_TTL", "0", 1);
  PulseServer pulse;
  if (!pulse.start(dir)) {
    std::fprintf(stderr, "cannot start PulseAudio (see %s)\n", pulse.log_file().c_str());
    return 1;
  }
  const double sink_s = pulse.sink_configured_latency_ms().value_or(0.0) / 1000.0;
  const auto accent_a = read_wav(movra::resource_path("Metronomes/Woodblock_hi.wav"));
  const auto accent_b = read_wav(movra::resource_path("Metronomes/Beep_hi.wav"));
  // Three equal beats, note C4, woodblock; against 2+2+3 (a 7/8), note C5, beep.
  Instance a("a", {"33.3,33.3,33.3", "60", "Woodblock_hi.wav", "Woodblock_lo.wav"});
  const std::vector<std::string> b_pattern = {"28.6,28.6,42.8", "72", "Beep_hi.wav", "Beep_lo.wav"};
  if (!a.start(self, dir)) return 1;

  std::printf("sync_bench: %d runs of each kind, %.0f s each; 40 CPM (1.5 s cycles); %s\n", runs,
              seconds, loaded ? "one busy thread per core" : "no load of its own");
  std::printf("%-8s %3s %5s %9s %9s %11s %11s %10s %10s %4s %8s %8s %9s %9s %8s %8s\n", "kind",
              "run", "pairs", "tick max", "send max", "heard 1st", "heard last", "heard p50",
              "heard max", "fits", "A late", "B late", "A spread", "B spread", "A delay",
              "B delay");
  std::printf("%-8s %3s %5s %9s %9s %11s %11s %10s %10s %4s %8s %8s %9s %9s %8s %8s\n", "", "", "",
              "us", "us", "us (B-A)", "us (B-A)", "us", "us", "", "ms p50", "ms p50", "ms", "ms",
              "ms", "ms");
  bool all_within = true;
  std::vector<double> all_heard;
  for (const char* kind : {"sync-all", "joined"}) {
    const bool joined = std::strcmp(kind, "joined") == 0;
    int heard_within = 0;  // runs whose every downbeat was heard within 0.5 ms of the other's
    std::optional<Instance> b;
    if (!joined) {
      b.emplace("b", b_pattern);
      if (!b->start(self, dir)) return 1;
    }
    for (int run = 0; run < runs; ++run) {
      TimedRecorder recorder;
      if (!recorder.start("movra_null.monitor")) return 1;
      const double begun = perf_now();
      if (joined) {
        a.send("start");
        std::this_thread::sleep_for(2s);  // a plays; b is a new process that joins
        b.emplace("b", b_pattern);
        if (!b->start(self, dir)) return 1;
      } else {
        (run % 2 == 0 ? a : *b).send("syncall");
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 3.0));
      if (joined) {
        a.send("stop");
        b->quit();
      } else {
        (run % 2 == 0 ? *b : a).send("syncall");  // stops both
      }
      std::this_thread::sleep_for(500ms);
      recorder.stop();
      const auto b_beats = b->downbeats();
      // The run's window: from b's first downbeat (its start) for `seconds`.
      double from = INFINITY;
      for (const auto& d : b_beats) {
        if (d.tick > begun) from = std::min(from, d.tick);
      }
      const RunFigures r = analyse(a.downbeats(), b_beats, from, from + seconds, recorder, sink_s,
                                   accent_a, accent_b);
      std::vector<double> abs_heard;
      for (double h : r.heard) abs_heard.push_back(std::abs(h));
      all_heard.insert(all_heard.end(), abs_heard.begin(), abs_heard.end());
      const double heard_max = abs_heard.empty() ? NAN : percentile(abs_heard, 1.0);
      std::printf(
          "%-8s %3d %5zu %9.1f %9.1f %11.1f %11.1f %10.1f %10.1f %4zu %8.2f %8.2f %9.2f %9.2f "
          "%8.2f %8.2f\n",
          kind, run + 1, r.paired, r.tick_max * 1e6, r.send_max * 1e6,
          r.heard.empty() ? NAN : r.heard.front() * 1e6,
          r.heard.empty() ? NAN : r.heard.back() * 1e6, percentile(abs_heard, 0.5) * 1e6,
          heard_max * 1e6, r.heard.size(), percentile(r.late_a, 0.5) * 1e3,
          percentile(r.late_b, 0.5) * 1e3, spread(r.late_a) * 1e3, spread(r.late_b) * 1e3,
          r.delay_a * 1e3, r.delay_b * 1e3);
      std::fflush(stdout);
      if (!abs_heard.empty() && heard_max <= 0.0005) ++heard_within;
      if (r.paired < static_cast<std::size_t>(seconds / 1.5) - 1 || r.send_max > 0.0005) {
        all_within = false;
      }
    }
    if (b) b->quit();
    std::printf("%s: %d of %d runs heard within 0.5 ms at every downbeat\n", kind, heard_within,
                runs);
  }
  a.quit();
  pulse.stop();
  std::printf("all %d starts within 0.5 ms by send time over every downbeat: %s\n", 2 * runs,
              all_within ? "yes" : "NO");
  std::printf(
      "heard phase in one null sink, every downbeat: p50 %.1f us, p99 %.1f us, max "
      "%.1f us (one frame = %.1f us)\n",
      percentile(all_heard, 0.5) * 1e6, percentile(all_heard, 0.99) * 1e6,
      percentile(all_heard, 1.0) * 1e6, 1e6 / kRate);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return all_within ? 0 : 2;
}
