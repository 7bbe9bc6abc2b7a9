/*
 * Converts riffs to and from JSON in two forms. The record form carries the bars with their
 * pattern settings and must have at least one bar; the riff file form carries just the target and
 * the bars, and may have none. Both readers pass their bars through riff_bars_from_json, so the
 * same limits hold for each. Readers fill a local record and return it once the checks have
 * passed, so a caller never gets a half-read one.
 */
#include "movra/model/riffs/riff_record.hpp"

#include <exception>

#include "movra/model/beat_pattern.hpp"
#include "movra/model/json_checks.hpp"
#include "movra/utils/logger.hpp"
#include "movra/utils/shared_json_file.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "Bassline";
constexpr int kFileDefaultBars = 4;

using json_checks::list_of;
using json_checks::real_in;
using json_checks::whole_in;

}  // namespace

// The outer list_of reads the bars and the inner one the notes of a single bar, so one note out of
// range fails the whole riff.
bool riff_bars_from_json(const nlohmann::json& v, Riff& bars) {
  return list_of<RiffBar>(
      v, RiffRecord::kMaxBars,
      [](const nlohmann::json& bar, RiffBar& out) {
        return list_of<int>(
            bar, RiffRecord::kMaxBarNotes,
            [](const nlohmann::json& n, int& note) {
              return whole_in(n, BeatPattern::kMinNote, BeatPattern::kMaxNote, note);
            },
            out);
      },
      bars);
}

// A beat outside the bar, negative ones included, gets the last note: for a bar of 40, 43, beat 1
// gives 43, and so do beat 5 and beat -1.
int riff_bar_note(const RiffBar& bar, int beat) {
  if (bar.empty()) return BeatPattern::kDefaultNote;
  return beat >= 0 && static_cast<std::size_t>(beat) < bar.size()
             ? bar[static_cast<std::size_t>(beat)]
             : bar.back();
}

// Settings that are missing are written as defaults, so a record read back from this output has
// them present: an unset tempo becomes 60 and an unset list becomes an empty one.
nlohmann::ordered_json riff_record_to_json(const RiffRecord& record) {
  nlohmann::ordered_json j;
  const RiffSettings& s = record.settings;
  j["bars"] = record.bars;
  j["target_bars"] = record.target_bars;
  j["num_beats"] = s.num_beats.value_or(4);
  j["tempo"] = s.tempo.value_or(60.0);
  j["master_volume"] = s.master_volume.value_or(1.0);
  j["subdiv_volume"] = s.subdiv_volume.value_or(1.0);
  j["subdivisions"] = s.subdivisions.value_or(std::vector<int>{});
  j["percentages"] = s.percentages.value_or(std::vector<double>{});
  j["velocities"] = s.velocities.value_or(std::vector<int>{});
  j["tones"] = s.tones.value_or(std::vector<int>{});
  return j;
}

std::optional<RiffRecord> riff_record_from_json(const nlohmann::json& j, std::string& error) {
  if (!j.is_object()) {
    error = "a riff record is a JSON object";
    return std::nullopt;
  }
  RiffRecord r;
  RiffSettings& s = r.settings;
  constexpr std::size_t kBeats = BeatPattern::kMaxBeats;
  const auto whole = [](int lo, int hi) {
    return [lo, hi](const nlohmann::json& v, int& out) { return whole_in(v, lo, hi, out); };
  };
  // Each present key, checked; the first that fails names the record's fault.
  const auto check = [&](const char* key, auto read) {
    // An absent key is no error and leaves its field as it was. Once error is set the remaining
    // checks do nothing, so the message names the first failing key in the order of the calls
    // below.
    if (!j.contains(key) || error.size() != 0) return;
    if (!read(j.at(key))) error = std::string("riff record: \"") + key + "\" out of range";
  };
  // Must come before the first check: text left in error by an earlier call would make each check
  // return at once and the record be refused.
  error.clear();
  check("bars", [&](const nlohmann::json& v) { return riff_bars_from_json(v, r.bars); });
  check("target_bars", [&](const nlohmann::json& v) {
    return whole_in(v, 1, RiffRecord::kMaxBars, r.target_bars);
  });
  check("num_beats", [&](const nlohmann::json& v) {
    // Read into a local first, so that the optional is set just when the value has passed.
    int n = 0;
    if (!whole_in(v, 1, BeatPattern::kMaxBeats, n)) return false;
    s.num_beats = n;
    return true;
  });
  // The returned reader copies lo and hi because these parameters are gone when it runs. It holds
  // out by reference, which stays valid because it names a field of r. The same holds for ints
  // below.
  const auto real = [](double lo, double hi, std::optional<double>& out) {
    return [lo, hi, &out](const nlohmann::json& v) {
      double d = 0.0;
      if (!real_in(v, lo, hi, d)) return false;
      out = d;
      return true;
    };
  };
  check("tempo", real(BeatPattern::kMinCpm, BeatPattern::kMaxCpm, s.tempo));
  check("master_volume", real(0.0, 1.0, s.master_volume));
  check("subdiv_volume", real(0.0, 1.0, s.subdiv_volume));
  const auto ints = [&](int lo, int hi, std::optional<std::vector<int>>& out) {
    return [&, lo, hi](const nlohmann::json& v) {
      std::vector<int> list;
      if (!list_of<int>(v, kBeats, whole(lo, hi), list)) return false;
      out = std::move(list);
      return true;
    };
  };
  check("subdivisions",
        ints(BeatPattern::kMinSubdivisions, BeatPattern::kMaxSubdivisions, s.subdivisions));
  check("velocities", ints(BeatPattern::kMinVelocity, BeatPattern::kMaxVelocity, s.velocities));
  check("tones", ints(BeatPattern::kMinNote, BeatPattern::kMaxNote, s.tones));
  check("percentages", [&](const nlohmann::json& v) {
    std::vector<double> list;
    const auto duration = [](const nlohmann::json& d, double& out) {
      return real_in(d, BeatPattern::kMinDuration, BeatPattern::kMaxDuration, out);
    };
    if (!list_of<double>(v, kBeats, duration, list)) return false;
    s.percentages = std::move(list);
    return true;
  });
  if (!error.empty()) return std::nullopt;
  // A missing "bars" key and an empty list both end here, since riff_bars_from_json accepts zero
  // bars.
  if (r.bars.empty()) {
    error = "riff record: no bars";
    return std::nullopt;
  }
  // A present target_bars must be at least 1, so 0 means the key was absent; a record of three
  // bars then gets a target of 3.
  if (r.target_bars == 0) r.target_bars = static_cast<int>(r.bars.size());
  return r;
}

std::filesystem::path default_riff_file() {
  return home_folder() / "Documents" / "Brasko" / "2025.01.27 PellmarkMetronome" / "basslines" /
         "current_bassline.json";
}

bool save_riff_file(const std::filesystem::path& path, int target_bars, const Riff& bars) {
  try {
    // Throws when the folder cannot be made, which the handler below turns into a logged false.
    std::filesystem::create_directories(path.parent_path());
    SharedJsonFile(path).update([&](SharedJsonFile::Object& object) {
      // Starting from a new object drops any other keys it held, so the result has exactly the two
      // keys set here.
      object = SharedJsonFile::Object::object();
      object["target_bars"] = target_bars;
      object["recorded_bars"] = bars;
    });
    return true;
  } catch (const std::exception& e) {
    log_error(kComponent, "Riff file not written: " + path.string(), &e);
    return false;
  }
}

std::optional<RiffRecord> load_riff_file(const std::filesystem::path& path) {
  try {
    std::error_code ec;
    // The error_code overload does not throw, so a path that is missing or cannot be examined
    // returns nullopt without a log entry.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    const SharedJsonFile::Object object = SharedJsonFile(path).read();
    RiffRecord r;
    // Set before the check so that a file without the key keeps 4; a key out of range refuses the
    // file instead of falling back to 4.
    r.target_bars = kFileDefaultBars;
    if (object.contains("target_bars") &&
        !whole_in(object["target_bars"], 1, RiffRecord::kMaxBars, r.target_bars)) {
      return std::nullopt;
    }
    // Without this key the record is returned with no bars, so callers must be ready for an empty
    // riff. The settings stay unset in any case.
    if (object.contains("recorded_bars") && !riff_bars_from_json(object["recorded_bars"], r.bars)) {
      return std::nullopt;
    }
    return r;
  } catch (const std::exception& e) {
    log_error(kComponent, "Riff file not read: " + path.string(), &e);
    return std::nullopt;
  }
}

}  // namespace movra
