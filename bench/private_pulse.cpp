/*
 * Starts helper programs as child processes and uses them to run a private PulseAudio daemon with
 * a null sink. Child forks, waits for and ends one program, and run_command() wraps it for short
 * commands. PulseServer points this process at its own socket and asks pactl until the daemon
 * answers; afterwards it can record the sink's monitor, and read underruns from the daemon's log
 * and the latency from pactl's listing.
 */
#include "private_pulse.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "movra/rt/clock.hpp"

namespace movra::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Child::spawn(const std::vector<std::string>& args, const std::string& out_file) {
  // O_CLOEXEC closes these descriptors at exec; the copies dup2() makes as stdout and stderr do
  // not carry the flag and stay open.
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err =
      ::open((out_file + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // execvp() wants writable strings. The copy and the pointers into it are built before the fork,
  // because the child must not allocate.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = (out < 0 || err < 0) ? -1 : ::fork();
  if (pid_ == 0) {
    // The child: only async-signal-safe calls until exec. It ends with this process; SIGTERM
    // lets a JACK server leave the machine's table of servers (a killed one keeps its slot).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl() took effect, its death signal would never come, so the
    // child leaves by itself.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  // True means only that the fork worked. A program that cannot be run shows up later as exit
  // status 127.
  return pid_ > 0;
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by a signal gives -1, so run_command() counts it as failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Child::alive() const {
  int status = 0;
  // With WNOHANG, waitpid() returns 0 while the child is still running.
  return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Looks every 10 ms for up to 3 s whether the child has gone, and only then kills it and
  // collects it.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

bool run_command(const std::vector<std::string>& args, const std::string& out_file) {
  Child child;
  return child.spawn(args, out_file) && child.wait() == 0;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool PulseServer::start(const fs::path& dir) {
  dir_ = dir;
  const std::string socket = (dir / "native").string();
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", (dir / "runtime").c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  // memfd off: with memfd, a daemon serving a recorder and a player at once can abort.
  started_ = perf_now();
  const bool spawned = daemon_.spawn(
      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
       "--realtime=yes", "--high-priority=yes", "--enable-memfd=no", "--log-level=debug",
       "--log-time=1", "--log-target=file:" + log_file().string(), "-L",
       "module-null-sink sink_name=movra_null rate=44100 channels=2 norewinds=1", "-L",
       "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
      (dir / "pulse.out").string());
  if (!spawned) return false;
  // Up to 100 tries with 50 ms between them, about 5 s plus pactl's own time. A daemon that has
  // ended stops the wait early.
  for (int i = 0; i < 100 && daemon_.alive(); ++i) {
    if (run_command({"pactl", "info"}, (dir / "pactl.out").string())) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool PulseServer::record_monitor(Child& recorder, const fs::path& raw) {
  // parec writes the samples to stdout, so raw becomes the recording itself: 44100 frames of 4
  // bytes, 176,400 bytes a second.
  return recorder.spawn({"parec", "-d", "movra_null.monitor", "--format=s16le", "--rate=44100",
                         "--channels=2", "--raw", "--latency-msec=50"},
                        raw.string());
}

std::vector<double> PulseServer::underruns() const {
  std::vector<double> times;
  std::ifstream in(log_file());
  for (std::string line; std::getline(in, line);) {
    // The search comes first, so front() is not called on an empty line.
    if (line.find("Implicit underrun") == std::string::npos || line.front() != '(') continue;
    // The log's times count from the daemon's start: "(   2.500|" with started_ at 100 gives
    // 102.5.
    times.push_back(started_ + std::atof(line.c_str() + 1));
  }
  return times;
}

std::optional<double> PulseServer::sink_configured_latency_ms() const {
  const fs::path out = dir_ / "sinks.out";
  if (!run_command({"pactl", "list", "sinks"}, out.string())) return std::nullopt;
  const std::string text = file_text(out);
  const auto at = text.find("configured ");
  if (at == std::string::npos) return std::nullopt;
  // pactl gives microseconds, so "configured 50000 usec" becomes 50.0 ms. The first match in the
  // listing is used.
  return std::atof(text.c_str() + at + std::strlen("configured ")) / 1000.0;
}

}  // namespace movra::bench
