// Timed MIDI sender benchmark: hands notes to the MIDI handler ahead of their moments, as the
// transport thread does, and sends them into a private JACK server (dummy back end, 48 kHz,
// 32-frame periods unless asked: 0.67 ms, real-time priority 80 where allowed). Prints, per rate,
// when each note-on was handed to the port against its moment (the sender's own send times,
// taken at the port; a JACK port takes notes ahead and places them itself), when it reaches a
// JACK receiver against its moment (the moment of the frame it arrives on, which is when a
// sound module there plays it), what one hand-over costs the handing thread, and the CPU of the
// sender thread and of the whole process (the handing thread, the receiver and the JACK client
// threads included).
//
// Usage: midi_sender_bench [seconds per rate, default 20] [--ahead-ms N, default 60]
//                          [--period FRAMES, default 32] [--rtmidi] [--busy]
// --rtmidi sends through RtMidi's JACK output instead of the program's own port. --busy runs
// one busy process per core at normal priority during every run. Needs jackd and
// jack_wait.

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.hpp"
#include "movra/midi/midi_handler.hpp"
#include "movra/midi/rtmidi_backend.hpp"
#include "private_jack.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using movra::bench::Child;
using movra::bench::percentile;
using movra::bench::PrivateJack;
using movra::bench::process_cpu_seconds;

constexpr std::size_t kMaxNotes = 1 << 16;

// Every note carries its number k in its note and velocity (k modulo kKeys), so that a note
// lost on the way does not shift the others.
constexpr std::size_t kKeys = 128 * 127;

int note_of(std::size_t k) {
  return static_cast<int>(k % 128);
}
int velocity_of(std::size_t k) {
  return 1 + static_cast<int>(k / 128 % 127);
}
std::size_t key_of(const unsigned char* bytes) {
  return bytes[1] + std::size_t{128} * (bytes[2] - 1u);
}

// Note-ons with their moments, written by one thread while the run lasts and read after it.
class Stamps {
 public:
  struct Stamp {
    Clock::time_point at;
    std::size_t key;
  };
  Stamps() { stamps_.resize(kMaxNotes); }
  void add(Clock::time_point at, const unsigned char* bytes) {
    const std::size_t i = count_.load(std::memory_order_relaxed);
    if (i < stamps_.size()) {
      stamps_[i] = {at, key_of(bytes)};
      count_.store(i + 1, std::memory_order_release);
    }
  }
  std::vector<Stamp> taken() const {
    return {stamps_.begin(),
            stamps_.begin() + static_cast<std::ptrdiff_t>(count_.load(std::memory_order_acquire))};
  }
  void clear() { count_.store(0, std::memory_order_release); }

 private:
  std::vector<Stamp> stamps_;
  std::atomic<std::size_t> count_{0};
};

bool is_note_on(const unsigned char* bytes, std::size_t size) {
  return size == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0;
}

// RtMidi's own JACK output, for comparison: it hands each message to the next period's first
// frame.
class RtMidiJackOut final : public movra::MidiOutConnection {
 public:
  explicit RtMidiJackOut(const std::string& port_name) : out_(RtMidi::UNIX_JACK, "movra-bench-tx") {
    for (unsigned int i = 0; i < out_.getPortCount(); ++i) {
      if (out_.getPortName(i) == port_name) out_.openPort(i, "out");
    }
    if (!out_.isPortOpen()) throw std::runtime_error("no port " + port_name);
  }
  ~RtMidiJackOut() override { movra::close_before_destroying(out_); }
  bool send(const unsigned char* bytes, std::size_t size) noexcept override {
    try {
      out_.sendMessage(bytes, size);
      return true;
    } catch (...) {
      return false;
    }
  }
  std::string failure() const override { return "RtMidi failed"; }
  void close() override { out_.closePort(); }

 private:
  RtMidiOut out_;
};

// The real MIDI system, with the moment of every note-on the handler sends taken at the port.
class StampingBackend final : public movra::MidiBackend {
 public:
  StampingBackend(Stamps& sent, bool rtmidi) : sent_(sent), rtmidi_(rtmidi) {}
  std::unique_ptr<movra::MidiOutConnection> open_out(const std::string& port_name) override {
    if (rtmidi_) return std::make_unique<Out>(std::make_unique<RtMidiJackOut>(port_name), sent_);
    return std::make_unique<Out>(real_.open_out(port_name), sent_);
  }
  std::unique_ptr<movra::MidiInConnection> open_in(const std::string& port_name,
                                                   movra::MidiMessageSink sink) override {
    return real_.open_in(port_name, std::move(sink));
  }

 private:
  struct Out final : movra::MidiOutConnection {
    Out(std::unique_ptr<movra::MidiOutConnection> c, Stamps& s) : real(std::move(c)), sent(s) {}
    bool send(const unsigned char* bytes, std::size_t size) noexcept override {
      if (is_note_on(bytes, size)) sent.add(Clock::now(), bytes);
      return real->send(bytes, size);
    }
    bool send_at(const unsigned char* bytes, std::size_t size,
                 Clock::time_point moment) noexcept override {
      if (is_note_on(bytes, size)) sent.add(Clock::now(), bytes);
      return real->send_at(bytes, size, moment);
    }
    Clock::duration lead() const noexcept override { return real->lead(); }
    std::string failure() const override { return real->failure(); }
    void close() override { real->close(); }
    std::unique_ptr<movra::MidiOutConnection> real;
    Stamps& sent;
  };

  movra::RtMidiBackend real_;
  Stamps& sent_;
  bool rtmidi_;
};

std::string figures_us(const std::vector<double>& v) {
  char text[160];
  std::snprintf(text, sizeof text, "min %7.1f  p50 %7.1f  p99 %7.1f  max %8.1f", percentile(v, 0.0),
                percentile(v, 0.5), percentile(v, 0.99), percentile(v, 1.0));
  return text;
}

// CPU time of this process's thread named `name` (its scheduler statistics, in ns).
std::optional<double> cpu_seconds_of_thread(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string task_name;
    std::getline(comm, task_name);
    if (task_name != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu_ns = 0.0;
    if (schedstat >> on_cpu_ns) return on_cpu_ns / 1e9;
  }
  return std::nullopt;
}

double perf_of(Clock::time_point moment) {
  return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

// The handing thread runs as the transport thread does: real-time priority when allowed.
void like_the_transport_thread() {
  sched_param param{};
  param.sched_priority = 70;
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

struct Rate {
  const char* name;
  double notes_per_second;
  double cpm;  // sets the note length
  bool port_open;
};

struct Rig {
  int period_frames = 32;
  Stamps sent;
  Stamps arrived;
  std::atomic<double> bpm{120.0};
  std::atomic<bool> running{true};
  std::set<std::string> chosen_out;
  std::set<std::string> chosen_in;
  std::unique_ptr<movra::MidiHandler> handler;
};

void run(Rig& rig, const Rate& rate, double seconds, Clock::duration ahead) {
  if (rate.port_open) {
    if (!rig.handler->open_midi_out_port(PrivateJack::port_name())) return;
    const auto deadline = Clock::now() + 3s;  // a new connection may lose its first cycles
    while (rig.arrived.taken().empty() && Clock::now() < deadline) {
      rig.handler->send_midi_note(127, 127, 0, 1.0);
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
  }
  rig.bpm = rate.cpm;
  rig.sent.clear();
  rig.arrived.clear();

  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / rate.notes_per_second));
  const auto count = static_cast<std::size_t>(seconds * rate.notes_per_second);
  std::vector<Clock::time_point> due(count);
  std::vector<double> hand_over_us(count);
  const std::uint64_t overflow_before = rig.handler->overflowed_note_count();
  const double sender_before = cpu_seconds_of_thread("MidiSender").value_or(0.0);
  const double process_before = process_cpu_seconds();
  const auto start = Clock::now() + ahead + 100ms;

  std::thread transport([&] {
    like_the_transport_thread();
    for (std::size_t k = 0; k < count; ++k) {
      due[k] = start + static_cast<Clock::rep>(k) * interval;
      std::this_thread::sleep_until(due[k] - ahead);
      const auto before = Clock::now();
      rig.handler->send_midi_note(note_of(k), velocity_of(k), 0, std::nullopt, perf_of(due[k]));
      hand_over_us[k] = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
    }
  });
  transport.join();
  std::this_thread::sleep_until(due.back() + 200ms);
  const double played = std::chrono::duration<double>(Clock::now() - start).count();
  const double sender_cpu = cpu_seconds_of_thread("MidiSender").value_or(0.0) - sender_before;
  const double process_cpu = process_cpu_seconds() - process_before;
  rig.handler->disable_all_midi_out();

  // Each stamp against the moment of the note with its key nearest to it.
  const auto offsets_us = [&](const std::vector<Stamps::Stamp>& stamps) {
    std::vector<double> us;
    for (const Stamps::Stamp& stamp : stamps) {
      const double index = std::chrono::duration<double>(stamp.at - start) / interval;
      const double laps = std::round((index - static_cast<double>(stamp.key)) / kKeys);
      const double k = static_cast<double>(stamp.key) + laps * kKeys;
      if (k < 0 || k >= static_cast<double>(count)) continue;
      const auto moment = due[static_cast<std::size_t>(k)];
      us.push_back(std::chrono::duration<double, std::micro>(stamp.at - moment).count());
    }
    return us;
  };
  const auto sent = rig.sent.taken();
  const auto arrived = rig.arrived.taken();
  std::printf(
      "%s: %zu notes handed over %.0f ms ahead, %zu sent, %zu arrived, %llu refused\n", rate.name,
      count, std::chrono::duration<double, std::milli>(ahead).count(), sent.size(), arrived.size(),
      static_cast<unsigned long long>(rig.handler->overflowed_note_count() - overflow_before));
  if (rate.port_open) {
    const std::vector<double> send_us = offsets_us(sent);
    std::printf("  to the port after its moment  %s  (%zd over 1 ms)\n",
                figures_us(send_us).c_str(),
                std::ranges::count_if(send_us, [](double us) { return us > 1000.0; }));
    std::printf("  at the receiver after it, us  %s  (JACK period %.0f us)\n",
                figures_us(offsets_us(arrived)).c_str(),
                1e6 * rig.period_frames / PrivateJack::kRate);
  }
  std::printf("  hand-over, us                 %s\n", figures_us(hand_over_us).c_str());
  std::printf("  CPU: sender thread %.2f%% of a core, whole process %.2f%%\n",
              100.0 * sender_cpu / played, 100.0 * process_cpu / played);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20.0;
  auto ahead = std::chrono::duration_cast<Clock::duration>(60ms);
  bool busy = false;
  int period_frames = 32;
  bool rtmidi = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ahead-ms" && i + 1 < argc) {
      ahead = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::milli>(std::atof(argv[++i])));
    } else if (arg == "--period" && i + 1 < argc) {
      period_frames = std::max(16, std::atoi(argv[++i]));
    } else if (arg == "--rtmidi") {
      rtmidi = true;
    } else if (arg == "--busy") {
      busy = true;
    } else {
      seconds = std::max(1.0, std::atof(argv[i]));
    }
  }

  const fs::path dir =
      fs::temp_directory_path() / ("movra-midibench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Rig rig;
  rig.period_frames = period_frames;
  PrivateJack jack;
  if (!jack.start(dir, period_frames, true,
                  [&rig](const std::vector<unsigned char>& message, Clock::time_point at_frame) {
                    rig.arrived.add(at_frame, message.data());
                  })) {
    std::fprintf(stderr, "cannot start jackd (see %s)\n", dir.c_str());
    return 1;
  }
  rig.handler = std::make_unique<movra::MidiHandler>(
      movra::MidiHandlerHost{&rig.bpm, &rig.running, &rig.chosen_out, &rig.chosen_in},
      std::make_unique<StampingBackend>(rig.sent, rtmidi));

  std::vector<std::unique_ptr<Child>> busy_processes;
  for (unsigned i = 0; busy && i < std::thread::hardware_concurrency(); ++i) {
    busy_processes.push_back(std::make_unique<Child>());
    busy_processes.back()->spawn({"sh", "-c", "while :; do :; done"}, (dir / "busy.out").string());
  }
  std::printf("timed MIDI sender, %.0f s per rate, JACK period %d frames, %s%s\n", seconds,
              period_frames, rtmidi ? "RtMidi's JACK output" : "the program's own JACK port",
              busy ? ", one busy process per core" : "");
  run(rig, {"(a) 1 note every 0.5 s, 40 CPM", 2.0, 40.0, true}, seconds, ahead);
  run(rig, {"(b) 853 notes/s (8 x 32 at 200 CPM)", 853.33, 200.0, true}, seconds, ahead);
  run(rig, {"(c) 853 notes/s, no port open", 853.33, 200.0, false}, seconds, ahead);

  busy_processes.clear();
  rig.handler.reset();
  jack.stop();
  fs::remove_all(dir);
  return 0;
}
