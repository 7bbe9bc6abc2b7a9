/*
 * Loads and saves the MIDI and audio settings, which share one JSON file. Loading reads the file,
 * repairs the object key by key in fill_defaults, and then converts it to a typed struct; the
 * conversions rely on that repair and do no checks of presence or type themselves. Saving goes
 * through one update that repairs the object the same way and then overwrites just the keys of its
 * own group, so saving one group keeps the other's. Failures are logged rather than thrown: a load
 * falls back to defaults and a save returns false.
 */
#include "movra/config_handler.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {
namespace {

using Object = SharedJsonFile::Object;
constexpr const char* kComponent = "ConfigHandler";
constexpr const char* kOldFollowKey = "follow_keyboard_from_midi";

void log_kept_aside(const BrokenJsonFile& failure) {
  log_warning(kComponent, "Broken settings file kept as " + failure.bad_path().string(), &failure);
}

// Dumps the value on one line. The replace handler matters because the library's default throws on
// invalid UTF-8, and logging a bad value must not stop the repair.
void log_wrong_type(const std::string& key, const Object& value) {
  log_warning(kComponent, "Settings key " + key + " has the wrong type; default used", nullptr,
              {{"value", value.dump(-1, ' ', false, Object::error_handler_t::replace)}});
}

// An empty list passes, meaning no ports chosen. The check on each element is what lets
// unique_names read them as strings.
bool is_port_list(const Object& value) {
  return value.is_array() &&
         std::ranges::all_of(value, [](const Object& v) { return v.is_string(); });
}

// Accepts a whole number written as a real, so 4.0 passes, while 4.5 and 128 do not.
bool is_cc_number(const Object& value) {
  if (!value.is_number()) return false;
  const double cc = value.get<double>();
  return std::isfinite(cc) && cc == std::floor(cc) && cc >= 0.0 && cc <= 127.0;
}

bool is_output_offset(const Object& value) {
  return value.is_number() && std::abs(value.get<double>()) <= ConfigHandler::kMaxOutputOffsetMs;
}

// Stricter than the CC check: 20.0 is a real number in JSON and is refused, 20 is accepted.
bool is_device_buffer(const Object& value) {
  return value.is_number_integer() && value.get<std::int64_t>() >= 1 &&
         value.get<std::int64_t>() <= 1000;
}

// Every key present and of its type, each key on its own: a wrong one takes its default.
void fill_defaults(Object& config) {
  // Handles a missing key silently, since a new or older file is no error, but logs a wrong one.
  // Other keys in the file are left as they are.
  const auto check = [&config](const char* key, bool (*valid)(const Object&), Object fallback) {
    const auto it = config.find(key);
    if (it == config.end()) {
      config[key] = std::move(fallback);
    } else if (!valid(*it)) {
      // Must come before the assignment, or the log would show the default instead of the faulty
      // value.
      log_wrong_type(key, *it);
      *it = std::move(fallback);
    }
  };
  check("selected_out_ports", is_port_list, Object::array());
  check("selected_in_ports", is_port_list, Object::array());
  check("selected_cc", is_cc_number, 4);
  // Carries over the older yes/no key when there is no mode yet: true becomes "follow"; false,
  // absent or not a boolean becomes "write". This has to run before the check below, which would
  // otherwise fill in "passive" and leave the old key without effect.
  if (!config.contains("keyboard_mode")) {
    const auto old = config.find(kOldFollowKey);
    const bool follow = old != config.end() && old->is_boolean() && old->get<bool>();
    config["keyboard_mode"] = follow ? "follow" : "write";
  }
  // The key is present by now, so "passive" is used only for a value that is not a string. An
  // unknown word passes here and is dealt with by normalised_keyboard_mode on loading.
  check(
      "keyboard_mode", [](const Object& v) { return v.is_string(); }, "passive");
  check(
      "wav_enabled", [](const Object& v) { return v.is_boolean(); }, true);
  // Null is a valid value and stands for no sample chosen, so it is not logged as a wrong type.
  const auto path_or_null = [](const Object& v) { return v.is_string() || v.is_null(); };
  check("sample_hi", path_or_null, nullptr);
  check("sample_lo", path_or_null, nullptr);
  check("output_offset_ms", is_output_offset, 0.0);
  check("device_buffer_ms", is_device_buffer, AudioSettings{}.device_buffer_ms);
}

// Null and the empty string both come out as no path.
std::optional<std::string> sample_path(const Object& value) {
  if (!value.is_string() || value.get<std::string>().empty()) return std::nullopt;
  return value.get<std::string>();
}

// Keeps the first of each name and the order of the list: A, B, A gives A, B.
std::vector<std::string> unique_names(const Object& list) {
  std::vector<std::string> names;
  for (const auto& name : list) {
    if (std::ranges::find(names, name.get<std::string>()) == names.end()) {
      names.push_back(name.get<std::string>());
    }
  }
  return names;
}

}  // namespace

// "FOLLOW" gives "follow", and a word outside the three modes gives "passive". Letters go through
// unsigned char because std::tolower is undefined for negative values other than EOF.
std::string normalised_keyboard_mode(const std::string& text) {
  std::string mode = text;
  std::ranges::transform(mode, mode.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return mode == "write" || mode == "follow" || mode == "passive" ? mode : "passive";
}

ConfigHandler::ConfigHandler()
    : ConfigHandler(user_config_folder() / kFileName, resource_folder() / kFileName) {}

ConfigHandler::ConfigHandler(std::filesystem::path path,
                             std::optional<std::filesystem::path> fallback)
    : file_(std::move(path), std::move(fallback)) {}

// Starts from an empty object so that a failed read still leaves something fill_defaults can
// complete. A blank file gets its defaults without a warning.
Object ConfigHandler::load_config() const {
  Object config = Object::object();
  try {
    config = file_.read();
  } catch (const BrokenJsonFile& failure) {
    if (!failure.blank())
      log_warning(kComponent, "Settings file is broken; defaults used", &failure);
  } catch (const std::exception& failure) {
    log_warning(kComponent, "Unexpected error loading config", &failure);
  }
  fill_defaults(config);
  return config;
}

MidiSettings ConfigHandler::load_midi_config() const {
  // The object is const, and operator[] on a const JSON object requires the key to exist;
  // fill_defaults guarantees that for the keys read here.
  const Object config = load_config();
  MidiSettings settings;
  settings.selected_out_ports = unique_names(config["selected_out_ports"]);
  settings.selected_in_ports = unique_names(config["selected_in_ports"]);
  // is_cc_number has let through only whole numbers from 0 to 127, so the cast loses nothing.
  settings.selected_cc = static_cast<int>(config["selected_cc"].get<double>());
  settings.keyboard_mode = normalised_keyboard_mode(config["keyboard_mode"].get<std::string>());
  return settings;
}

AudioSettings ConfigHandler::load_audio_config() const {
  const Object config = load_config();
  AudioSettings settings;
  settings.wav_enabled = config["wav_enabled"].get<bool>();
  settings.sample_hi = sample_path(config["sample_hi"]);
  settings.sample_lo = sample_path(config["sample_lo"]);
  settings.output_offset_ms = config["output_offset_ms"].get<double>();
  settings.device_buffer_ms = config["device_buffer_ms"].get<int>();
  return settings;
}

bool ConfigHandler::save_midi_config(const MidiSettings& settings) const {
  return save([&settings](Object& config) {
    config["selected_out_ports"] = settings.selected_out_ports;
    config["selected_in_ports"] = settings.selected_in_ports;
    config["selected_cc"] = settings.selected_cc;
    config["keyboard_mode"] = settings.keyboard_mode;
    // The mode is now stored under its own key, so the older key has no further use.
    config.erase(kOldFollowKey);
  });
}

bool ConfigHandler::save_audio_config(const AudioSettings& settings) const {
  return save([&settings](Object& config) {
    const auto path = [](const std::optional<std::string>& p) {
      // An unset path is written as null, which path_or_null accepts on the next load.
      return p ? Object(*p) : Object(nullptr);
    };
    config["wav_enabled"] = settings.wav_enabled;
    config["sample_hi"] = path(settings.sample_hi);
    config["sample_lo"] = path(settings.sample_lo);
    config["output_offset_ms"] = settings.output_offset_ms;
    config["device_buffer_ms"] = settings.device_buffer_ms;
  });
}

bool ConfigHandler::save(const std::function<void(Object&)>& change) const {
  try {
    file_.update(
        [&change](Object& config) {
          // Repairs before the change, so that the keys the change does not touch are also written
          // complete and of the right type, and the new values are not overwritten by defaults.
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
