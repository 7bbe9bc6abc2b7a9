#pragma once
// A real MIDI system for tests: a private JACK server on the dummy back end, and JACK MIDI
// ports of the test's own that record what arrives or send on demand.
//
// The server runs as `jackd --no-realtime --port-max 64 -n <unique name> -d dummy -r 48000
// -p <period>` (256 frames unless a suite asks for another period; a timing suite may ask for
// real-time threads, --realtime -P 80, which also gives every client's JACK thread real-time
// priority) with JACK_NO_AUDIO_RESERVATION=1. Before any client opens, this process forgets
// every JACK_* variable of the calling shell and gets JACK_DEFAULT_SERVER=<name>,
// MOVRA_MIDI_API=jack and MOVRA_MIDI_CLIENT=<unique name>: servers and clients carry this
// process's id in their names, so parallel test processes and a user's own JACK server never
// meet. Every JACK client must be closed before the server is stopped.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace movra::testing {

class JackServer {
 public:
  static constexpr int kSampleRate = 48000;

  // Starts a server with periods of period_frames (with real-time threads when realtime is
  // set and the system allows them) and waits (5 s at most) until a client can connect to it;
  // a server that exits at once (the machine's table of servers is full) is tried again for up
  // to 30 s. nullptr and a reason with the server's log in error when that fails.
  static std::unique_ptr<JackServer> start(std::string& error, int period_frames, bool realtime);
  // Stops the server by its PID: SIGTERM, then SIGKILL after 10 s.
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& name() const { return name_; }
  // What jackd has written so far.
  std::string log() const;
  // False once the server process has ended.
  bool running() const;
  // One period in seconds: JACK hands MIDI on at the start of the period after it was sent.
  double period_seconds() const { return static_cast<double>(period_frames_) / kSampleRate; }
  // Cycles the server has missed so far (xruns). In a missed cycle JACK may drop or garble
  // MIDI, so a test that judges delivery is only meaningful while this stays unchanged; on a
  // loaded machine or in a sanitizer build a big burst can miss a cycle.
  std::uint64_t xruns() const { return xruns_.load(); }
  // Whether the server missed a cycle from `from` to `to`, give or take a few periods (JACK
  // reports a missed cycle a little after it).
  bool missed_cycle_between(std::chrono::steady_clock::time_point from,
                            std::chrono::steady_clock::time_point to) const;

 private:
  JackServer(pid_t pid, std::string name, std::string log_file, int period_frames)
      : pid_(pid),
        name_(std::move(name)),
        log_file_(std::move(log_file)),
        period_frames_(period_frames) {}
  // One server under a new name; may_retry tells whether a failure may pass.
  static std::unique_ptr<JackServer> launch(std::string& error, bool& may_retry, int period_frames,
                                            bool realtime);
  static int on_xrun(void* self);

  pid_t pid_;
  std::string name_;
  std::string log_file_;  // jackd's output
  int period_frames_;
  jack_client_t* monitor_ = nullptr;  // our own client, which hears of xruns
  std::atomic<std::uint64_t> xruns_{0};
  mutable std::mutex xrun_mutex_;
  std::vector<std::chrono::steady_clock::time_point> xrun_moments_;  // when each was reported
};

struct ReceivedMessage {
  std::chrono::steady_clock::time_point at;
  std::vector<unsigned char> bytes;
};

// A JACK MIDI input port ("<client>:in") in a client of its own that records every channel
// message (up to 3 bytes each, the first 16384 of them) with the time it arrived.
class JackMidiReceiver {
 public:
  JackMidiReceiver();
  // A receiver in a client of that name (a device that comes back under its old name).
  explicit JackMidiReceiver(const std::string& client);
  JackMidiReceiver(const JackMidiReceiver&) = delete;
  JackMidiReceiver& operator=(const JackMidiReceiver&) = delete;
  // The name under which the program lists this port among its outputs.
  const std::string& port_name() const { return port_name_; }
  // Waits until at least count messages have arrived; false on timeout.
  bool wait_for(std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  std::vector<ReceivedMessage> messages() const;
  std::vector<std::vector<unsigned char>> bytes() const;
  // Makes sure a new connection to this port carries messages: JACK may lose what is sent in
  // the first cycles after a client or connection appears. Calls poke (which should send
  // something here) every 20 ms until a message arrives, lets stragglers come in, then
  // forgets everything received. False when nothing arrived within the timeout.
  bool prime(const std::function<void()>& poke,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  void clear();

 private:
  // A received channel message, stored without allocating: the callback runs inside JACK's
  // process cycle, and a slow one (a sanitizer build) makes JACK drop or garble a whole cycle.
  struct Slot {
    std::chrono::steady_clock::time_point at;
    std::size_t size;
    std::array<unsigned char, 3> data;
  };

  static void on_message(double, std::vector<unsigned char>* message, void* self);

  std::string port_name_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Slot> received_;  // capacity reserved up front
  std::size_t awaited_ = 0;     // wake the waiter only once this many have arrived
  RtMidiIn in_;                 // last: stops calling back before the rest goes
};

// A JACK MIDI input port ("<client>:in") in a client of its own, made with libjack alone, that
// records every message of up to 3 bytes (the first 16384) with the moment of its frame: the
// start of its period on the steady clock plus its frame offset, as a sound module there plays
// it.
class JackFrameReceiver {
 public:
  struct Event {
    std::chrono::steady_clock::time_point at_frame;
    std::uint32_t offset;  // the frame within its period
    std::vector<unsigned char> bytes;
  };

  JackFrameReceiver();
  ~JackFrameReceiver();
  JackFrameReceiver(const JackFrameReceiver&) = delete;
  JackFrameReceiver& operator=(const JackFrameReceiver&) = delete;
  const std::string& port_name() const { return port_name_; }
  // Waits until at least count messages have arrived; false on timeout.
  bool wait_for(std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;
  std::vector<Event> events() const;
  void clear() { cleared_.store(count_.load()); }

 private:
  struct Slot {
    std::int64_t at_ns;  // steady clock
    std::uint32_t offset;
    std::uint8_t size;
    std::array<unsigned char, 3> data;
  };
  static int process(std::uint32_t frames, void* self);

  std::string port_name_;
  std::vector<Slot> slots_;  // sized up front; written by JACK's thread only
  std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> cleared_{0};
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
};

// A JACK MIDI output port ("<client>:out") in a client of its own.
class JackMidiSender {
 public:
  JackMidiSender();
  ~JackMidiSender();
  JackMidiSender(const JackMidiSender&) = delete;
  JackMidiSender& operator=(const JackMidiSender&) = delete;
  // The name under which the program lists this port among its inputs.
  const std::string& port_name() const { return port_name_; }
  void send(const std::vector<unsigned char>& message);

 private:
  explicit JackMidiSender(const std::string& client);

  std::string port_name_;
  RtMidiOut out_;
};

// Base for tests that need the server: one server per test suite. Each test fails with the
// reason when no server could be started, and a failed test prints the server's log. A suite
// that needs another period defines its own SetUpTestSuite calling start_server.
class JackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_server(256, false); }
  static void start_server(int period_frames, bool realtime);
  static void TearDownTestSuite();
  void SetUp() override;
  // Says so when a failed test coincided with missed JACK cycles.
  void TearDown() override;
  static JackServer& server() { return *server_; }

 private:
  static std::unique_ptr<JackServer> server_;
  static std::string start_error_;
  std::uint64_t xruns_at_start_ = 0;
};

}  // namespace movra::testing
