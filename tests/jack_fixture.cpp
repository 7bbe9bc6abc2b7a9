#include "jack_fixture.hpp"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "movra/midi/rtmidi_backend.hpp"

extern char** environ;

// ThreadSanitizer builds: libjack's lock-free ring buffer, through which RtMidi's JACK back end
// hands messages to JACK's thread, is not instrumented, so its reads and writes look like races.
extern "C" const char* __tsan_default_suppressions() {
  return "race:jack_ringbuffer_read\nrace:jack_ringbuffer_peek\nrace:jack_ringbuffer_write\n";
}

namespace movra::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReceiverCapacity = 16384;  // messages one receiver keeps

// "<prefix>-<pid>-<n>": unique on this machine while this process lives. libjack binds each
// client's notification socket in one folder shared by every server of this user, under the
// client's name alone, so two test processes that both opened "movra-rx2" on their own
// servers would take each other's socket.
std::string unique_name(const char* prefix) {
  static std::atomic<int> counter{0};
  return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Forgets every JACK_* variable the calling shell exported (a default server, promiscuous
// mode, driver folders), so that only the settings below reach libjack and jackd.
void clear_jack_environment() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("JACK_")) names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void silent(const char*) {}

// A client of the named server, or nullptr when it cannot connect now (libjack's complaints
// silenced).
jack_client_t* open_client(const std::string& server, const std::string& name) {
  jack_set_error_function(silent);
  jack_set_info_function(silent);
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      name.c_str(),
      static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), &status,
      server.c_str());
  jack_set_error_function(nullptr);
  jack_set_info_function(nullptr);
  return client;
}

// Opens the port, or throws naming the client and the server when the client could not reach
// the server (RtMidi then only warns, and the port fails).
void open_virtual_port(RtMidi& midi, const std::string& client, const std::string& port) {
  try {
    midi.openVirtualPort(port);
  } catch (const RtMidiError& e) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    throw std::runtime_error("JACK client " + client + " could not open its port on server " +
                             (server != nullptr ? server : "?") + ": " + e.getMessage());
  }
}

bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::unique_ptr<JackServer> JackServer::start(std::string& error, int period_frames,
                                              bool realtime) {
  clear_jack_environment();
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  ::setenv("MOVRA_MIDI_API", "jack", 1);
  ::setenv("MOVRA_MIDI_CLIENT", unique_name("movra").c_str(), 1);
  // A machine holds at most eight JACK servers; while other test runs fill the table, a new
  // server exits at once ("Too many servers already active"), so it is tried again for a while.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    bool may_retry = false;
    if (auto server = launch(error, may_retry, period_frames, realtime)) return server;
    if (!may_retry || std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(250ms);
  }
}

std::unique_ptr<JackServer> JackServer::launch(std::string& error, bool& may_retry,
                                               int period_frames, bool realtime) {
  const std::string name = unique_name("movra-test");
  const std::string log_file = (std::filesystem::temp_directory_path() / (name + ".log")).string();
  ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);

  // Server options before "-d": real-time threads above the transport and MIDI sender threads
  // of tests running beside, and a small port table that keeps the shared memory small.
  std::vector<std::string> args = {"jackd",      realtime ? "--realtime" : "--no-realtime",
                                   "-P",         "80",
                                   "--port-max", "64",
                                   "-n",         name,
                                   "-d",         "dummy",
                                   "-r",         std::to_string(kSampleRate),
                                   "-p",         std::to_string(period_frames)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    error = "cannot write " + log_file + ": " + std::strerror(errno);
    return nullptr;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec. The server ends with the test
    // process, even when a crash keeps the fixture from stopping it; SIGTERM lets it leave
    // the machine's server table, which a killed server would keep filled for good.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execvp("jackd", argv.data());
    ::_exit(127);
  }
  ::close(log_fd);
  if (pid < 0) {
    error = std::string("cannot run jackd: ") + std::strerror(errno);
    return nullptr;
  }

  std::unique_ptr<JackServer> server(new JackServer(pid, name, log_file, period_frames));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      server->pid_ = -1;
      may_retry = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);  // 127: no jackd to run
      error = "jackd " + name + " exited at start:\n" + server->log();
      return nullptr;
    }
    if (jack_client_t* monitor = open_client(name, unique_name("movra-monitor"))) {
      server->monitor_ = monitor;
      jack_set_xrun_callback(monitor, &JackServer::on_xrun, server.get());
      jack_activate(monitor);
      return server;
    }
    std::this_thread::sleep_for(20ms);
  }
  error = "jackd " + name + " accepted no client within 5 s:\n" + server->log();
  return nullptr;
}

std::string JackServer::log() const {
  return file_text(log_file_);
}

bool JackServer::running() const {
  siginfo_t info{};
  return pid_ > 0 &&
         ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

int JackServer::on_xrun(void* self) {
  auto& server = *static_cast<JackServer*>(self);
  ++server.xruns_;
  std::lock_guard lock(server.xrun_mutex_);
  server.xrun_moments_.push_back(std::chrono::steady_clock::now());
  return 0;
}

bool JackServer::missed_cycle_between(std::chrono::steady_clock::time_point from,
                                      std::chrono::steady_clock::time_point to) const {
  constexpr auto kReportLag = std::chrono::milliseconds(50);
  std::lock_guard lock(xrun_mutex_);
  return std::ranges::any_of(
      xrun_moments_, [&](auto at) { return at >= from - kReportLag && at <= to + kReportLag; });
}

JackServer::~JackServer() {
  if (monitor_) jack_client_close(monitor_);
  if (pid_ > 0) {
    // A clean exit takes the server out of the machine's server table; SIGKILL is the last
    // resort, since a killed server's entry stays.
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!reaped(pid_)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::error_code ignored;
  std::filesystem::remove(log_file_, ignored);
}

JackMidiReceiver::JackMidiReceiver() : JackMidiReceiver(unique_name("movra-rx")) {}

JackMidiReceiver::JackMidiReceiver(const std::string& client)
    : port_name_(client + ":in"), in_(RtMidi::UNIX_JACK, client) {
  {
    std::lock_guard lock(mutex_);  // publishes the storage to JACK's thread
    received_.reserve(kReceiverCapacity);
  }
  in_.setCallback(&JackMidiReceiver::on_message, this);
  open_virtual_port(in_, client, "in");
}

void JackMidiReceiver::on_message(double, std::vector<unsigned char>* message, void* self) {
  auto& receiver = *static_cast<JackMidiReceiver*>(self);
  bool awaited = false;
  {
    std::lock_guard lock(receiver.mutex_);
    if (receiver.received_.size() == receiver.received_.capacity()) return;  // full: dropped
    Slot slot{std::chrono::steady_clock::now(), std::min(message->size(), std::size_t{3}), {}};
    std::copy_n(message->begin(), slot.size, slot.data.begin());
    receiver.received_.push_back(slot);
    awaited = receiver.received_.size() == receiver.awaited_;
  }
  if (awaited) receiver.arrived_.notify_all();
}

bool JackMidiReceiver::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  awaited_ = count;
  return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::vector<ReceivedMessage> JackMidiReceiver::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<ReceivedMessage> all;
  for (const Slot& slot : received_) {
    all.push_back({slot.at, {slot.data.begin(), slot.data.begin() + slot.size}});
  }
  return all;
}

std::vector<std::vector<unsigned char>> JackMidiReceiver::bytes() const {
  std::vector<std::vector<unsigned char>> all;
  for (const auto& message : messages()) all.push_back(message.bytes);
  return all;
}

bool JackMidiReceiver::prime(const std::function<void()>& poke, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    poke();
    if (wait_for(1, 20ms)) {
      std::this_thread::sleep_for(50ms);
      clear();
      return true;
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void JackMidiReceiver::clear() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

JackMidiSender::JackMidiSender() : JackMidiSender(unique_name("movra-tx")) {}

JackMidiSender::JackMidiSender(const std::string& client)
    : port_name_(client + ":out"), out_(RtMidi::UNIX_JACK, client) {
  open_virtual_port(out_, client, "out");
}

JackMidiSender::~JackMidiSender() {
  try {
    close_before_destroying(out_);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "closing the test sender failed: " << e.what();
  }
}

void JackMidiSender::send(const std::vector<unsigned char>& message) {
  out_.sendMessage(&message);
}

JackFrameReceiver::JackFrameReceiver() : slots_(kReceiverCapacity) {
  const std::string client = unique_name("movra-frx");
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  client_ = open_client(server != nullptr ? server : "", client);
  if (client_ == nullptr) throw std::runtime_error("JACK client " + client + " could not open");
  port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (port_ == nullptr || jack_set_process_callback(client_, &JackFrameReceiver::process, this) ||
      jack_activate(client_)) {
    jack_client_close(client_);
    throw std::runtime_error("JACK client " + client + " could not open its port");
  }
  port_name_ = client + ":in";
}

JackFrameReceiver::~JackFrameReceiver() {
  jack_client_close(client_);
}

// JACK's clock counts microseconds; its distance to the steady clock is read back to back.
int JackFrameReceiver::process(std::uint32_t frames, void* self) {
  auto& receiver = *static_cast<JackFrameReceiver*>(self);
  void* buffer = jack_port_get_buffer(receiver.port_, frames);
  const jack_nframes_t first = jack_last_frame_time(receiver.client_);
  const std::int64_t steady_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
  const std::int64_t offset_ns = steady_ns - static_cast<std::int64_t>(jack_get_time()) * 1000;
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0 || event.size > 3) continue;
    const std::size_t n = receiver.count_.load(std::memory_order_relaxed);
    if (n >= receiver.slots_.size()) return 0;
    Slot& slot = receiver.slots_[n];
    slot.at_ns =
        static_cast<std::int64_t>(jack_frames_to_time(receiver.client_, first + event.time)) *
            1000 +
        offset_ns;
    slot.offset = event.time;
    slot.size = static_cast<std::uint8_t>(event.size);
    std::copy_n(event.buffer, event.size, slot.data.begin());
    receiver.count_.store(n + 1, std::memory_order_release);
  }
  return 0;
}

bool JackFrameReceiver::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count_.load(std::memory_order_acquire) - cleared_.load() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<JackFrameReceiver::Event> JackFrameReceiver::events() const {
  std::vector<Event> events;
  const std::size_t n = count_.load(std::memory_order_acquire);
  for (std::size_t i = cleared_.load(); i < n; ++i) {
    const Slot& slot = slots_[i];
    events.push_back(
        {std::chrono::steady_clock::time_point(std::chrono::nanoseconds(slot.at_ns)), slot.offset,
         std::vector<unsigned char>(slot.data.begin(), slot.data.begin() + slot.size)});
  }
  return events;
}

std::unique_ptr<JackServer> JackTest::server_;
std::string JackTest::start_error_;

void JackTest::start_server(int period_frames, bool realtime) {
  server_ = JackServer::start(start_error_, period_frames, realtime);
}

void JackTest::TearDownTestSuite() {
  server_.reset();
}

void JackTest::SetUp() {
  ASSERT_TRUE(server_) << "No JACK server could be started: " << start_error_;
  xruns_at_start_ = server_->xruns();
}

void JackTest::TearDown() {
  if (!server_ || !HasFailure()) return;
  if (server_->xruns() != xruns_at_start_) {
    std::cerr << "Note: JACK missed " << server_->xruns() - xruns_at_start_
              << " cycle(s) during this test; MIDI in those cycles may be lost or garbled.\n";
  }
  std::cerr << "JACK server " << server_->name()
            << (server_->running() ? " (running)" : " (no longer running)") << ", its log:\n"
            << server_->log() << "\n";
}

}  // namespace movra::testing
