#pragma once
// Instances on one computer act together through small JSON datagrams on a multicast group that
// never leaves the computer: a hello asks running instances for their next downbeat ("one"),
// a start-on-one starts a stopped instance there at the sender's tempo, stop-all stops and
// mute-all / unmute-all mute every instance.
//
// The listener thread receives on the group joined on the loopback interface only, drops what
// did not come from 127.0.0.0/8 and what is malformed, answers hellos itself and hands every
// other effect to the GUI thread through the dispatcher: coalesced into at most one pending
// transport change and one pending mute change, in their order of arrival, so a flood can
// neither queue without bound nor reorder a start and a stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "movra/utils/dispatcher.hpp"
#include "movra/sync/sync_message.hpp"

struct sockaddr_in;

namespace movra {

// Where the datagrams go.
struct SyncConfig {
  std::string group;  // MCAST_GRP
  int port = 0;       // MCAST_PORT, or MOVRA_SYNC_PORT (1..65535) when set
  int ttl = 1;        // 1, or MOVRA_SYNC_TTL when it is "0" (tests: the datagram stays here)
  static SyncConfig from_environment();
};

// What the sync manager asks of its instance.
class SyncHost {
 public:
  virtual ~SyncHost() = default;
  // Listener thread: this instance runs (a start-on-one leaves it alone).
  virtual bool sync_running() const = 0;
  // Listener thread: the answer to a hello, when this instance plays and has handled a tick:
  // its next downbeat (wall time) at least `safety` s ahead and its tempo (the real-time CPM).
  struct Downbeat {
    double t_one_wall;
    double bpm;
    double cycle;  // s, as this instance plays it (its speed factor included)
  };
  virtual std::optional<Downbeat> sync_next_downbeat(double safety) const = 0;
  // Any thread: how long after a tick's moment its click is heard (s), announced with every
  // start and used to hear a received start together with its sender.
  virtual double sync_heard_delay() const = 0;
  // GUI thread: take over `bpm` CPM (already in the program's range) and start (or restart) on
  // perf time t0, the sender's downbeat moved by the difference of the heard delays, of a
  // sender whose cycles last `cycle` s as it plays them.
  virtual void sync_start(double bpm, double t0_perf, double cycle) = 0;
  // GUI thread: take over `bpm` CPM without starting (a start that a stop came right after).
  virtual void sync_tempo(double bpm) = 0;
  // GUI thread: stop, even when already stopped.
  virtual void sync_stop() = 0;
  // GUI thread: set both mute flags and show them.
  virtual void sync_mute(bool muted) = 0;
};

// The outcome of one send: the failure's text when it could not be sent (it is logged too).
struct SendResult {
  bool ok = true;
  std::string error;
  explicit operator bool() const { return ok; }
};

class SyncManager {
 public:
  // A running instance announces its next downbeat at least this far ahead of a hello.
  static constexpr double kAnswerMargin = 0.08;

  // host and dispatcher outlive the manager. No socket is opened until start_listener().
  SyncManager(SyncHost& host, Dispatcher& dispatcher, std::string instance_id, SyncConfig config);
  ~SyncManager();
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  // --- sending (any thread): one datagram each on a socket of its own.
  SendResult broadcast_hello(bool sync_all = false);
  // cycle: this instance's cycle as it plays (s), announced with the start when given; the
  // instance's heard delay is announced with it.
  SendResult broadcast_start_on_one(double t_one_wall, double bpm,
                                    std::optional<double> cycle = std::nullopt);
  SendResult broadcast_stop_all();
  SendResult broadcast_mute_all();
  SendResult broadcast_unmute_all();
  SendResult _send_mcast(const std::string& payload);

  // --- receiving
  // GUI thread: starts the listener thread once; later calls do nothing.
  void start_listener();
  // GUI thread: wakes the listener and waits for it to end; its socket is closed.
  void stop_listener();
  // Whether the listener has joined the group and receives.
  bool listening() const { return listening_.load(std::memory_order_acquire); }
  // Datagrams the listener has read and handled or dropped (its own included), for the log
  // and for tests that wait for it.
  std::uint64_t datagrams_received() const { return received_.load(std::memory_order_acquire); }

  // --- a start that waits for answers (GUI thread)
  // Before a sync-play or sync-all hello: from now on, the first accepted start-on-one claims
  // the start.
  void begin_waiting_for_answer();
  // The fall-back timer: true when no answer has claimed the start (and from now on none
  // will); false when one has, whose start is then on its way to the GUI thread.
  bool claim_fallback();
  // The wait is over (the start ran).
  void end_waiting();

  const std::string& instance_id() const { return instance_id_; }

 private:
  enum class Wait { Idle, Waiting, Answered, FellBack };
  struct Effect {
    // Tempo: a start that a later stop replaced keeps its tempo.
    enum Kind { Start, Tempo, Stop, Mute } kind;
    double bpm = 0.0;
    double t0_perf = 0.0;
    double cycle = 0.0;
    bool muted = false;
  };

  void listen(int socket_fd);
  void receive_all(int socket_fd);
  void handle_datagram(const sockaddr_in& source, std::string_view bytes);
  void handle(const sync::Message& message);
  void answer_hello(const sync::Hello& hello);
  void accept_start(const sync::StartOnOne& start);
  bool start_allowed();
  void push_effect(const Effect& effect);
  void drain_effects();
  void apply(const Effect& effect);
  void report_drop(sync::DropReason reason);
  // A record that outside input triggers, written at most once a second per text.
  void log_limited(std::map<std::string, std::chrono::steady_clock::time_point>& last,
                   const std::string& text, bool warning);
  SendResult send(const std::string& payload, const char* what);

  SyncHost& host_;
  Dispatcher& dispatcher_;
  const std::string instance_id_;
  const SyncConfig config_;

  std::thread _listener_thread;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};  // the listener ends at its next read
  std::atomic<bool> listening_{false};
  std::atomic<std::uint64_t> received_{0};

  std::atomic<Wait> wait_{Wait::Idle};

  std::mutex effects_mutex_;
  std::deque<Effect> effects_;  // at most one transport change (or a stop then a start) + a mute
  bool drain_posted_ = false;   // under effects_mutex_

  using Clock = std::chrono::steady_clock;
  // A burst of `burst`, then `per_second` a second.
  struct TokenBucket {
    double burst;
    double per_second;
    double tokens = 0.0;
    Clock::time_point at{};
    bool take(Clock::time_point now);
  };

  // Listener thread only.
  std::map<std::string, Clock::time_point> last_logged_;  // drop reason or kind -> last record
  TokenBucket answers_;
  TokenBucket starts_;
  // GUI thread only.
  std::map<std::string, Clock::time_point> last_applied_logged_;
};

}  // namespace movra
