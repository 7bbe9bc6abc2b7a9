// The sync manager on real sockets: the test's private port on loopback, a stand-in instance.
#include "movra/sync/sync_manager.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "movra/engine/transport_engine.hpp"
#include "sync_socket.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using testing::SyncSocket;

constexpr const char* kOwnId = "11111111-1111-4111-8111-111111111111";
constexpr const char* kPeerId = "22222222-2222-4222-8222-222222222222";

// What the manager asked of the instance, in order.
class FakeHost : public SyncHost {
 public:
  bool sync_running() const override { return running; }
  std::optional<Downbeat> sync_next_downbeat(double safety) const override {
    asked_safety = safety;
    if (slow_answers) std::this_thread::sleep_for(1ms);
    if (!playing) return std::nullopt;
    return Downbeat{downbeat_wall, 40.0, 1.875};
  }
  double sync_heard_delay() const override { return heard_delay; }
  void sync_start(double bpm, double t0_perf, double cycle) override {
    log.push_back("start");
    starts.push_back({bpm, t0_perf});
    cycles.push_back(cycle);
  }
  void sync_tempo(double bpm) override { log.push_back("tempo " + std::to_string(bpm)); }
  void sync_stop() override { log.push_back("stop"); }
  void sync_mute(bool muted) override { log.push_back(muted ? "mute" : "unmute"); }

  std::atomic<bool> running{false};
  std::atomic<bool> playing{false};
  std::atomic<bool> slow_answers{false};  // a busy instance: each hello takes 1 ms
  double downbeat_wall = 1718000000.5;
  std::atomic<double> heard_delay{0.03};
  mutable std::atomic<double> asked_safety{0.0};
  std::vector<std::string> log;
  std::vector<std::pair<double, double>> starts;
  std::vector<double> cycles;
};

class SyncManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.start_listener();
    ASSERT_TRUE(manager.listening());
  }

  // Sends the datagrams, waits until the listener has read them, and runs what they handed to
  // the GUI thread: the effects in the order applied (coalesced as the manager does).
  std::vector<std::string> Deliver(const std::vector<std::string>& datagrams) {
    const auto before = manager.datagrams_received();
    for (const auto& d : datagrams) EXPECT_TRUE(SyncSocket::send(d));
    return Applied(before + datagrams.size());
  }
  // Waits until the listener has read `count` datagrams in all, then runs their effects.
  std::vector<std::string> Applied(std::uint64_t count) {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (manager.datagrams_received() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(manager.datagrams_received(), count);
    dispatcher.run_due();
    return std::exchange(host.log, {});
  }

  // A start half a second from now: within the window a start is taken in.
  static double Soon() { return TransportEngine::wall_now() + 0.5; }
  static std::string Peer(const char* kind) { return sync::encode_plain(kind, kPeerId); }
  static std::string StartFromPeer(double t_wall, double bpm, const char* target = nullptr) {
    return target != nullptr ? sync::encode_start_on_one(t_wall, bpm, kPeerId, target)
                             : sync::encode_start_on_one(t_wall, bpm, kPeerId);
  }

  FakeHost host;
  QueueDispatcher dispatcher;
  SyncManager manager{host, dispatcher, kOwnId, SyncConfig::from_environment()};
};

TEST_F(SyncManagerTest, SendsTheWireFormatToTheGroup) {
  SyncSocket peer;
  ASSERT_TRUE(manager.broadcast_hello(true));
  ASSERT_TRUE(manager.broadcast_stop_all());
  ASSERT_TRUE(manager.broadcast_start_on_one(1718000000.5, 40.0));
  host.heard_delay = 0.045;
  ASSERT_TRUE(manager.broadcast_start_on_one(1718000000.5, 40.0, 1.5));
  EXPECT_EQ(peer.receive(), sync::encode_hello(kOwnId, true));
  EXPECT_EQ(peer.receive(), sync::encode_plain("stop_all", kOwnId));
  EXPECT_EQ(peer.receive(), std::string("{\"kind\": \"start_on_one\", \"t_one_wall\": "
                                        "1718000000.5, \"bpm\": 40.0, \"sender\": \"") +
                                kOwnId + "\", \"heard_delay\": 0.03}");
  EXPECT_EQ(peer.receive(),
            sync::encode_start_on_one(1718000000.5, 40.0, kOwnId, std::nullopt, 1.5, 0.045));
  // The manager heard all four and ignored them as its own.
  EXPECT_TRUE(Deliver({}).empty());
}

TEST_F(SyncManagerTest, AHelloIsAnsweredWithTheNextDownbeatOnlyWhilePlaying) {
  SyncSocket peer;
  Deliver({sync::encode_hello(kPeerId, false)});
  EXPECT_FALSE(peer.receive_containing("start_on_one", 200ms)) << "stopped: no answer";

  host.playing = true;
  Deliver({sync::encode_hello(kPeerId, false)});
  EXPECT_EQ(peer.receive_containing("start_on_one"),
            sync::encode_start_on_one(host.downbeat_wall, 40.0, kOwnId, kPeerId, 1.875, 0.03));
  EXPECT_DOUBLE_EQ(host.asked_safety, 0.08);
  Deliver({sync::encode_hello(kPeerId, true)});  // sync-all: the answer names nobody
  EXPECT_EQ(peer.receive_containing("start_on_one"),
            sync::encode_start_on_one(host.downbeat_wall, 40.0, kOwnId, std::nullopt, 1.875, 0.03));
}

TEST_F(SyncManagerTest, StopAndMuteAreObeyedAndStartsFollowTheirRules) {
  for (const char* kind : {"mute_all", "unmute_all", "stop_all"}) {
    EXPECT_EQ(
        Deliver({Peer(kind)}),
        (std::vector<std::string>{std::string(kind).substr(0, std::string_view(kind).find('_'))}));
  }

  // Aimed at another instance, or this instance runs: ignored. "sync" restarts even then.
  EXPECT_TRUE(Deliver({StartFromPeer(Soon(), 40.0, "someone-else")}).empty());
  host.running = true;
  EXPECT_TRUE(Deliver({StartFromPeer(Soon(), 40.0)}).empty());
  EXPECT_EQ(Deliver({R"({"kind": "sync", "t0_wall": )" + std::to_string(Soon()) +
                     R"(, "bpm": 57.4, "sender": "x"})"}),
            (std::vector<std::string>{"start"}));
  host.running = false;
  host.starts.clear();
  const double t_one = Soon();
  EXPECT_EQ(Deliver({StartFromPeer(t_one, 1e9, kOwnId)}), (std::vector<std::string>{"start"}));
  ASSERT_EQ(host.starts.size(), 1u);
  EXPECT_EQ(host.starts[0].first, 200.0) << "the tempo is clamped to the program's range";
  EXPECT_NEAR(host.starts[0].second, TransportEngine::wall_to_perf(t_one), 0.002);
  // Our own datagrams come back through the loopback and change nothing.
  EXPECT_TRUE(Deliver({sync::encode_plain("mute_all", kOwnId)}).empty());
}

TEST_F(SyncManagerTest, HostileDatagramsChangeNothing) {
  const double now = TransportEngine::wall_now();
  const std::vector<std::string> hostile = {
      "not json",
      "[1, 2, 3]",
      "{\"kind\": \"mute_\xc3\x28\"}",
      R"({"kind": 5, "sender": "x"})",
      R"({"kind": "mute_all", "sender": 7})",
      R"({"kind": "start_on_one", "bpm": 40})",
      R"({"kind": "start_on_one", "t_one_wall": "soon", "bpm": 40})",
      R"({"kind": "start_on_one", "t_one_wall": 1e999, "bpm": 40})",
      StartFromPeer(now - 10.0, 40.0),  // a cycle and more behind
      StartFromPeer(now + 3.0, 40.0),   // more than a cycle + 1 s ahead
      StartFromPeer(now + 1e12, 40.0),
      std::string(R"({"kind": "mute_all", "pad": ")") + std::string(5000, 'x') + "\"}",
      R"({"kind": "mute_track", "track": 1})",
      R"({"kind": "reboot"})",
  };
  EXPECT_TRUE(Deliver(hostile).empty());
}

TEST_F(SyncManagerTest, EffectsAreCoalescedInOrderOfArrival) {
  // What is pending is replaced: the last mute wins, and a start followed by a stop ends
  // stopped, at the start's tempo.
  EXPECT_EQ(Deliver({Peer("unmute_all"), Peer("mute_all"), StartFromPeer(Soon(), 57.5),
                     Peer("stop_all")}),
            (std::vector<std::string>{"mute", "tempo 57.500000", "stop"}));
  // A stop followed by a start: both run, in that order.
  EXPECT_EQ(Deliver({Peer("stop_all"), StartFromPeer(Soon(), 40.0)}),
            (std::vector<std::string>{"stop", "start"}));

  const std::string start = StartFromPeer(Soon(), 40.0);
  for (int i = 0; i < 5000; ++i) {
    SyncSocket::send(start);
    SyncSocket::send(Peer(i % 2 == 0 ? "mute_all" : "unmute_all"));
  }
  // Nothing queues on the GUI side while it is busy: one pending drain at the most.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(dispatcher.pending(), 1u);
}

TEST_F(SyncManagerTest, OnlyDatagramsFromThisComputerAreHeard) {
  const auto foreign = SyncSocket::non_loopback_address();
  if (!foreign) GTEST_SKIP() << "this computer has no address outside 127.0.0.0/8";
  const auto before = manager.datagrams_received();
  ASSERT_TRUE(SyncSocket::send(Peer("mute_all"), foreign->c_str()));
  ASSERT_TRUE(SyncSocket::send(Peer("unmute_all"), "127.0.0.2"));
  EXPECT_EQ(Applied(before + 2), (std::vector<std::string>{"unmute"}));
}

TEST_F(SyncManagerTest, TheFirstAnswerOrTheFallbackClaimsAWaitingStart) {
  manager.begin_waiting_for_answer();
  EXPECT_EQ(Deliver({StartFromPeer(Soon(), 40.0, kOwnId)}), (std::vector<std::string>{"start"}));
  EXPECT_FALSE(manager.claim_fallback()) << "the answer claimed the start";

  manager.begin_waiting_for_answer();
  EXPECT_TRUE(manager.claim_fallback());
  EXPECT_TRUE(Deliver({StartFromPeer(Soon(), 40.0, kOwnId)}).empty())
      << "an answer after the fall-back does not start a second time";
  manager.end_waiting();
  EXPECT_EQ(Deliver({StartFromPeer(Soon(), 40.0, kOwnId)}), (std::vector<std::string>{"start"}));
}

TEST_F(SyncManagerTest, AnAnswerNotTakenLeavesTheWaitToTheFallback) {
  const double now = TransportEngine::wall_now();
  manager.begin_waiting_for_answer();
  EXPECT_TRUE(Deliver({StartFromPeer(now + 10.0, 40.0, kOwnId)}).empty()) << "stale";
  host.running = true;  // started meanwhile by its own button: it keeps its phase
  EXPECT_TRUE(Deliver({StartFromPeer(Soon(), 40.0, kOwnId)}).empty()) << "running";
  EXPECT_TRUE(manager.claim_fallback()) << "nothing claimed the wait";
  manager.end_waiting();
  host.running = false;

  // A peer at 15 CPM slowed to a 5 s cycle by its speed control: its next downbeat 4.9 s ahead
  // is taken, and a start that has passed moves on by that cycle.
  manager.begin_waiting_for_answer();
  EXPECT_EQ(Deliver({sync::encode_start_on_one(now + 4.9, 15.0, kPeerId, kOwnId, 5.0)}),
            (std::vector<std::string>{"start"}));
  EXPECT_FALSE(manager.claim_fallback());
  ASSERT_EQ(host.cycles.size(), 1u);
  EXPECT_DOUBLE_EQ(host.cycles[0], 5.0);
}

TEST_F(SyncManagerTest, AStartIsMovedSoItsDownbeatIsHeardWithTheSenders) {
  // This instance hears its clicks 30 ms after their moment; a peer that does not say is taken
  // to hear its own as late, one that hears them 60 ms later starts this one 60 ms later.
  const double t_one = Soon();
  EXPECT_EQ(Deliver({StartFromPeer(t_one, 40.0, kOwnId)}), (std::vector<std::string>{"start"}));
  EXPECT_EQ(Deliver({sync::encode_start_on_one(t_one, 40.0, kPeerId, kOwnId, 1.5, 0.09)}),
            (std::vector<std::string>{"start"}));
  ASSERT_EQ(host.starts.size(), 2u);
  EXPECT_NEAR(host.starts[0].second, TransportEngine::wall_to_perf(t_one), 0.002);
  EXPECT_NEAR(host.starts[1].second - host.starts[0].second, 0.060, 0.002);

  // The window is checked on the moved moment: 1.2 s behind is taken at 40 CPM (a cycle of
  // 1.5 s), but not when this instance hears its clicks 0.5 s later than the sender.
  host.heard_delay = 0.5;
  const double behind = TransportEngine::wall_now() - 1.2;
  EXPECT_TRUE(
      Deliver({sync::encode_start_on_one(behind, 40.0, kPeerId, kOwnId, 1.5, 0.0)}).empty());
  EXPECT_EQ(Deliver({StartFromPeer(behind, 40.0, kOwnId)}), (std::vector<std::string>{"start"}));
}

TEST_F(SyncManagerTest, AcceptedStartsComeNoFasterThanTheInstanceCanFollow) {
  // Valid "sync" datagrams at 100 a second for a second, applied as they come.
  const auto begin = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  for (; sent < 100; ++sent) {
    SyncSocket::send(R"({"kind": "sync", "t0_wall": )" + std::to_string(Soon()) +
                     R"(, "bpm": 40.0, "sender": "x"})");
    std::this_thread::sleep_for(10ms);
    dispatcher.run_due();
  }
  Applied(manager.datagrams_received() + 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // A burst of three, then one a second.
  EXPECT_GE(host.starts.size(), 1u);
  EXPECT_LE(host.starts.size(), 3u + static_cast<std::size_t>(std::ceil(seconds)));
}

TEST_F(SyncManagerTest, AFloodNeitherHoldsUpTheListenersEndNorItsNextAnswer) {
  host.playing = true;
  // 10 000 hostile datagrams within about half a second, from a socket that stays open.
  SyncSocket flood_socket;
  const std::vector<std::string> hostile = {"junk",
                                            sync::encode_hello(kPeerId, false),
                                            StartFromPeer(Soon(), 1.0),
                                            R"({"kind": "sync", "t0_wall": 1, "bpm": 40})",
                                            Peer("stop_all"),
                                            std::string(5000, '{')};
  for (int i = 0; i < 10000; ++i) flood_socket.send_raw(hostile[i % hostile.size()]);
  std::this_thread::sleep_for(1s);
  dispatcher.run_due();
  SyncSocket peer;
  ASSERT_TRUE(SyncSocket::send(sync::encode_hello("44444444-4444-4444-8444-444444444444", false)));
  EXPECT_TRUE(peer.receive_containing("44444444-4444-4444-8444-444444444444"))
      << "a hello a second after the flood is answered";

  // A flood the listener cannot keep up with (each hello takes it 1 ms) does not keep it from
  // ending: it looks for its wake-up between two reads.
  host.slow_answers = true;
  std::atomic<bool> stopped{false};
  std::atomic<bool> flooded_out{false};
  std::thread flood([&] {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!stopped) {
      if (std::chrono::steady_clock::now() > until) {
        flooded_out = true;
        return;
      }
      flood_socket.send_raw(hostile[1]);
    }
  });
  std::this_thread::sleep_for(200ms);
  manager.stop_listener();
  stopped = true;
  flood.join();
  EXPECT_FALSE(flooded_out) << "the listener ended only when the flood did";
  EXPECT_FALSE(manager.listening());
}

TEST_F(SyncManagerTest, SocketsCloseOnExecAndTheListenerEndsWhenAsked) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string target = std::filesystem::read_symlink(entry.path()).string();
    if (!target.starts_with("socket:") && target.find("eventfd") == std::string::npos) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the directory's own descriptor has gone
    EXPECT_NE(flags & FD_CLOEXEC, 0) << target;
  }
  const auto before = std::chrono::steady_clock::now();
  manager.stop_listener();
  EXPECT_FALSE(manager.listening());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

TEST(SyncManagerSend, AFailedSendReportsItsReason) {
  FakeHost host;
  QueueDispatcher dispatcher;
  SyncConfig config = SyncConfig::from_environment();
  config.group = "no group";
  SyncManager manager(host, dispatcher, kOwnId, config);
  const SendResult sent = manager.broadcast_stop_all();
  EXPECT_FALSE(sent);
  EXPECT_NE(sent.error.find("no group"), std::string::npos) << sent.error;
}

}  // namespace
}  // namespace movra
