/*
 * Pins down the sync wire format and the arithmetic applied to a received start, with no socket or
 * thread involved. Encoder output is compared as exact text, then fed back through decode, which
 * returns either a Message whose body variant names the kind or a DropReason. The later tests take
 * the decoded StartOnOne further: its tempo is clamped, its cycle bounded, its time checked
 * against a window, shifted by the heard delays and moved past the present. The current time is
 * passed in as a plain number, so no result depends on a clock.
 */
#include "movra/sync/sync_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>

namespace movra::sync {
namespace {

constexpr const char* kId = "0f8b7f4e-3c1a-4d2b-9e5f-6a7b8c9d0e1f";

TEST(SyncWire, DatagramsAreWrittenMemberByMemberInTheirOrder) {
  // A plain hello repeats the sender's id as request_id; with sync_all set, that member gives way
  // to "sync_all": true.
  EXPECT_EQ(encode_hello(kId, false), std::string("{\"kind\": \"hello\", \"sender\": \"") + kId +
                                          "\", \"request_id\": \"" + kId + "\"}");
  EXPECT_EQ(encode_hello(kId, true),
            std::string("{\"kind\": \"hello\", \"sender\": \"") + kId + "\", \"sync_all\": true}");
  // Optional members that were not given are left out, not written as null: decode refuses a null
  // heard_delay as BadNumber.
  EXPECT_EQ(encode_start_on_one(1718000000.25, 40.0, kId, std::string_view("peer")),
            std::string("{\"kind\": \"start_on_one\", \"t_one_wall\": 1718000000.25, \"bpm\": "
                        "40.0, \"sender\": \"") +
                kId + "\", \"target_id\": \"peer\"}");
  // Sixteen significant digits have to survive. Doubles near 1.7e9 lie about 0.24 microseconds
  // apart, so the sixth decimal is still meaningful, while a default six-digit format would lose
  // even whole seconds.
  EXPECT_EQ(encode_start_on_one(1718000000.123456, 57.4, kId),
            std::string("{\"kind\": \"start_on_one\", \"t_one_wall\": 1718000000.123456, \"bpm\": "
                        "57.4, \"sender\": \"") +
                kId + "\"}");
  EXPECT_EQ(encode_start_on_one(1718000000.5, 40.0, kId, std::nullopt, 1.875),
            std::string("{\"kind\": \"start_on_one\", \"t_one_wall\": 1718000000.5, \"bpm\": "
                        "40.0, \"sender\": \"") +
                kId + "\", \"cycle\": 1.875}");
  EXPECT_EQ(encode_start_on_one(1718000000.5, 40.0, kId, std::nullopt, 1.875, 0.0412),
            std::string("{\"kind\": \"start_on_one\", \"t_one_wall\": 1718000000.5, \"bpm\": "
                        "40.0, \"sender\": \"") +
                kId + "\", \"cycle\": 1.875, \"heard_delay\": 0.0412}");
  EXPECT_EQ(encode_plain("stop_all", kId),
            std::string("{\"kind\": \"stop_all\", \"sender\": \"") + kId + "\"}");
  EXPECT_EQ(encode_plain("mute_all", "\u00e6"),
            "{\"kind\": \"mute_all\", \"sender\": \"\\u00e6\"}");
}

TEST(SyncWire, WhatIsWrittenReadsBack) {
  // Kept in a named variable because message below is a reference into it. The later cases copy
  // the body out before the temporary ends. If decode dropped the datagram, std::get throws and
  // the test fails.
  const Decoded hello = decode(encode_hello(kId, false));
  const auto& message = std::get<Message>(hello);
  EXPECT_EQ(message.sender, kId);
  EXPECT_EQ(std::get<Hello>(message.body).request_id, kId);
  EXPECT_FALSE(std::get<Hello>(message.body).sync_all);

  const auto start = std::get<StartOnOne>(
      std::get<Message>(decode(encode_start_on_one(1718000000.123456, 57.4, kId, "x"))).body);
  EXPECT_DOUBLE_EQ(start.t_wall, 1718000000.123456);
  EXPECT_DOUBLE_EQ(start.bpm, 57.4);
  EXPECT_EQ(start.target_id, "x");
  EXPECT_FALSE(start.restart_running);
  // Zero can stand for "none" because decode refuses a transmitted cycle of 0 as BadNumber.
  EXPECT_EQ(start.cycle, 0.0) << "no cycle announced";
  const auto slowed = std::get<StartOnOne>(
      std::get<Message>(decode(encode_start_on_one(1.0, 40.0, kId, std::nullopt, 1.875))).body);
  EXPECT_DOUBLE_EQ(slowed.cycle, 1.875);
  // Absence needs an empty optional here, since a heard delay of 0.0 is a real announcement to
  // own_start_time.
  EXPECT_FALSE(slowed.heard_delay) << "no heard delay announced";
  const auto heard = std::get<StartOnOne>(
      std::get<Message>(decode(encode_start_on_one(1.0, 40.0, kId, std::nullopt, 1.5, 0.09))).body);
  EXPECT_EQ(heard.heard_delay, 0.09);

  // Receivers read any order; "sync" restarts a running instance and names no target.
  const auto sync = std::get<StartOnOne>(
      std::get<Message>(decode(R"({"bpm": 90, "t0_wall": 5.5, "kind": "sync"})")).body);
  // Both start kinds decode to StartOnOne, but "sync" carries its time as t0_wall. Member order, a
  // missing sender and numbers without a decimal point do not matter.
  EXPECT_TRUE(sync.restart_running);
  EXPECT_DOUBLE_EQ(sync.t_wall, 5.5);
  EXPECT_DOUBLE_EQ(sync.bpm, 90.0);
  EXPECT_FALSE(
      std::get<MuteAll>(std::get<Message>(decode(R"({"kind": "unmute_all"})")).body).muted);
  // An unknown kind in a well-formed object is still a Message, with body Ignored; BadKind is for
  // a kind that is missing or not a string.
  EXPECT_EQ(
      std::get<Ignored>(std::get<Message>(decode(R"({"kind": "mute_track", "x": 1})")).body).kind,
      "mute_track");
}

TEST(SyncWire, HostileDatagramsAreDroppedWithTheirReason) {
  struct Case {
    // A std::string, not a C string, so that the cases with an embedded NUL keep the bytes after
    // it.
    std::string bytes;
    DropReason reason;
  };
  // Each case pins the reason as well as the refusal. Numbers too large for a double, such as
  // 1e400, already fail as JSON, whereas a missing, mistyped or out-of-range number is BadNumber.
  // The padded stop_all is otherwise valid, so only its length can refuse it.
  const Case cases[] = {
      {"", DropReason::NotJson},
      {"hello", DropReason::NotJson},
      {"{\"kind\": \"stop_all\"", DropReason::NotJson},
      {"{\"kind\": \"stop_\xff\"}", DropReason::NotJson},  // not UTF-8
      {R"({"kind": "start_on_one", "t_one_wall": NaN, "bpm": 40})", DropReason::NotJson},
      {R"(["kind", "stop_all"])", DropReason::NotObject},
      {"42", DropReason::NotObject},
      {R"({"sender": "x"})", DropReason::BadKind},
      {R"({"kind": 5})", DropReason::BadKind},
      {R"({"kind": "stop_all", "sender": 7})", DropReason::BadMember},
      {R"({"kind": "hello", "request_id": []})", DropReason::BadMember},
      {R"({"kind": "hello", "sync_all": "yes"})", DropReason::BadMember},
      {R"({"kind": "start_on_one", "t_one_wall": 1, "bpm": 40, "target_id": 3})",
       DropReason::BadMember},
      {R"({"kind": "start_on_one", "t_one_wall": 1})", DropReason::BadNumber},
      {R"({"kind": "start_on_one", "bpm": 40})", DropReason::BadNumber},
      {R"({"kind": "start_on_one", "t_one_wall": "1", "bpm": 40})", DropReason::BadNumber},
      {R"({"kind": "start_on_one", "t_one_wall": 1, "bpm": true})", DropReason::BadNumber},
      {R"({"kind": "start_on_one", "t_one_wall": 1e400, "bpm": 40})", DropReason::NotJson},
      {R"({"kind": "sync", "t0_wall": 1, "bpm": -1e999})", DropReason::NotJson},
      {R"({"kind": "sync", "t_one_wall": 1, "bpm": 40})", DropReason::BadNumber},
      {R"({"kind": "start_on_one", "t_one_wall": 1, "bpm": 40, "cycle": 0})",
       DropReason::BadNumber},
      {R"({"kind": "start_on_one", "t_one_wall": 1, "bpm": 40, "cycle": "long"})",
       DropReason::BadNumber},
      {R"({"kind": "start_on_one", "t_one_wall": 1, "bpm": 40, "heard_delay": -0.001})",
       DropReason::BadNumber},
      {R"({"kind": "sync", "t0_wall": 1, "bpm": 40, "heard_delay": 2.001})", DropReason::BadNumber},
      {R"({"kind": "start_on_one", "t_one_wall": 1, "bpm": 40, "heard_delay": null})",
       DropReason::BadNumber},
      {R"({"kind": "start_on_one", "t_one_wall": 1, "bpm": 40, "heard_delay": "0.03"})",
       DropReason::BadNumber},
      {std::string(R"({"kind": "stop_all", "pad": ")") + std::string(4096, 'x') + "\"}",
       DropReason::Oversized},
      // Whole JSON or nothing: no byte after the object, not even a NUL or white space.
      {std::string(R"({"kind": "stop_all"})") + '\0' + " junk", DropReason::NotJson},
      {std::string(R"({"kind": "stop_all"})") + '\0', DropReason::NotJson},
      {R"({"kind": "stop_all"} )", DropReason::NotJson},
      {R"({"kind": "stop_all"}x)", DropReason::NotJson},
      {std::string(R"({"kind": "stop_)") + '\0' + R"(all"})", DropReason::NotJson},
  };
  for (const Case& c : cases) {
    const Decoded decoded = decode(c.bytes);
    // Must be an ASSERT: std::get on the next line would throw if the datagram had been accepted.
    ASSERT_TRUE(std::holds_alternative<DropReason>(decoded)) << c.bytes;
    EXPECT_EQ(std::get<DropReason>(decoded), c.reason) << c.bytes;
  }
}

TEST(SyncWire, TempoIsClampedAndStartTimesKeptWithinTheSendersCycle) {
  EXPECT_EQ(clamp_bpm(0.5), 1.0);
  EXPECT_EQ(clamp_bpm(1e9), 200.0);
  EXPECT_EQ(clamp_bpm(57.4), 57.4);
  // 40 CPM: a cycle of 1.5 s; accepted from 1.5 s behind to 2.5 s ahead.
  const double now = 1000.0;
  struct Case {
    double t;
    bool accepted;
  };
  // Both ends of the window are inclusive. 998.5 and 1002.5 are exact in binary, so the edge cases
  // are not blurred by rounding.
  for (const Case c :
       {Case{now, true}, Case{now - 1.5, true}, Case{now - 1.51, false}, Case{now + 2.5, true},
        Case{now + 2.51, false}, Case{now - 1e9, false}, Case{now + 1e9, false}}) {
    EXPECT_EQ(accept_start_time(c.t, 1.5, now), c.accepted) << c.t - now;
  }
  // The sender's cycle as it plays: 15 CPM slowed by a speed factor of 0.8 is a 5 s cycle.
  StartOnOne start;
  // Nominal is 60 / 15 = 4 s, so 5 s lies within the allowed 2 s to 8 s and is used as announced.
  // The window then reaches 5 + 1 = 6 s ahead.
  start.cycle = 5.0;
  EXPECT_DOUBLE_EQ(sender_cycle(start, 15.0), 5.0);
  EXPECT_TRUE(accept_start_time(now + 4.9, sender_cycle(start, 15.0), now));
  start.cycle = 0.0;
  EXPECT_DOUBLE_EQ(sender_cycle(start, 1.0), 60.0) << "none announced: 60 / bpm";
  // Nominal is 60 / 40 = 1.5 s, hence the bounds 3.0 and 0.75. Bounding the cycle also bounds the
  // acceptance window, which an announced 1e9 would otherwise leave wide open.
  start.cycle = 1e9;
  EXPECT_DOUBLE_EQ(sender_cycle(start, 40.0), 3.0) << "held within twice the nominal cycle";
  start.cycle = 1e-9;
  EXPECT_DOUBLE_EQ(sender_cycle(start, 40.0), 0.75) << "and half of it";
}

TEST(SyncWire, AStartIsHeardWithItsSendersDownbeat) {
  StartOnOne start;
  start.t_wall = 100.0;
  EXPECT_DOUBLE_EQ(own_start_time(start, 0.03), 100.0) << "none announced: heard as late as us";
  start.heard_delay = 0.09;
  // The sender's downbeat is heard at 100 + 0.09. This side hears its own 0.03 after starting, so
  // it starts at 100.09 - 0.03 = 100.06. With a larger delay of its own it starts earlier, as in
  // the next case: 100 + 0 - 0.15 = 99.85.
  EXPECT_DOUBLE_EQ(own_start_time(start, 0.03), 100.06);
  start.heard_delay = 0.0;
  EXPECT_DOUBLE_EQ(own_start_time(start, 0.15), 99.85);
  start.heard_delay = kMaxHeardDelay;
  // The upper limit is inclusive: 2.0 passes here, while 2.001 is refused among the dropped
  // datagrams.
  EXPECT_TRUE(std::holds_alternative<Message>(
      decode(R"({"kind": "sync", "t0_wall": 1, "bpm": 40, "heard_delay": 2.0})")));
}

TEST(SyncWire, APassedStartMovesForwardByWholeCycles) {
  // Arguments are the start, the earliest moment allowed and the cycle. Moving by whole cycles
  // keeps the phase: 13.1 is 3.1 s past, more than two cycles of 1.5 s, so three are added and 10
  // + 4.5 = 14.5.
  EXPECT_DOUBLE_EQ(start_not_before(10.0, 9.0, 1.5), 10.0);   // still ahead
  EXPECT_DOUBLE_EQ(start_not_before(10.0, 10.0, 1.5), 10.0);  // now
  EXPECT_DOUBLE_EQ(start_not_before(10.0, 10.2, 1.5), 11.5);  // 0.2 s past: the next one
  EXPECT_DOUBLE_EQ(start_not_before(10.0, 13.1, 1.5), 14.5);  // three cycles on
}

}  // namespace
}  // namespace movra::sync
