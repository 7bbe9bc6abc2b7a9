/*
 * Turns sync messages into JSON text and back, and does the arithmetic on received tempos and
 * start times. Encoders build an ordered object and share one writer; decode checks size and form
 * before the members and returns either a message or the first reason to drop it. Numbers that are
 * well formed but out of range for this instance are left to the helpers at the end. For a
 * received start these depend on each other: the clamped tempo feeds the cycle, and the cycle
 * feeds the time window. Nothing here keeps state between calls.
 */
#include "movra/sync/sync_message.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "movra/model/beat_pattern.hpp"

namespace movra::sync {

namespace {

using Json = nlohmann::ordered_json;

constexpr double kStartWindowLead = 1.0;  // seconds beyond one cycle a start may lie ahead
// How far an announced cycle may lie from the nominal one (a speed factor of 2 to 0.5).
constexpr double kMinCycleShare = 0.5;
constexpr double kMaxCycleShare = 2.0;

// The object's members in their order, ", " between members and ": " between name and value.
std::string write(const Json& object) {
  // Built member by member because the library's compact dump puts no space after commas and
  // colons. The true passed to dump escapes non-ASCII characters, so the text is plain ASCII.
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : object.items()) {
    if (!first) out += ", ";
    first = false;
    out += Json(name).dump(-1, ' ', true);
    out += ": ";
    out += value.dump(-1, ' ', true);
  }
  out += "}";
  return out;
}

// Optional text member: absent is "", a non-text value is nullopt.
std::optional<std::string> text_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  // A JSON null counts as absent here, whereas number_member refuses it.
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Required finite number.
std::optional<double> number_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Serves both start kinds, which differ in the name of the time member and in whether a running
// instance restarts.
Decoded decode_start(const Json& object, std::string sender, const char* time_name,
                     bool restart_running) {
  StartOnOne start;
  start.restart_running = restart_running;
  const auto t = number_member(object, time_name);
  const auto bpm = number_member(object, "bpm");
  if (!t || !bpm) return DropReason::BadNumber;
  start.t_wall = *t;
  start.bpm = *bpm;
  // Absent is fine, but a cycle that is present and unusable, null included, drops the whole
  // datagram instead of falling back to the nominal cycle.
  if (object.contains("cycle")) {
    const auto cycle = number_member(object, "cycle");
    if (!cycle || *cycle <= 0.0) return DropReason::BadNumber;
    start.cycle = *cycle;
  }
  if (object.contains("heard_delay")) {
    const auto delay = number_member(object, "heard_delay");
    if (!delay || *delay < 0.0 || *delay > kMaxHeardDelay) return DropReason::BadNumber;
    start.heard_delay = *delay;
  }
  // Only a start that spares running instances can be aimed; for the other kind a target_id is not
  // even read.
  if (!restart_running) {
    const auto target = text_member(object, "target_id");
    if (!target) return DropReason::BadMember;
    start.target_id = *target;
  }
  return Message{std::move(sender), start};
}

}  // namespace

std::string encode_hello(std::string_view sender, bool sync_all) {
  Json object;
  object["kind"] = "hello";
  object["sender"] = sender;
  // Carries either the flag or a request_id, not both. The request_id is the sender's own id,
  // which an answer returns as target_id.
  if (sync_all) {
    object["sync_all"] = true;
  } else {
    object["request_id"] = sender;
  }
  return write(object);
}

std::string encode_start_on_one(double t_one_wall, double bpm, std::string_view sender,
                                std::optional<std::string_view> target_id,
                                std::optional<double> cycle, std::optional<double> heard_delay) {
  // Values not given are left out, not written as null, because decode_start refuses a null cycle
  // or heard_delay.
  Json object;
  object["kind"] = "start_on_one";
  object["t_one_wall"] = t_one_wall;
  object["bpm"] = bpm;
  object["sender"] = sender;
  if (target_id) object["target_id"] = *target_id;
  if (cycle) object["cycle"] = *cycle;
  if (heard_delay) object["heard_delay"] = *heard_delay;
  return write(object);
}

std::string encode_plain(std::string_view kind, std::string_view sender) {
  Json object;
  object["kind"] = kind;
  object["sender"] = sender;
  return write(object);
}

// The sync manager builds its rate-limited log texts from these names, so two reasons with the
// same name would share one limit.
const char* drop_reason_name(DropReason reason) {
  switch (reason) {
    case DropReason::NotJson:
      return "not JSON";
    case DropReason::NotObject:
      return "not a JSON object";
    case DropReason::BadKind:
      return "no kind";
    case DropReason::BadMember:
      return "member of the wrong type";
    case DropReason::BadNumber:
      return "bpm or time missing, or a number not finite or out of range";
    case DropReason::StaleTime:
      return "start time outside one cycle behind to one cycle + 1 s ahead";
    case DropReason::TooManyStarts:
      return "too many starts";
    case DropReason::Oversized:
      return "longer than 4096 bytes";
    case DropReason::ForeignSource:
      return "not sent from this computer";
  }
  return "unknown";
}

Decoded decode(std::string_view bytes) {
  // Comes first, so the work spent on a single datagram stays bounded.
  if (bytes.size() > kMaxDatagramBytes) return DropReason::Oversized;
  // The parser takes a NUL for the end of its input and allows white space after the value:
  // a datagram is the object and nothing else.
  if (bytes.find('\0') != std::string_view::npos) return DropReason::NotJson;
  // With exceptions off, malformed text gives a discarded value, which the next line turns into a
  // drop reason.
  Json object = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) return DropReason::NotJson;
  if (!object.is_object()) return DropReason::NotObject;
  // Refuses white space after the object. Calling back() needs a non-empty view, which holds
  // because empty input has already failed to parse.
  if (bytes.back() != '}') return DropReason::NotJson;
  const auto kind_it = object.find("kind");
  if (kind_it == object.end() || !kind_it->is_string()) return DropReason::BadKind;
  const std::string kind = kind_it->get<std::string>();
  auto sender = text_member(object, "sender");
  if (!sender) return DropReason::BadMember;

  if (kind == "hello") {
    Hello hello;
    const auto request_id = text_member(object, "request_id");
    if (!request_id) return DropReason::BadMember;
    hello.request_id = *request_id;
    if (const auto it = object.find("sync_all"); it != object.end() && !it->is_null()) {
      if (!it->is_boolean()) return DropReason::BadMember;
      hello.sync_all = it->get<bool>();
    }
    return Message{std::move(*sender), hello};
  }
  if (kind == "start_on_one") return decode_start(object, std::move(*sender), "t_one_wall", false);
  if (kind == "sync") return decode_start(object, std::move(*sender), "t0_wall", true);
  if (kind == "stop_all") return Message{std::move(*sender), StopAll{}};
  if (kind == "mute_all") return Message{std::move(*sender), MuteAll{true}};
  if (kind == "unmute_all") return Message{std::move(*sender), MuteAll{false}};
  // An unknown kind is a valid message, not a drop, so a kind this instance does not know is
  // passed on under its name.
  return Message{std::move(*sender), Ignored{kind}};
}

double clamp_bpm(double bpm) {
  // An out-of-range tempo moves to the nearest bound, so the start is still followed.
  return std::clamp(bpm, BeatPattern::kMinCpm, BeatPattern::kMaxCpm);
}

double sender_cycle(const StartOnOne& start, double clamped_bpm) {
  // At 30 cycles a minute the nominal cycle is 2 s, so an announced 5 s becomes 4 s and 0.5 s
  // becomes 1 s. A cycle of zero or less means none was announced and gives 2 s.
  const double nominal = 60.0 / clamped_bpm;
  if (start.cycle <= 0.0) return nominal;
  return std::clamp(start.cycle, nominal * kMinCycleShare, nominal * kMaxCycleShare);
}

double own_start_time(const StartOnOne& start, double own_heard_delay) {
  // A start at 100.00 s from a sender heard 0.05 s late, on an instance heard 0.02 s late, moves
  // to 100.03 s; both are then heard at 100.05 s. Without an announced delay the two terms cancel
  // and the time stays.
  return start.t_wall + start.heard_delay.value_or(own_heard_delay) - own_heard_delay;
}

bool accept_start_time(double t_wall, double cycle, double wall_now) {
  // With the clock at 100 s and a cycle of 2 s, times from 98 s to 103 s pass, both ends included.
  return t_wall >= wall_now - cycle && t_wall <= wall_now + cycle + kStartWindowLead;
}

double start_not_before(double t0, double earliest, double cycle) {
  // Moves t0 by whole cycles, which keeps the phase: t0 10, earliest 13 and cycle 2 give ceil(1.5)
  // = 2 cycles, so 14. The negated test also catches a NaN cycle, and a zero one never reaches the
  // division.
  if (t0 >= earliest || !(cycle > 0.0)) return t0;
  return t0 + std::ceil((earliest - t0) / cycle) * cycle;
}

}  // namespace movra::sync
