#pragma once
// Child processes stopped by their PID, and a private PulseAudio daemon with a null sink whose
// monitor can be recorded: what the audible benchmark and the clock capture play into.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace movra::bench {

// A child process, stopped by its PID: SIGTERM, then SIGKILL after 3 s.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts args[0] from PATH with stdout going to out_file and stderr to out_file + ".err";
  // false when it cannot. The child dies with this process, even when a crash keeps it from
  // being stopped.
  bool spawn(const std::vector<std::string>& args, const std::string& out_file);
  // Waits for the child to end by itself; its exit status, -1 when it did not start.
  int wait();
  bool alive() const;
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a command to its end; true when it exited with 0.
bool run_command(const std::vector<std::string>& args, const std::string& out_file);

std::string file_text(const std::filesystem::path& path);

// A private PulseAudio daemon with one null sink ("movra_null") at 44.1 kHz, reached through
// its own socket in `dir`; PULSE_SERVER points this process and its children at it.
class PulseServer {
 public:
  bool start(const std::filesystem::path& dir);
  void stop() { daemon_.stop(); }
  std::filesystem::path log_file() const { return dir_ / "pulse.log"; }
  // Starts recording the null sink's monitor (s16le stereo 44.1 kHz, raw) into `raw`.
  static bool record_monitor(Child& recorder, const std::filesystem::path& raw);
  // Perf times of the playback underruns so far: the daemon logs each one with its time since
  // it started (to a few milliseconds).
  std::vector<double> underruns() const;
  // The null sink's configured latency in ms: it renders (and its monitor records) each
  // sample that long before the sink plays it, as a sound card's buffer would.
  std::optional<double> sink_configured_latency_ms() const;

 private:
  std::filesystem::path dir_;
  double started_ = 0.0;
  Child daemon_;
};

}  // namespace movra::bench
