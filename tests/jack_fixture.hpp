#pragma once
// A real MIDI system for tests: a private JACK server on the dummy back end, and JACK MIDI
// ports of the test's own that record what arrives or send on demand.
//
// The server runs as `jackd --no-realtime -n <unique name> -d dummy -r 48000 -p 256` with
// JACK_NO_AUDIO_RESERVATION=1; this process gets JACK_DEFAULT_SERVER=<name> and
// MOVRA_MIDI_API=jack before any client opens. Every JACK client must be closed before the
// server is stopped.

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace movra::testing {

class JackServer {
 public:
  // Starts a server and waits (5 s at most) until a client can connect to it. nullptr and a
  // reason in error when that fails.
  static std::unique_ptr<JackServer> start(std::string& error);
  // Stops the server by its PID: SIGTERM, then SIGKILL after 3 s.
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& name() const { return name_; }

 private:
  JackServer(pid_t pid, std::string name, std::string log_file)
      : pid_(pid), name_(std::move(name)), log_file_(std::move(log_file)) {}
  pid_t pid_;
  std::string name_;
  std::string log_file_;  // jackd's output
};

struct ReceivedMessage {
  std::chrono::steady_clock::time_point at;
  std::vector<unsigned char> bytes;
};

// A JACK MIDI input port ("<client>:in") in a client of its own that records every message.
class JackMidiReceiver {
 public:
  JackMidiReceiver();
  JackMidiReceiver(const JackMidiReceiver&) = delete;
  JackMidiReceiver& operator=(const JackMidiReceiver&) = delete;
  // The name under which the program lists this port among its outputs.
  const std::string& port_name() const { return port_name_; }
  // Waits until at least count messages have arrived; false on timeout.
  bool wait_for(std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  std::vector<ReceivedMessage> messages() const;
  std::vector<std::vector<unsigned char>> bytes() const;

 private:
  explicit JackMidiReceiver(const std::string& client);
  static void on_message(double, std::vector<unsigned char>* message, void* self);

  std::string port_name_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedMessage> received_;
  RtMidiIn in_;  // last: stops calling back before the rest goes
};

// A JACK MIDI output port ("<client>:out") in a client of its own.
class JackMidiSender {
 public:
  JackMidiSender();
  // The name under which the program lists this port among its inputs.
  const std::string& port_name() const { return port_name_; }
  void send(const std::vector<unsigned char>& message);

 private:
  explicit JackMidiSender(const std::string& client);

  std::string port_name_;
  RtMidiOut out_;
};

// Base for tests that need the server: one server per test suite; each test is skipped with
// the reason when no server could be started.
class JackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

 private:
  static std::unique_ptr<JackServer> server_;
  static std::string start_error_;
};

}  // namespace movra::testing
