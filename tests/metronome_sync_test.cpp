// Synchronised start and stop on the hub: a real engine and sync manager on the test's private
// port, with this test as the other instance.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "fake_view.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/hub/riff_player.hpp"
#include "movra/hub/tick_path.hpp"
#include "movra/rt/clock.hpp"
#include "sync_socket.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using testing::FakeView;
using testing::SyncSocket;

constexpr const char* kPeerId = "33333333-3333-4333-8333-333333333333";

class MetronomeSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metronome.attach_view(&view);
    dispatcher.run_due();  // the first poll publishes the snapshots
  }
  void TearDown() override {
    metronome.flags().running = false;
    metronome.transport_engine().stop();
    metronome.attach_view(nullptr);
  }

  // Runs the GUI side until pred holds or the time is up.
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 2s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      dispatcher.run_due();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Sends a datagram as the other instance and waits until the listener has read it; what it
  // handed to the GUI side runs at the next run of the dispatcher.
  void FromPeer(const std::string& datagram) {
    const auto before = metronome.together().sync_manager->datagrams_received();
    ASSERT_TRUE(SyncSocket::send(datagram));
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (metronome.together().sync_manager->datagrams_received() == before &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(metronome.together().sync_manager->datagrams_received(), before);
  }
  // The decoded body of the next datagram of `kind` this instance sends.
  template <class Body>
  Body Next(const char* kind) {
    const auto datagram = peer.receive_containing(std::string("\"kind\": \"") + kind + "\"");
    EXPECT_TRUE(datagram) << kind;
    if (!datagram) return {};
    const auto decoded = sync::decode(*datagram);
    const auto& message = std::get<sync::Message>(decoded);
    EXPECT_EQ(message.sender, metronome.instance_id());
    return std::get<Body>(message.body);
  }
  // Wall time of this instance's next downbeat that has not passed.
  double NextDownbeat() { return metronome.transport_engine().get_next_one_wall(0.0, 0.0); }
  void WaitForFirstTick() {
    ASSERT_TRUE(RunUntil([&] { return metronome.tick_path()._cycle_len.load() > 0.0; }));
  }

  SyncSocket peer;
  QueueDispatcher dispatcher;
  Metronome metronome{dispatcher};
  FakeView view;
};

TEST_F(MetronomeSyncTest, OnlyAPlayingInstanceAnswersAHelloWithItsNextDownbeat) {
  FromPeer(sync::encode_hello(kPeerId, false));
  EXPECT_FALSE(peer.receive_containing("start_on_one", 200ms));

  metronome.toggle_metronome();
  WaitForFirstTick();
  FromPeer(sync::encode_hello(kPeerId, false));
  const auto answer = Next<sync::StartOnOne>("start_on_one");
  EXPECT_EQ(answer.target_id, kPeerId);
  EXPECT_EQ(answer.bpm, 40.0);
  const double ahead = answer.t_wall - TransportEngine::wall_now();
  EXPECT_GT(ahead, 0.05);
  EXPECT_LT(ahead, 1.5 + 0.08);
  // On a downbeat of this instance: whole cycles of 1.5 s from its first one.
  const double cycles =
      (TransportEngine::wall_to_perf(answer.t_wall) - metronome.tick_path()._t0.load()) / 1.5;
  EXPECT_NEAR(cycles, std::round(cycles), 0.001 / 1.5);
}

TEST_F(MetronomeSyncTest, AStoppedInstanceStartsOnTheAnnouncedDownbeatAtThePeersTempo) {
  const double t_one = TransportEngine::wall_now() + 0.4;
  FromPeer(sync::encode_start_on_one(t_one, 57.4, kPeerId));
  ASSERT_TRUE(RunUntil([&] { return metronome.flags().running.load(); }));
  EXPECT_TRUE(metronome.flags().transport_running);
  EXPECT_EQ(metronome.pattern().cpm(), 57.4) << "a fractional tempo travels whole";
  EXPECT_EQ(metronome.rt()._bpm_value, 57.4);
  EXPECT_NEAR(NextDownbeat(), t_one, 0.002);
  EXPECT_TRUE(view.transport_states.back());

  // Playing now: another start-on-one leaves phase and tempo alone.
  FromPeer(sync::encode_start_on_one(t_one + 0.7, 90.0, kPeerId));
  dispatcher.run_until(QueueDispatcher::Clock::now() + 100ms);  // the datagram has arrived
  EXPECT_EQ(metronome.pattern().cpm(), 57.4);
  EXPECT_NEAR(NextDownbeat(), t_one, 0.002);
}

TEST_F(MetronomeSyncTest, APassedStartPlaysOnTheNextDownbeatWithoutABurst) {
  const double now = perf_now();
  metronome._restart_transport_at(now - 0.2);  // stopped: no pause
  EXPECT_TRUE(metronome.flags().running);
  EXPECT_NEAR(TransportEngine::wall_to_perf(NextDownbeat()), now - 0.2 + 1.5, 0.002);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(metronome.tick_path()._bar_cycle_started) << "no overdue tick fired";
}

TEST_F(MetronomeSyncTest, ARunningInstanceRestartsAfterAPauseThatDoesNotBlockAndAStopWins) {
  metronome.toggle_metronome();
  const auto before = std::chrono::steady_clock::now();
  metronome._restart_transport_at(perf_now() + 0.5);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20ms);
  EXPECT_FALSE(metronome.flags().transport_running) << "silent at once";
  metronome._stop_transport();  // a stop-all arrived during the pause
  std::this_thread::sleep_for(80ms);
  dispatcher.run_due();
  EXPECT_FALSE(metronome.flags().running);
  EXPECT_FALSE(metronome.transport_engine().is_running());

  metronome.toggle_metronome();
  const double t0 = perf_now() + 0.5;
  metronome._restart_transport_at(t0);
  ASSERT_TRUE(RunUntil([&] { return metronome.flags().transport_running.load(); }));
  EXPECT_NEAR(TransportEngine::wall_to_perf(NextDownbeat()), t0, 0.002);
}

TEST_F(MetronomeSyncTest, SyncAllAloneStartsEveryoneAtItsOwnTempoThenStopsEveryone) {
  const double pressed = TransportEngine::wall_now();
  metronome.together().toggle_sync_all();
  EXPECT_TRUE(Next<sync::Hello>("hello").sync_all);
  ASSERT_TRUE(RunUntil([&] { return metronome.flags().running.load(); }));
  const auto start = Next<sync::StartOnOne>("start_on_one");
  EXPECT_EQ(start.bpm, 40.0);
  EXPECT_TRUE(start.target_id.empty());
  EXPECT_NEAR(start.t_wall - pressed, 0.1, 0.05) << "50 ms wait and 0.05 s lead";
  EXPECT_NEAR(NextDownbeat(), start.t_wall, 0.002);

  metronome.together().toggle_sync_all();
  Next<sync::StopAll>("stop_all");
  EXPECT_FALSE(metronome.flags().running);
  EXPECT_FALSE(view.transport_states.back());
}

TEST_F(MetronomeSyncTest, SyncPlayTakesAnAnswerEvenAtTheFallbackAndElseStartsAlone) {
  metronome.together().toggle_sync_play();
  const auto hello = Next<sync::Hello>("hello");
  EXPECT_EQ(hello.request_id, metronome.instance_id());
  EXPECT_FALSE(hello.sync_all);
  // The answer is read after the 100 ms fall-back fell due but before it ran: one start, on
  // the answer.
  std::this_thread::sleep_for(120ms);
  const double t_one = TransportEngine::wall_now() + 0.3;
  const std::size_t shown = view.transport_states.size();
  FromPeer(sync::encode_start_on_one(t_one, 90.0, kPeerId, metronome.instance_id()));
  ASSERT_TRUE(RunUntil([&] { return metronome.flags().running.load(); }));
  dispatcher.run_due();
  EXPECT_EQ(view.transport_states.size(), shown + 1) << "started once";
  EXPECT_EQ(metronome.pattern().cpm(), 90.0);
  EXPECT_NEAR(NextDownbeat(), t_one, 0.002);

  metronome.together().toggle_sync_play();  // stops this one alone
  EXPECT_FALSE(metronome.flags().running);
  EXPECT_FALSE(peer.receive_containing("stop_all", 100ms));

  metronome.together().toggle_sync_play();  // nobody answers
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return metronome.flags().running.load(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, 90ms);
  EXPECT_EQ(metronome.pattern().cpm(), 90.0);
}

TEST_F(MetronomeSyncTest, MuteAllMutesEveryInstanceAndAPeerMutesThisOne) {
  metronome.together().toggle_mute_all();
  Next<sync::MuteAll>("mute_all");
  EXPECT_TRUE(metronome.flags().global_muted);
  EXPECT_TRUE(metronome.flags().audio_muted);
  EXPECT_TRUE(view.mute_states.back());
  metronome.together().toggle_mute_all();
  EXPECT_FALSE(Next<sync::MuteAll>("unmute_all").muted);
  EXPECT_FALSE(metronome.flags().global_muted);

  FromPeer(sync::encode_plain("mute_all", kPeerId));
  ASSERT_TRUE(RunUntil([&] { return metronome.flags().global_muted.load(); }));
  EXPECT_TRUE(metronome.flags().audio_muted);
  EXPECT_TRUE(view.mute_states.back());
}

TEST_F(MetronomeSyncTest, ARunningInstanceAnnouncesADownbeatForANewInstance) {
  metronome.together()._announce_downbeat_to_new_instance();
  EXPECT_FALSE(peer.receive_containing("start_on_one", 100ms)) << "stopped: nothing to join";
  metronome.toggle_metronome();
  metronome.together()._announce_downbeat_to_new_instance();
  const auto start = Next<sync::StartOnOne>("start_on_one");
  EXPECT_TRUE(start.target_id.empty());
  EXPECT_GE(start.t_wall - TransportEngine::wall_now(), 0.55);
  EXPECT_NEAR(start.t_wall, metronome.transport_engine().get_next_one_wall(40.0, 0.6), 0.002);
}

TEST_F(MetronomeSyncTest, ASynchronisedStartPlaysTheQueueFromItsFirstSlot) {
  SimpleBassline& riffs = metronome.bassline();
  const auto riff = [](Riff bars, double tempo) {
    RiffRecord r;
    r.bars = std::move(bars);
    r.target_bars = 1;
    r.settings.num_beats = 2;
    r.settings.tempo = tempo;
    return r;
  };
  riffs.set_slot(0, riff({{50, 51}}, 120));
  riffs.set_slot(2, riff({{70, 71}}, 60));
  riffs._queue_set_mode(QueueManager::MODE_LOOP);
  riffs.queue.add_slot(0);
  riffs.queue.add_slot(2);
  std::vector<int> notes;
  metronome.tick_path().add_tick_observer([&](const TickPath::VisualTick& tick) {
    if (tick.sub == 0) notes.push_back(tick.note);
  });
  const struct {
    const char* path;
    bool announces;  // this instance tells the others when and in which tempo
    std::function<void()> start;
  } starts[] = {
      {"sync-all alone", true, [&] { metronome.together().toggle_sync_all(); }},
      {"a peer's start on one", false,
       [&] {
         FromPeer(sync::encode_start_on_one(TransportEngine::wall_now() + 0.3, 120.0, kPeerId));
       }},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.path);
    riffs.queue.pop_next();  // an earlier run left the queue at its second slot
    notes.clear();
    start.start();
    ASSERT_TRUE(RunUntil([&] { return notes.size() >= 3; }));
    EXPECT_EQ(notes[0], 50);
    EXPECT_EQ(notes[1], 51);
    EXPECT_EQ(notes[2], 70);
    if (start.announces) {
      // The others are told the tempo this instance starts in: its first riff's.
      EXPECT_EQ(Next<sync::StartOnOne>("start_on_one").bpm, 120.0);
    }
    metronome._stop_transport();
  }
}

}  // namespace
}  // namespace movra
