/*
 * Reads and writes the settings file that several running instances share, so that each can store
 * its own choices without undoing another's. A load takes the whole JSON object, lets
 * fill_defaults repair the MIDI and audio keys one by one, turns one group into a plain struct and
 * remembers that struct as the group's known value. A save compares the new struct with the known
 * one field by field and passes the differing keys to save(), which applies them to the object
 * that the file's update hands over. The known value moves on after a successful write, so a
 * failed save leaves the same differences to be written next time. A group that was not loaded
 * first has no known value and is written whole.
 */
#include "movra/model/config_handler.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "movra/utils/logger.hpp"
#include "movra/utils/text.hpp"
#include "util.hpp"

namespace movra {
namespace {

using Object = SharedJsonFile::Object;
constexpr const char* kComponent = "ConfigHandler";
constexpr const char* kOldFollowKey = "follow_keyboard_from_midi";

// Handed to file_.update in save(), so that the log tells where the unreadable content went before
// a new file takes its place.
void log_kept_aside(const BrokenJsonFile& failure) {
  log_warning(kComponent, "Broken settings file kept as " + failure.bad_path().string(), &failure);
}

// The limit counts bytes, not characters, so a text with accented letters reaches it sooner. The
// type test has to come first because get_ref throws on a value that is no string; the reference
// spares a copy of a text that may be very long.
bool is_text_up_to(const Object& value, std::size_t max_bytes) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= max_bytes;
}

// One entry that is no text or is too long rejects the whole list, which then gets its default. An
// empty array passes, and so do repeated names, which unique_names drops later.
bool is_port_list(const Object& value) {
  return value.is_array() && std::ranges::all_of(value, [](const Object& v) {
           return is_text_up_to(v, ConfigHandler::kMaxPortNameBytes);
         });
}

bool is_path_or_null(const Object& value) {
  return value.is_null() || is_text_up_to(value, ConfigHandler::kMaxPathBytes);
}

// Taken as a real, so 4 and 4.0 both pass while 4.5, -1 and 128 do not. The cast to int in
// load_midi_config relies on this check: the value is whole and in range by then.
bool is_cc_number(const Object& value) {
  if (!value.is_number()) return false;
  const double cc = value.get<double>();
  return std::isfinite(cc) && cc == std::floor(cc) && cc >= 0.0 && cc <= 127.0;
}

// Both ends count: -1000 and 1000 pass, 1000.5 does not. A NaN would fail too, as its comparison
// is false.
bool is_output_offset(const Object& value) {
  return value.is_number() && std::abs(value.get<double>()) <= ConfigHandler::kMaxOutputOffsetMs;
}

// Stricter than the controller check: 30 passes, but 30.0 is stored as a real and is refused. An
// unsigned number too large for int64 turns negative in the conversion and fails the lower bound,
// so what passes fits the int that load_audio_config reads.
bool is_device_buffer(const Object& value) {
  return value.is_number_integer() && value.get<std::int64_t>() >= 1 &&
         value.get<std::int64_t>() <= 1000;
}

// Null and an empty text both mean that no sample was chosen, so a caller has a single case to
// handle.
std::optional<std::string> sample_path(const Object& value) {
  if (!value.is_string() || value.get<std::string>().empty()) return std::nullopt;
  return value.get<std::string>();
}

// Keeps the first of equal names and the order of the list: A, B, A gives A, B. Each entry must
// already be a string, which is_port_list has ensured, since get<std::string> throws on another
// type.
std::vector<std::string> unique_names(const Object& list) {
  std::vector<std::string> names;
  for (const auto& name : list) {
    if (std::ranges::find(names, name.get<std::string>()) == names.end()) {
      names.push_back(name.get<std::string>());
    }
  }
  return names;
}

// The same ports, in any order.
bool same_ports(std::vector<std::string> a, std::vector<std::string> b) {
  // Both lists came in by value, so sorting here leaves the caller's order alone. Repeats still
  // count: A, A is not the same as A.
  std::ranges::sort(a);
  std::ranges::sort(b);
  return a == b;
}

}  // namespace

// Works on the object in place. On a load the repairs stay in memory, but in save() they go into
// the file with the change. Keys not named here, \"practice\" among them, are left as they are, so
// settings this function does not know survive a save.
void ConfigHandler::fill_defaults(Object& config) const {
  // Handles one key: a missing one gets the fallback silently, a wrong one is logged and then
  // overwritten, a valid one stays. The iterator is still good at the final assignment because
  // that branch adds nothing to config.
  const auto check = [&](const char* key, bool (*valid)(const Object&), Object fallback) {
    const auto it = config.find(key);
    if (it == config.end()) {
      config[key] = std::move(fallback);
    } else if (!valid(*it)) {
      // Read again at every load and save: said once for each value, not at every read.
      std::string value = escaped_log_text(
          it->dump(-1, ' ', false, Object::error_handler_t::replace), Logger::kMaxFieldBytes);
      // A key without an earlier record starts as empty text here, which differs from a value's
      // JSON form (even an empty string is dumped as two quotes), so the first wrong value is
      // logged.
      if (wrong_values_logged_[key] != value) {
        log_warning(
            kComponent,
            std::string("Settings key ") + key + " has the wrong type or is too long; default used",
            nullptr, {{"value", value}});
        // Replaces the previous record for this key; the next read with the same wrong value then
        // stays quiet.
        wrong_values_logged_[key] = std::move(value);
      }
      *it = std::move(fallback);
    }
  };
  // With no usable list, no port is selected.
  check("selected_out_ports", is_port_list, Object::array());
  check("selected_in_ports", is_port_list, Object::array());
  check("selected_cc", is_cc_number, 4);
  // Must run before the check of the same key below. A file without keyboard_mode takes its mode
  // from the older switch: true gives \"follow\"; false, a wrong type or no switch gives
  // \"write\". If the check came first, it would fill the gap with \"passive\" and the old choice
  // would be lost.
  if (!config.contains("keyboard_mode")) {
    const auto old = config.find(kOldFollowKey);
    const bool follow = old != config.end() && old->is_boolean() && old->get<bool>();
    config["keyboard_mode"] = follow ? "follow" : "write";
  }
  // The key exists by now, so \"passive\" is reached here by a value of the wrong type. A string
  // that names no mode passes and is settled by normalised_keyboard_mode when the MIDI group is
  // loaded.
  check(
      "keyboard_mode", [](const Object& v) { return v.is_string(); }, "passive");
  check(
      "wav_enabled", [](const Object& v) { return v.is_boolean(); }, true);
  // Null is a valid value as well as the default: it stands for no chosen sample.
  check("sample_hi", is_path_or_null, nullptr);
  check("sample_lo", is_path_or_null, nullptr);
  check("output_offset_ms", is_output_offset, 0.0);
  // The default comes from the struct, so the file and a freshly made AudioSettings cannot drift
  // apart.
  check("device_buffer_ms", is_device_buffer, AudioSettings{}.device_buffer_ms);
}

// \"Follow\" gives \"follow\", while a word such as \"auto\" gives \"passive\".
std::string normalised_keyboard_mode(const std::string& text) {
  const std::string mode = to_lower(text);
  return mode == "write" || mode == "follow" || mode == "passive" ? mode : "passive";
}

// Adds the usual places to the other constructor and clears leftovers. An instance made with an
// explicit path skips that clearing.
ConfigHandler::ConfigHandler()
    : ConfigHandler(user_config_folder() / kFileName, resource_folder() / kFileName) {
  file_.remove_stale_temporaries();
}

ConfigHandler::ConfigHandler(std::filesystem::path path,
                             std::optional<std::filesystem::path> fallback)
    : file_(std::move(path), std::move(fallback)) {}

// Does not let a read failure out: the caller gets a complete object whatever state the file is
// in.
Object ConfigHandler::load_config() const {
  // Starts as an empty object, not as null, so that fill_defaults can look up and add keys when
  // the read throws before the assignment.
  Object config = Object::object();
  try {
    config = file_.read();
  } catch (const BrokenJsonFile& failure) {
    // A blank file leads to the same defaults, but without a log record.
    if (!failure.blank())
      log_warning(kComponent, "Settings file is broken; defaults used", &failure);
  } catch (const std::exception& failure) {
    log_warning(kComponent, "Unexpected error loading config", &failure);
  }
  fill_defaults(config);
  return config;
}

// Reading by key from a const JSON object requires that the key exists; fill_defaults inside
// load_config guarantees it for the keys used here. A key added to this group needs its own check
// there first.
MidiSettings ConfigHandler::load_midi_config() const {
  const Object config = load_config();
  MidiSettings settings;
  settings.selected_out_ports = unique_names(config["selected_out_ports"]);
  settings.selected_in_ports = unique_names(config["selected_in_ports"]);
  // Read as a real because the check also lets 4.0 through; the cast loses nothing, as the value
  // is whole and within 0..127.
  settings.selected_cc = static_cast<int>(config["selected_cc"].get<double>());
  settings.keyboard_mode = normalised_keyboard_mode(config["keyboard_mode"].get<std::string>());
  // Remembers the cleaned values, not the file's own text. If the file says \"Follow\", the known
  // mode is \"follow\", and saving the same settings again does not touch the file.
  midi_known_ = settings;
  return settings;
}

AudioSettings ConfigHandler::load_audio_config(const std::string& default_sample) const {
  const Object config = load_config();
  // Gives the file's path when there is one, otherwise default_sample, and none when that is empty
  // as well.
  const auto sample = [&default_sample](const Object& value) {
    const auto path = sample_path(value);
    // The condition groups as (path or no default) ? path : default, so an empty default leaves
    // the result without a value instead of producing an empty path.
    return path || default_sample.empty() ? path : default_sample;
  };
  AudioSettings settings;
  settings.wav_enabled = config["wav_enabled"].get<bool>();
  settings.sample_hi = sample(config["sample_hi"]);
  settings.sample_lo = sample(config["sample_lo"]);
  settings.output_offset_ms = config["output_offset_ms"].get<double>();
  settings.device_buffer_ms = config["device_buffer_ms"].get<int>();
  // The known value includes a default sample that was filled in above. Saving it back unchanged
  // therefore leaves null in the file, and the default does not become a stored choice.
  audio_known_ = settings;
  return settings;
}

// Works out the differences before opening the file, so that settings which did not change cost no
// lock and no write.
bool ConfigHandler::save_midi_config(const MidiSettings& settings) const {
  // A null pointer marks a group not yet loaded or saved; each test below then counts its key as
  // changed.
  const MidiSettings* known = midi_known_ ? &*midi_known_ : nullptr;
  // A mere change of order does not count as a change, so ports that are listed in another order
  // cause no write.
  const bool out = !known || !same_ports(known->selected_out_ports, settings.selected_out_ports);
  const bool in = !known || !same_ports(known->selected_in_ports, settings.selected_in_ports);
  const bool cc = !known || known->selected_cc != settings.selected_cc;
  const bool mode = !known || known->keyboard_mode != settings.keyboard_mode;
  // Returns success without touching the file, so the older follow key also stays until a save
  // that has something to change.
  if (!out && !in && !cc && !mode) return true;
  // The object given to this function is what the file holds at that moment. Keys left out below
  // keep the value another instance may have written since this one loaded.
  const bool saved = save([&](Object& config) {
    if (out) config["selected_out_ports"] = settings.selected_out_ports;
    if (in) config["selected_in_ports"] = settings.selected_in_ports;
    if (cc) config["selected_cc"] = settings.selected_cc;
    if (mode) config["keyboard_mode"] = settings.keyboard_mode;
    // The old choice is not lost: save() runs fill_defaults before this change, which has already
    // carried the switch over to keyboard_mode when that key was missing.
    config.erase(kOldFollowKey);
  });
  // Set after a successful write and not before; otherwise a failed save would look done and the
  // next call would skip the keys.
  if (saved) midi_known_ = settings;
  return saved;
}

// Same scheme as save_midi_config. For example, if only output_offset_ms went from 0 to 20, that
// one key is set and a sample chosen meanwhile in another instance stays.
bool ConfigHandler::save_audio_config(const AudioSettings& settings) const {
  const AudioSettings* known = audio_known_ ? &*audio_known_ : nullptr;
  const bool wav = !known || known->wav_enabled != settings.wav_enabled;
  const bool hi = !known || known->sample_hi != settings.sample_hi;
  const bool lo = !known || known->sample_lo != settings.sample_lo;
  const bool offset = !known || known->output_offset_ms != settings.output_offset_ms;
  const bool buffer = !known || known->device_buffer_ms != settings.device_buffer_ms;
  if (!wav && !hi && !lo && !offset && !buffer) return true;
  const bool saved = save([&](Object& config) {
    // No path is written as null, which is_path_or_null accepts and sample_path reads back as no
    // path.
    const auto path = [](const std::optional<std::string>& p) {
      return p ? Object(*p) : Object(nullptr);
    };
    if (wav) config["wav_enabled"] = settings.wav_enabled;
    if (hi) config["sample_hi"] = path(settings.sample_hi);
    if (lo) config["sample_lo"] = path(settings.sample_lo);
    if (offset) config["output_offset_ms"] = settings.output_offset_ms;
    if (buffer) config["device_buffer_ms"] = settings.device_buffer_ms;
  });
  if (saved) audio_known_ = settings;
  return saved;
}

// fill_defaults does not add this key, so its absence is handled here. A value that is present
// goes through practice_from_json, whatever its type.
PracticeSettings ConfigHandler::load_practice_config() const {
  const Object config = load_config();
  const auto it = config.find("practice");
  practice_known_ = it == config.end() ? PracticeSettings{} : practice_from_json(*it);
  return *practice_known_;
}

bool ConfigHandler::save_practice_config(const PracticeSettings& settings) const {
  // An optional without a value is unequal to any settings, so the first save without an earlier
  // load does write.
  if (practice_known_ == settings) return true;
  // Replaces the whole \"practice\" value, unlike the two groups above, which are merged key by
  // key. Of two instances that both change practice settings, the later save decides all of them.
  const bool saved = save([&](Object& config) { config["practice"] = practice_to_json(settings); });
  if (saved) practice_known_ = settings;
  return saved;
}

// The common way to the file for the three groups. Exceptions from reading, from the change itself
// or from writing end here as false with a log record, so callers need to look at the result and
// not to catch.
bool ConfigHandler::save(const std::function<void(Object&)>& change) const {
  try {
    file_.update(
        [this, &change](Object& config) {
          // Repairs first and changes second: the new values then replace whatever the repair put
          // in, and the change can count on the MIDI and audio keys being present.
          fill_defaults(config);
          change(config);
        },
        log_kept_aside);
    return true;
  } catch (const std::exception& failure) {
    log_error(kComponent, "Could not save config", &failure);
    return false;
  }
}

}  // namespace movra
