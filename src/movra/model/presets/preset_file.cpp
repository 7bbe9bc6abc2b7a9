/*
 * Turns a PresetData into JSON text and reads such text back, keeping what passes its check.
 * Writing puts the set fields one by one into an ordered object, so the order of the calls is the
 * order of the keys. Reading hands each key to a Reader together with a check; into stores a value
 * only after its check succeeds, and a failure adds a line to the shared skipped list instead of
 * ending the read. Text that holds no JSON object, or a file that cannot be read, gives an error
 * and no data.
 */
#include "movra/model/presets/preset_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "movra/model/beat_pattern.hpp"
#include "movra/model/json_checks.hpp"
#include "movra/model/themes.hpp"
#include "movra/utils/bounded_file.hpp"

namespace movra {

namespace {

using json_checks::list_of;
using json_checks::real_in;
using json_checks::whole_in;
using Json = nlohmann::ordered_json;

// Used for writing alone: slot_of looks only at what follows the last underscore, so "x_3" is read
// as slot 3 just like "riff_slot_3".
constexpr const char* kSlotPrefix = "riff_slot_";
// Port names and sample paths: at most this many, and this long.
constexpr std::size_t kMaxPorts = 256;
constexpr std::size_t kMaxNameBytes = 4096;

// The slot number after the last underscore of a member's name, when it is 0..8.
std::optional<int> slot_of(const std::string& name) {
  const std::size_t underscore = name.rfind('_');
  if (underscore == std::string::npos) return std::nullopt;
  const std::string_view digits = std::string_view(name).substr(underscore + 1);
  int slot = -1;
  // The whole rest of the name must be the number: from_chars stops at the first character that
  // does not fit, so "3a" leaves end short, no digits at all sets error, and "-1" parses but falls
  // below 0.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), slot);
  if (error != std::errc() || end != digits.data() + digits.size() || slot < 0 ||
      slot >= RiffRecord::kSlots) {
    return std::nullopt;
  }
  return slot;
}

// Assigns out before the last checks, so after false it may hold the refused text; into passes a
// scratch value for that reason. The size is counted in bytes, not characters.
bool text_in(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return !out.empty() && out.size() <= kMaxNameBytes && out.find('\0') == std::string::npos;
}

// The reader of one file: each present key checked, the failures named.
class Reader {
 public:
  // Keeps a reference, so the parsed object must outlive the Reader.
  explicit Reader(const nlohmann::json& object) : object_(object) {}

  // Reads key when present; read(value) false leaves it out with reason.
  template <class Read>
  void key(const char* name, Read read, const char* reason = "wrong type or out of range") {
    // A missing key is no failure: its field stays empty and nothing is reported.
    if (!object_.contains(name)) return;
    if (!read(object_.at(name))) skipped.push_back(std::string("\"") + name + "\": " + reason);
  }

  // Public because slots_in and the tempo trainer's branch add their own, more exact reasons to
  // the same list.
  std::vector<std::string> skipped;

 private:
  const nlohmann::json& object_;
};

// Adapts a check to what Reader::key calls. The check fills a local value, so a refused key leaves
// the optional empty rather than half filled. The returned lambda refers to field and must not
// outlive it.
template <class T>
auto into(std::optional<T>& field, bool (*check)(const nlohmann::json&, T&)) {
  return [&field, check](const nlohmann::json& v) {
    T value{};
    if (!check(v, value)) return false;
    field = std::move(value);
    return true;
  };
}

bool cpm_in(const nlohmann::json& v, double& out) {
  return real_in(v, BeatPattern::kMinCpm, BeatPattern::kMaxCpm, out);
}
bool volume_in(const nlohmann::json& v, double& out) {
  return real_in(v, 0.0, 1.0, out);
}
// A count the program cuts to its whole part: beats, the theme index.
bool cut_in(const nlohmann::json& v, int lo, int hi, int& out) {
  // The range is tested on the real value, before the cut: 3.9 beats become 3, but -0.5 is refused
  // although its whole part would be 0. It also means the cast only meets values that fit an int.
  double d = 0.0;
  if (!real_in(v, lo, hi, d)) return false;
  out = static_cast<int>(std::trunc(d));
  return true;
}
bool beats_in(const nlohmann::json& v, int& out) {
  return cut_in(v, 0, BeatPattern::kMaxBeats, out);
}
bool theme_in(const nlohmann::json& v, int& out) {
  return cut_in(v, 0, kThemeCount - 1, out);
}
bool flag_in(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}
bool percentages_in(const nlohmann::json& v, std::vector<double>& out) {
  return list_of<double>(
      v, BeatPattern::kMaxBeats,
      [](const nlohmann::json& d, double& x) {
        return real_in(d, BeatPattern::kMinDuration, BeatPattern::kMaxDuration, x);
      },
      out);
}
// The limits are template arguments so that each pair gives a plain function, which is what into
// takes; the inner lambda can then use them without capturing.
template <int Lo, int Hi>
bool wholes_in(const nlohmann::json& v, std::vector<int>& out) {
  return list_of<int>(
      v, BeatPattern::kMaxBeats,
      [](const nlohmann::json& n, int& x) { return whole_in(n, Lo, Hi, x); }, out);
}
bool ports_in(const nlohmann::json& v, std::vector<std::string>& out) {
  if (!list_of<std::string>(v, kMaxPorts, text_in, out)) return false;
  // std::unique drops only neighbouring duplicates, so the sort has to come first: B, A, B becomes
  // A, B.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

// The riff_slots object: each member checked alone; a bad one is named and left out.
bool slots_in(const nlohmann::json& v, std::map<int, std::optional<RiffRecord>>& out,
              std::vector<std::string>& skipped) {
  if (!v.is_object()) return false;
  // Two names can give the same slot, such as "a_3" and "riff_slot_3"; the one visited later
  // replaces the earlier.
  for (const auto& [name, member] : v.items()) {
    const std::optional<int> slot = slot_of(name);
    if (!slot) {
      skipped.push_back("\"riff_slots\": member \"" + name + "\" names no slot 0..8");
      continue;
    }
    // Tested before the riff is parsed, so an object without bars counts as an instruction to
    // empty the slot and not as a bad record. The stored empty optional differs from a slot that
    // is absent from the map, which the file does not mention.
    if (member.is_object() &&
        (!member.contains("bars") || member.at("bars") == nlohmann::json::array())) {
      out[*slot] = std::nullopt;  // a riff of no bars: the slot holds none
      continue;
    }
    std::string error;
    if (std::optional<RiffRecord> record = riff_record_from_json(member, error)) {
      out[*slot] = std::move(record);
    } else {
      skipped.push_back("\"riff_slots\": member \"" + name + "\": " + error);
    }
  }
  // True even when members were left out: they are already named one by one, and false would make
  // the caller drop the good slots too.
  return true;
}

bool active_in(const nlohmann::json& v, std::optional<ActiveRiff>& out) {
  // Null is what preset_text writes for no riff, so it is accepted and leaves out empty.
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  // Built aside and moved into out at the end, so a bad member refuses the whole riff and out
  // stays as it was.
  ActiveRiff riff;
  if (v.contains("bars") && !riff_bars_from_json(v.at("bars"), riff.bars)) return false;
  if (v.contains("is_playing") && !flag_in(v.at("is_playing"), riff.is_playing)) return false;
  // target_bars is not read: the riff's length is its number of bars.
  riff.target_bars = static_cast<int>(riff.bars.size());
  out = std::move(riff);
  return true;
}

// An empty optional writes no key at all, so a reader can tell "not set" from a value such as 0 or
// false.
template <class T>
void put(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

}  // namespace

std::string preset_text(const PresetData& d) {
  Json j = Json::object();
  put(j, "CPM", d.cpm);
  put(j, "beats", d.beats);
  put(j, "percentages", d.percentages);
  put(j, "subdivisions", d.subdivisions);
  put(j, "midi_pitch", d.midi_pitch);
  put(j, "midi_velocities", d.midi_velocities);
  put(j, "master_volume", d.master_volume);
  put(j, "subdivision_volume", d.subdivision_volume);
  put(j, "playback_speed_factor", d.playback_speed_factor);
  put(j, "selected_sample_hi", d.selected_sample_hi);
  put(j, "selected_sample_lo", d.selected_sample_lo);
  put(j, "wav_enabled", d.wav_enabled);
  put(j, "current_theme_index", d.current_theme_index);
  put(j, "human_mode_enabled", d.human_mode_enabled);
  put(j, "midi_out_ports", d.midi_out_ports);
  put(j, "midi_in_ports", d.midi_in_ports);
  // When the map is set but no slot is filled, an empty object is still written. Emptied slots are
  // not listed, so reading the text back does not give their entries again.
  if (d.riff_slots) {
    Json slots = Json::object();
    for (const auto& [slot, record] : *d.riff_slots) {
      if (record && !record->bars.empty()) {
        slots[kSlotPrefix + std::to_string(slot)] = riff_record_to_json(*record);
      }
    }
    j["riff_slots"] = std::move(slots);
  }
  // A riff without bars is written as null, the same as no riff.
  if (d.active_bassline && !d.active_bassline->bars.empty()) {
    Json active = Json::object();
    active["bars"] = d.active_bassline->bars;
    active["target_bars"] = d.active_bassline->target_bars;
    active["is_playing"] = d.active_bassline->is_playing;
    j["active_bassline"] = std::move(active);
  } else {
    j["active_bassline"] = nullptr;
  }
  if (d.tempo_trainer) j["tempo_trainer"] = tempo_trainer_to_json(*d.tempo_trainer);
  // Text that is not UTF-8 (a sample path from the file system) is replaced, never refused.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

PresetRead parse_preset_text(std::string_view text) {
  PresetRead result;
  // With exceptions turned off, bad text comes back as a discarded value, which has to be tested
  // before anything else is asked of j.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    result.error = "not JSON in UTF-8";
    return result;
  }
  if (!j.is_object()) {
    result.error = "the top level is not a JSON object";
    return result;
  }
  PresetData d;
  // Lets the caller tell a plain {} from an object whose keys were all unknown or refused; both
  // leave every field empty.
  d.empty_object = j.empty();
  Reader read(j);
  read.key("CPM", into(d.cpm, cpm_in));
  read.key("beats", into(d.beats, beats_in));
  read.key("percentages", into(d.percentages, percentages_in));
  read.key("subdivisions",
           into(d.subdivisions,
                &wholes_in<BeatPattern::kMinSubdivisions, BeatPattern::kMaxSubdivisions>));
  read.key("midi_pitch",
           into(d.midi_pitch, &wholes_in<BeatPattern::kMinNote, BeatPattern::kMaxNote>));
  read.key(
      "midi_velocities",
      into(d.midi_velocities, &wholes_in<BeatPattern::kMinVelocity, BeatPattern::kMaxVelocity>));
  read.key("master_volume", into(d.master_volume, volume_in));
  read.key("subdivision_volume", into(d.subdivision_volume, volume_in));
  read.key("selected_sample_hi", into(d.selected_sample_hi, text_in));
  read.key("selected_sample_lo", into(d.selected_sample_lo, text_in));
  read.key("wav_enabled", into(d.wav_enabled, flag_in));
  read.key("current_theme_index", into(d.current_theme_index, theme_in));
  read.key("human_mode_enabled", into(d.human_mode_enabled, flag_in));
  read.key("midi_out_ports", into(d.midi_out_ports, ports_in));
  read.key("midi_in_ports", into(d.midi_in_ports, ports_in));
  // Not passed through into, because slots_in also needs the skipped list for single members. The
  // map is moved into d only when the value was an object.
  read.key("riff_slots", [&](const nlohmann::json& v) {
    std::map<int, std::optional<RiffRecord>> slots;
    if (!slots_in(v, slots, read.skipped)) return false;
    d.riff_slots = std::move(slots);
    return true;
  });
  read.key("active_bassline",
           [&](const nlohmann::json& v) { return active_in(v, d.active_bassline); });
  // Handled outside Reader::key, whose reason is fixed before the read, so that the trainer's own
  // message is kept. One bad member drops the whole block, while the other keys stay.
  if (j.contains("tempo_trainer")) {
    std::string error;
    d.tempo_trainer = tempo_trainer_from_json(j.at("tempo_trainer"), error);
    if (!d.tempo_trainer) read.skipped.push_back("\"tempo_trainer\": " + error);
  }
  result.skipped = std::move(read.skipped);
  result.data = std::move(d);
  return result;
}

PresetRead read_preset_file(const std::filesystem::path& path) {
  PresetRead result;
  try {
    const std::optional<std::string> text = read_regular_file(path, kMaxJsonFileBytes);
    if (!text) {
      result.error = path.string() + ": no such file";
      return result;
    }
    // The parser knows no path, so it is put in front of the error here.
    result = parse_preset_text(*text);
    if (!result.data) result.error = path.string() + ": " + result.error;
  } catch (const std::exception& e) {
    // Drops whatever data was already there, so that a caught exception always ends as an error
    // without data.
    result.data.reset();
    result.error = e.what();
  }
  return result;
}

}  // namespace movra
