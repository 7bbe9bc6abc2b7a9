// The real-time building blocks under real threads: values are never seen half-built, nothing
// is lost or reordered, and the writer frees what it replaced once no reader can reach it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "movra/rt/handover_ring.hpp"
#include "movra/rt/rt_shared.hpp"
#include "movra/rt/spsc_ring.hpp"
#include "movra/rt/try_slot.hpp"

namespace movra {
namespace {

TEST(RtShared, ReadersSeeWholeValuesAndReplacedOnesAreFreed) {
  // Every published list holds one number repeated; a reader that saw two numbers in one list
  // saw a half-built value.
  RtShared<std::vector<int>> shared(std::vector<int>(64, 0));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto value = shared.read();
        for (int x : *value) {
          if (x != value->front()) torn.fetch_add(1);
        }
      }
    });
  }
  std::weak_ptr<const std::vector<int>> first = shared.read();
  for (int generation = 1; generation <= 20000; ++generation) {
    shared.publish(std::vector<int>(64, generation));
  }
  done = true;
  for (std::thread& t : readers) t.join();
  shared.collect();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(shared.read()->front(), 20000);
  EXPECT_TRUE(first.expired()) << "a replaced value no reader holds is freed by collect()";
}

TEST(RtShared, AValueAReaderHoldsIsKeptUntilItLetsGo) {
  RtShared<int> shared(1);
  auto held = shared.read();
  std::weak_ptr<const int> watch = held;
  shared.publish(2);
  shared.collect();
  EXPECT_FALSE(watch.expired());
  held.reset();  // the reader's copy was not the last reference: nothing freed on its thread
  EXPECT_FALSE(watch.expired());
  shared.collect();
  EXPECT_TRUE(watch.expired());
}

TEST(TrySlot, ReadersSeeWholeValuesAndTheLastStoreWins) {
  struct Pair {
    long a;
    long b;
  };
  TrySlot<Pair> slot;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const Pair p = slot.read();
      if (p.a != p.b) torn.fetch_add(1);
    }
  });
  // A reader preempted while it holds the slot makes every store fail until it runs again:
  // go on until some stores went through.
  long stored = 0;
  for (long i = 1; i <= 200000 || stored == 0; ++i) {
    if (slot.try_store({i, i})) stored = i;
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(stored, 0);
  EXPECT_EQ(slot.read().a, stored);
}

TEST(Rings, EveryValueArrivesOnceInEachProducersOrderAndAFullRingRefuses) {
  constexpr int kPerProducer = 50000;
  HandoverRing<int> ring(256);
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&ring, p] {
      for (int i = 0; i < kPerProducer;) {
        if (ring.push(p * kPerProducer + i)) ++i;
      }
    });
  }
  std::vector<int> next(3, 0);
  int received = 0;
  bool in_order = true;
  while (received < 3 * kPerProducer) {
    int v;
    if (!ring.pop(v)) continue;
    const int p = v / kPerProducer;
    in_order = in_order && v % kPerProducer == next[static_cast<std::size_t>(p)]++;
    ++received;
  }
  for (std::thread& t : producers) t.join();
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(ring.empty());

  SpscRing<int, 4> small;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(small.push(i));
  EXPECT_FALSE(small.push(4)) << "a full ring refuses, it does not overwrite";
  int v = -1;
  ASSERT_TRUE(small.pop(v));
  EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace movra
