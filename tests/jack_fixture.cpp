#include "jack_fixture.hpp"

#include <fcntl.h>
#include <jack/jack.h>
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
#include <thread>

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

std::string unique_client_name(const char* prefix) {
  static std::atomic<int> counter{0};
  return std::string(prefix) + std::to_string(++counter);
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
jack_client_t* open_client(const std::string& server) {
  jack_set_error_function(silent);
  jack_set_info_function(silent);
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      "movra-test-monitor", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
      &status, server.c_str());
  jack_set_error_function(nullptr);
  jack_set_info_function(nullptr);
  return client;
}

bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::unique_ptr<JackServer> JackServer::start(std::string& error, int period_frames,
                                              bool realtime) {
  const std::string name =
      "movra-test-" + std::to_string(::getpid()) + "-" + unique_client_name("");
  const std::string log_file = (std::filesystem::temp_directory_path() / (name + ".log")).string();
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  ::setenv("MOVRA_MIDI_API", "jack", 1);

  // Real-time threads above the transport and MIDI sender threads of tests running beside.
  std::vector<std::string> args = {"jackd", realtime ? "--realtime" : "--no-realtime",
                                   "-P",    "80",
                                   "-n",    name,
                                   "-d",    "dummy",
                                   "-r",    std::to_string(kSampleRate),
                                   "-p",    std::to_string(period_frames)};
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
    // The child: only async-signal-safe calls until exec. The server dies with the test
    // process, even when a crash keeps the fixture from stopping it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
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
    if (reaped(pid)) {
      server->pid_ = -1;
      error = "jackd exited at start: " + file_text(log_file);
      return nullptr;
    }
    if (jack_client_t* monitor = open_client(name)) {
      server->monitor_ = monitor;
      jack_set_xrun_callback(monitor, &JackServer::on_xrun, server.get());
      jack_activate(monitor);
      return server;
    }
    std::this_thread::sleep_for(20ms);
  }
  error = "jackd accepted no client within 5 s: " + file_text(log_file);
  return nullptr;
}

int JackServer::on_xrun(void* self) {
  ++static_cast<JackServer*>(self)->xruns_;
  return 0;
}

JackServer::~JackServer() {
  if (monitor_) jack_client_close(monitor_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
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

JackMidiReceiver::JackMidiReceiver() : JackMidiReceiver(unique_client_name("movra-rx")) {}

JackMidiReceiver::JackMidiReceiver(const std::string& client)
    : port_name_(client + ":in"), in_(RtMidi::UNIX_JACK, client) {
  {
    std::lock_guard lock(mutex_);  // publishes the storage to JACK's thread
    received_.reserve(kReceiverCapacity);
  }
  in_.setCallback(&JackMidiReceiver::on_message, this);
  in_.openVirtualPort("in");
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

JackMidiSender::JackMidiSender() : JackMidiSender(unique_client_name("movra-tx")) {}

JackMidiSender::JackMidiSender(const std::string& client)
    : port_name_(client + ":out"), out_(RtMidi::UNIX_JACK, client) {
  out_.openVirtualPort("out");
}

void JackMidiSender::send(const std::vector<unsigned char>& message) {
  out_.sendMessage(&message);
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
  if (!server_) GTEST_SKIP() << "No JACK server could be started: " << start_error_;
  xruns_at_start_ = server_->xruns();
}

void JackTest::TearDown() {
  if (server_ && HasFailure() && server_->xruns() != xruns_at_start_) {
    std::cerr << "Note: JACK missed " << server_->xruns() - xruns_at_start_
              << " cycle(s) during this test; MIDI in those cycles may be lost or garbled.\n";
  }
}

}  // namespace movra::testing
