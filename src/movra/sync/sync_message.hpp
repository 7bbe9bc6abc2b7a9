#pragma once
// The datagrams instances exchange: one JSON object per UDP datagram, written with its members
// in a fixed order, ", " between members and ": " inside them, non-ASCII escaped; and the
// reading of a received datagram into a checked message (or the reason it is dropped). Pure
// functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace movra::sync {

// The most of a datagram that is read; a longer one is dropped.
inline constexpr std::size_t kMaxDatagramBytes = 4096;
// The longest heard delay a start may announce (s); a longer or negative one drops the start.
inline constexpr double kMaxHeardDelay = 2.0;

// --- writing

// {"kind": "hello", "sender": id, "request_id": id} or, for a sync-all start,
// {"kind": "hello", "sender": id, "sync_all": true}.
std::string encode_hello(std::string_view sender, bool sync_all);
// {"kind": "start_on_one", "t_one_wall": t, "bpm": cpm, "sender": id[, "target_id": target]
// [, "cycle": s][, "heard_delay": s]}. Reals keep their fraction (40 is written 40.0). cycle is
// the sender's cycle as it plays (its speed factor included), in seconds; peers that do not send
// it play cycles of 60 / bpm. heard_delay is how long after a tick's moment the sender's click is
// heard (s); a peer that does not send it is taken to hear its clicks as late as the receiver.
std::string encode_start_on_one(double t_one_wall, double bpm, std::string_view sender,
                                std::optional<std::string_view> target_id = std::nullopt,
                                std::optional<double> cycle = std::nullopt,
                                std::optional<double> heard_delay = std::nullopt);
// {"kind": kind, "sender": id} for "stop_all", "mute_all" and "unmute_all".
std::string encode_plain(std::string_view kind, std::string_view sender);

// --- reading

struct Hello {
  std::string request_id;  // empty when absent
  bool sync_all = false;
};
// "start_on_one" (restarts only a stopped instance) and "sync" (restarts any instance).
struct StartOnOne {
  double t_wall = 0.0;                // t_one_wall, or t0_wall for "sync"
  double bpm = 0.0;                   // as sent: not yet limited to the program's range
  std::string target_id;              // empty when absent (always empty for "sync")
  double cycle = 0.0;                 // the sender's cycle as it plays (s); 0 when absent
  std::optional<double> heard_delay;  // the sender's heard delay (s), kMaxHeardDelay at most
  bool restart_running = false;       // "sync"
};
struct StopAll {};
struct MuteAll {
  bool muted = true;  // false for "unmute_all"
};
// "mute_track" and kinds this program does not know: accepted and ignored.
struct Ignored {
  std::string kind;
};

// Why a datagram is dropped; each reason is logged at most once a second.
enum class DropReason {
  NotJson,  // not one whole JSON text: malformed, or any byte after the object (a NUL included)
  NotObject,
  BadKind,        // "kind" missing or not text
  BadMember,      // a member of the wrong type ("sender", "request_id", "sync_all", "target_id")
  BadNumber,      // "bpm" or the time missing, not a number, or not finite; "cycle" not above 0;
                  // "heard_delay" outside 0..kMaxHeardDelay
  StaleTime,      // the start time lies more than a cycle behind or a cycle + 1 s ahead
  TooManyStarts,  // more accepted starts than an instance can follow (see SyncManager)
  Oversized,      // longer than kMaxDatagramBytes
  ForeignSource,  // not sent from this computer (127.0.0.0/8)
};
const char* drop_reason_name(DropReason reason);

using Body = std::variant<Hello, StartOnOne, StopAll, MuteAll, Ignored>;

struct Message {
  std::string sender;  // empty when absent
  Body body;
};

using Decoded = std::variant<Message, DropReason>;

// Reads one datagram's bytes (at most kMaxDatagramBytes). Structure and types only: the start
// time's window is checked by accept_start_time.
Decoded decode(std::string_view bytes);

// The program's tempo range applied to a received bpm (1..200 CPM).
double clamp_bpm(double bpm);

// The cycle (s) a start's sender plays: the cycle it announced, held within half to twice the
// nominal 60 / bpm (bpm already clamped), or the nominal one when it announced none.
double sender_cycle(const StartOnOne& start, double clamped_bpm);

// This instance's tick moment for a start whose sender hears its clicks start.heard_delay after
// start.t_wall: the sender's heard downbeat less own_heard_delay, so both are heard together.
double own_start_time(const StartOnOne& start, double own_heard_delay);

// A received start time is taken only from one cycle of its sender behind wall_now to one cycle
// plus 1 s ahead of it.
bool accept_start_time(double t_wall, double cycle, double wall_now);

// A start moment t0 moved forward by whole cycles until it is not before `earliest` (any one
// clock), so a start that has passed plays on the announced downbeats without a burst of
// overdue ticks.
double start_not_before(double t0, double earliest, double cycle);

}  // namespace movra::sync
