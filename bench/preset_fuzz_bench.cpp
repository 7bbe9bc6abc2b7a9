// Preset files as hostile input: the shipped presets and a full exported state are mutated many
// times (values replaced by others of any type and size, keys dropped or added, bytes flipped,
// inserted or cut) and each result is imported into one headless instance, as the File menu's
// import does. Prints how many loaded whole, loaded with keys left out, were refused, and threw;
// how many left the instance outside its limits; and which stored files changed (only the
// settings file may, when a preset turns the WAV switch, and the log).
//
// Usage: preset_fuzz_bench [imports, default 5000] [seed, default 1]. Runs in a private HOME.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "movra/hub/import_export_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "movra/model/themes.hpp"
#include "movra/utils/dispatcher.hpp"
#include "movra/utils/logger.hpp"
#include "shown_view.hpp"
#include "util.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Reads in binary, so sizes, hashes and comparisons are of the exact bytes. A file that cannot be
// opened gives an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the import reads it.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every regular file under the folders with its bytes' size and hash.
std::map<fs::path, std::pair<std::uintmax_t, std::size_t>> stored_files(
    const std::vector<fs::path>& folders) {
  std::map<fs::path, std::pair<std::uintmax_t, std::size_t>> files;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be opened or walked further ends its
    // own loop, and the files found until then stay in the map.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) {
        const std::string bytes = read_bytes(it->path());
        // The hash is compared only with others made in this same run, so std::hash is enough.
        files[it->path()] = {bytes.size(), std::hash<std::string>{}(bytes)};
      }
    }
  }
  return files;
}

// Turns a seed preset into a damaged one, either as a JSON tree or as raw text. One generator
// feeds every choice, so with the same seed number, presets in the same order and the same
// standard library, import i gets the same bytes again.
class Mutator {
 public:
  explicit Mutator(unsigned seed) : random_(seed) {}

  std::string mutate(const Json& seed) {
    // One in four mutants is damaged as text and may no longer parse. The others get one to three
    // edits of the tree and stay well-formed JSON, so they reach past the parser.
    if (chance(4)) return mutate_bytes(seed.dump(2));
    Json preset = seed;
    const int steps = 1 + pick(3);
    for (int i = 0; i < steps; ++i) mutate_tree(preset);
    // The replace handler is needed because any_value() can make strings that are not UTF-8, on
    // which the default dump() throws.
    return preset.dump(2, ' ', false, Json::error_handler_t::replace);
  }

 private:
  // The distribution includes both ends, so pick(3) gives 0, 1 or 2. n must be at least 1, which
  // is why callers check for empty containers and text first.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int one_in) { return pick(one_in) == 0; }

  // depth counts the containers around the value and ends the recursion: from depth 2 on only
  // cases 0 to 6 can be drawn, and those do not call any_value() again.
  Json any_value(int depth = 0) {
    switch (pick(depth > 1 ? 7 : 11)) {  // no containers below two levels
      case 0:
        return nullptr;
      case 1:
        return chance(2);
      case 2: {
        static const long long edges[] = {0,
                                          -1,
                                          1,
                                          8,
                                          9,
                                          32,
                                          33,
                                          127,
                                          128,
                                          200,
                                          201,
                                          255,
                                          65536,
                                          2147483647LL,
                                          -2147483648LL,
                                          9223372036854775807LL};
        return edges[pick(std::size(edges))];
      }
      case 3: {
        // Among these are both zeros, the largest finite double and the smallest positive one.
        // Infinity and NaN are left out, as JSON has no way to write them.
        static const double edges[] = {0.0,
                                       -0.0,
                                       0.5,
                                       0.999,
                                       1.0001,
                                       1e-300,
                                       1e300,
                                       -1e300,
                                       99.95,
                                       100.04,
                                       1.7976931348623157e308,
                                       4.9e-324};
        return edges[pick(std::size(edges))];
      }
      case 4:
        return std::uniform_real_distribution<double>(-1000.0, 1000.0)(random_);
      case 5: {
        // For keys that may name a file: an endless device, a folder, a missing file and a path
        // that climbs out with "..", among others.
        static const char* paths[] = {"",
                                      "/dev/zero",
                                      "/etc/passwd",
                                      "/",
                                      "/nonexistent.wav",
                                      "../../../etc/shadow",
                                      "Metronomes/Beep_hi.wav"};
        return paths[pick(std::size(paths))];
      }
      case 6: {
        std::string text;
        const int length = pick(40);
        for (int i = 0; i < length; ++i) text += static_cast<char>(pick(256));
        return text;  // not always UTF-8: written with replacement characters
      }
      case 7: {
        Json list = Json::array();
        // One list in twenty has 5000 elements, the others 0 to 11. A third of the elements are
        // any_value() one level deeper, the rest whole numbers from 0 to 129.
        const int length = chance(20) ? 5000 : pick(12);
        for (int i = 0; i < length; ++i)
          list.push_back(chance(3) ? any_value(depth + 1) : Json(pick(130)));
        return list;
      }
      case 8:
        // The number runs from -2 to 9, so negative slots are named too.
        return "riff_slot_" + std::to_string(pick(12) - 2);
      case 9: {
        Json object = Json::object();
        // Up to three members with slots from -1 to 9. A slot drawn twice overwrites its first
        // value, so the object can end up smaller than n.
        for (int i = 0, n = pick(4); i < n; ++i)
          object["riff_slot_" + std::to_string(pick(11) - 1)] = any_value(depth + 1);
        return object;
      }
      default: {
        // The same shape as the "bars" of the bassline in main(): up to five bars of up to eight
        // numbers from -6 to 133, which reaches past both ends of MIDI's 0 to 127. Bars and the
        // whole list may be empty.
        Json bars = Json::array();
        for (int b = 0, n = pick(6); b < n; ++b) {
          Json bar = Json::array();
          for (int i = 0, m = pick(9); i < m; ++i) bar.push_back(pick(140) - 6);
          bars.push_back(bar);
        }
        return bars;
      }
    }
  }

  // A random place in the tree: an object member or an array element.
  void mutate_tree(Json& node, int depth = 0) {
    // A non-empty object at the root is always entered, so one step changes a member and not the
    // whole preset. Further down, half of the objects are replaced whole by the last branch.
    if (node.is_object() && !node.empty() && (depth == 0 || chance(2))) {
      auto it = node.begin();
      std::advance(it, pick(static_cast<int>(node.size())));
      // A member that is a non-empty container is entered half the time, dropped 1 time in 12 and
      // replaced 5 times in 12. A plain value or empty container is dropped 1 time in 6 and
      // replaced otherwise.
      if ((it->is_object() || it->is_array()) && !it->empty() && chance(2)) {
        mutate_tree(*it, depth + 1);
      } else if (chance(6)) {
        // erase() invalidates the iterator, so what follows may use node but not it.
        node.erase(it);
      } else {
        it.value() = any_value();
      }
      // Comes on top of the change above, one time in eight. A number drawn again replaces the
      // earlier unknown key.
      if (chance(8)) node["unknown_" + std::to_string(pick(100))] = any_value();
    } else if (node.is_array() && !node.empty()) {
      Json& element = node[static_cast<std::size_t>(pick(static_cast<int>(node.size())))];
      if ((element.is_object() || element.is_array()) && chance(2)) {
        mutate_tree(element, depth + 1);
      } else {
        // Passes depth on, so that a value put deep in the tree does not start a new nest of
        // containers.
        element = any_value(depth);
      }
    } else {
      // Reached by plain values, empty containers and the objects not entered above. A root whose
      // last key was dropped by an earlier step also lands here, and the preset may then be no
      // object at all.
      node = any_value(depth);
    }
  }

  std::string mutate_bytes(std::string text) {
    const int steps = 1 + pick(8);
    // The check for empty text comes before each edit because a cut or an erase can leave nothing,
    // and pick(0) has no valid range.
    for (int i = 0; i < steps && !text.empty(); ++i) {
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
      switch (pick(4)) {
        case 0:
          text[at] = static_cast<char>(pick(256));
          break;
        case 1:
          // Inserts one of twelve characters that JSON's grammar uses, so the damage falls on
          // structure, numbers and escapes more often than random bytes would.
          text.insert(at, 1, "{}[]\",:0-e.\\"[pick(12)]);
          break;
        case 2:
          // Takes out 1 to 20 bytes; erase() stops at the end of the text when fewer are left.
          text.erase(at, 1 + pick(20));
          break;
        default:
          // Keeps the first at bytes, like a file cut short while being written. With at 0 the
          // file becomes empty.
          text.resize(at);
      }
    }
    return text;
  }

  std::mt19937 random_;
};

// The instance's values lie within their limits.
bool within_limits(movra::Metronome& m, int theme_index) {
  using movra::BeatPattern;
  const BeatPattern& p = m.pattern();
  const int beats = p.num_beats();
  // Each limit is written as what must hold, so a NaN volume fails its comparisons and counts as
  // outside.
  bool ok = beats >= 0 && beats <= BeatPattern::kMaxBeats && p.cpm() >= BeatPattern::kMinCpm &&
            p.cpm() <= BeatPattern::kMaxCpm && p.master_volume() >= 0.0 &&
            p.master_volume() <= 1.0 && p.subdivision_volume() >= 0.0 &&
            p.subdivision_volume() <= 1.0 && theme_index >= 0 && theme_index < movra::kThemeCount;
  // Runs only when the beat count has passed its own check, so a wild count is never used as an
  // index. The first bad beat ends the loop.
  for (int i = 0; ok && i < beats; ++i) {
    ok = p.subdivisions(i) >= BeatPattern::kMinSubdivisions &&
         p.subdivisions(i) <= BeatPattern::kMaxSubdivisions;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi() reads a word that is no number as 0, which makes a run without imports.
  const int imports = argc > 1 ? std::atoi(argv[1]) : 5000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1u;
  // A writable array, since mkdtemp() puts the folder's real name over the X's.
  char home_template[] = "/tmp/preset-fuzz-XXXXXX";
  if (::mkdtemp(home_template) == nullptr) return 1;
  // HOME and SDL's dummy audio driver are set before main() builds the metronome, so it starts
  // with the private folder and needs no sound device.
  const fs::path home = home_template;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  const fs::path work = home / "presets";
  fs::create_directories(work);

  movra::QueueDispatcher dispatcher;
  movra::Metronome metronome(dispatcher);
  // Declared after the metronome and so destroyed before it, which is why the view is detached at
  // the end of the run.
  movra::bench::ShownView view;
  metronome.attach_view(&view);
  int theme_index = 0;
  movra::ImportExportManager presets(metronome, dispatcher, theme_index);
  dispatcher.run_until(movra::QueueDispatcher::Clock::now() + 300ms);

  // The seeds: the shipped presets and the instance's own full state with riffs and ports.
  std::vector<Json> seeds;
  // A shipped file that does not parse throws here, outside any try, and ends the program before
  // the first import.
  for (const auto& entry : fs::directory_iterator(movra::resource_folder() / "lagratakter")) {
    seeds.push_back(Json::parse(read_bytes(entry.path())));
  }
  {
    const fs::path full = work / "full.json";
    metronome.selected_midi_out_ports() = {"Synth A", "Synth B"};
    // The import comes first so that the export holds a loaded preset together with the two port
    // names set above.
    if (!presets.import_from_file(movra::resource_folder() / "lagratakter" / "Reel.json").ok ||
        !presets.export_to_file(full).ok) {
      std::fprintf(stderr, "preset_fuzz_bench: the seed state could not be made\n");
      return 1;
    }
    Json state = Json::parse(read_bytes(full));
    // Set in the parsed export by hand, so mutations also reach a bassline that is playing, with
    // its nested arrays.
    state["active_bassline"] = {
        {"bars", {{40, 41, 42, 43}}}, {"target_bars", 1}, {"is_playing", true}};
    seeds.push_back(state);
  }

  const std::vector<fs::path> watched = {home, movra::resource_folder()};
  const fs::path settings_file = movra::user_config_folder() / "metronome_config.json";
  const fs::path log_file = movra::global_logger().file_path();
  // Taken after the seed state was exported, so full.json is part of it and has to stay as it is
  // too.
  const auto before = stored_files(watched);

  Mutator mutator(seed);
  int whole = 0, partly = 0, refused = 0, thrown = 0, outside = 0, preset_changed = 0;
  std::size_t keys_left_out = 0;
  const fs::path file = work / "mutated.json";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < imports; ++i) {
    // The seeds take turns: with 10 of them, import 13 mutates seed 3. The list is never empty, as
    // the full state was added above.
    const std::string bytes = mutator.mutate(seeds[static_cast<std::size_t>(i) % seeds.size()]);
    write_bytes(file, bytes);
    // An exception is counted and the loop goes on with the same instance, so each import starts
    // from whatever the ones before it left behind.
    try {
      const movra::PresetResult result = presets.import_from_file(file);
      if (!result.ok) {
        ++refused;
      } else if (result.skipped.empty()) {
        ++whole;
      } else {
        ++partly;
        keys_left_out += result.skipped.size();
      }
    } catch (const std::exception& e) {
      ++thrown;
      std::fprintf(stderr, "import %d threw: %s\n", i, e.what());
    }
    // Checked after refused and throwing imports too, since these may have changed part of the
    // state. A bad value that stays is counted again at each import.
    if (!within_limits(metronome, theme_index)) ++outside;
    // The import may only read its file; the bytes in memory are the reference.
    if (read_bytes(file) != bytes) ++preset_changed;
    // The port lists of the imports so far are applied (200 ms after each).
    if (i % 500 == 499) dispatcher.run_until(movra::QueueDispatcher::Clock::now() + 250ms);
  }
  // The time also covers mutating, writing, reading back and the dispatcher runs, of which 5000
  // imports make ten.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Lets the work of the last imports finish before the files are compared.
  dispatcher.run_until(movra::QueueDispatcher::Clock::now() + 250ms);

  // Not in the first snapshot, so it would be counted as an unexpected file if it stayed.
  fs::remove(file);
  auto after = stored_files(watched);
  int settings_writes = 0, unexpected = 0;
  for (const auto& [path, stamp] : after) {
    const auto old = before.find(path);
    if (old != before.end() && old->second == stamp) continue;
    // Passes every file in the log's folder, not only the log itself.
    if (path == log_file || path.parent_path() == log_file.parent_path()) continue;
    if (path == settings_file || path == settings_file.string() + ".lock") {
      settings_writes = 1;
      continue;
    }
    // Files that are new since the first snapshot count here as well as changed ones.
    ++unexpected;
    std::printf("  changed: %s\n", path.c_str());
  }
  // A second pass is needed because the first one sees only files that still exist. There are no
  // exceptions here: a vanished log or settings file counts too.
  for (const auto& [path, stamp] : before) {
    if (after.find(path) == after.end()) {
      ++unexpected;
      std::printf("  gone: %s\n", path.c_str());
    }
  }
  metronome.attach_view(nullptr);
  metronome.cleanup();

  std::printf("preset fuzz: %d imports from %zu seeds (seed %u), %.0f imports/s\n", imports,
              seeds.size(), seed, imports / seconds);
  std::printf("  loaded whole            %d\n", whole);
  std::printf("  loaded, keys left out   %d (%zu keys)\n", partly, keys_left_out);
  std::printf("  refused whole           %d\n", refused);
  std::printf("  threw                   %d\n", thrown);
  std::printf("  instance outside limits %d\n", outside);
  std::printf("  preset file changed     %d\n", preset_changed);
  std::printf("  settings file written   %s\n", settings_writes != 0 ? "yes (WAV switch)" : "no");
  std::printf("  other stored files changed %d\n", unexpected);
  std::error_code ec;
  // With an error_code a failed removal neither throws nor alters the result.
  fs::remove_all(home, ec);
  // Refused presets and left-out keys are proper outcomes and do not fail the run.
  return thrown == 0 && outside == 0 && unexpected == 0 && preset_changed == 0 ? 0 : 1;
}
