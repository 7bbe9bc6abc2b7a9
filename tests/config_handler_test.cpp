// The settings file: defaults key by key, broken files kept aside, saves that replace only
// their own keys, a folder that cannot be written, and several writers at once; and the sound
// clock file beside it.
#include "movra/model/config_handler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "log_text.hpp"
#include "movra/audio/device_clock_memory.hpp"
#include "temp_folder.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;
using Object = SharedJsonFile::Object;
using testing::log_text;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<std::string> kAllKeys = {
    "selected_out_ports", "selected_in_ports", "selected_cc",      "keyboard_mode",   "wav_enabled",
    "sample_hi",          "sample_lo",         "output_offset_ms", "device_buffer_ms"};

class ConfigHandlerTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "settings" / ConfigHandler::kFileName; }
  void write(const std::string& text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  Object saved() const { return Object::parse(read_file(file())); }

  const TempFolder temp_{"movra-config"};
  const fs::path dir_ = temp_.path();
};

TEST_F(ConfigHandlerTest, MissingFileGivesDefaultsAndTheFirstSaveWritesEveryKey) {
  const ConfigHandler config(file());
  EXPECT_EQ(config.load_midi_config(), MidiSettings{});
  EXPECT_EQ(config.load_audio_config(), AudioSettings{});
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(config.save_midi_config({{"Synth:in", "Ûtgang ø"}, {"Keys:out"}, 7, "follow"}));
  const Object file_data = saved();
  for (const auto& key : kAllKeys) EXPECT_TRUE(file_data.contains(key)) << key;
  EXPECT_EQ(file_data.size(), kAllKeys.size());
  EXPECT_NE(read_file(file()).find("Ûtgang ø"), std::string::npos);  // unescaped
  EXPECT_EQ(read_file(file()).substr(0, 4), "{\n  ");                // two-space indentation
  const MidiSettings midi = config.load_midi_config();
  EXPECT_EQ(midi.selected_out_ports, (std::vector<std::string>{"Synth:in", "Ûtgang ø"}));
  EXPECT_EQ(midi.selected_cc, 7);
  EXPECT_EQ(midi.keyboard_mode, "follow");
}

struct BrokenFileCase {
  std::string name;
  std::string text;
  bool kept_aside;    // the next save moves it to ".bad"
  MidiSettings midi;  // what loading gives
  AudioSettings audio;
  std::string log;  // a warning loading must write; empty: none
};

TEST_F(ConfigHandlerTest, BrokenFilesFallBackKeyByKeyAndEverySaveKeepsEveryKey) {
  AudioSettings quiet;
  quiet.wav_enabled = false;
  AudioSettings sampled;
  sampled.sample_hi = "/s/hi.wav";
  AudioSettings long_hi;  // a path of the system's longest length is still taken
  long_hi.sample_hi = "/" + std::string(ConfigHandler::kMaxPathBytes - 1, 'h');
  const std::vector<BrokenFileCase> cases{
      {"not JSON", "{\"selected_cc\": 7,", true, {}, {}, "Settings file is broken"},
      {"not an object", "[1, 2]", true, {}, {}, "Settings file is broken"},
      {"blank", " \n\t ", false, {}, {}, ""},
      {"wrong types",
       R"({"selected_out_ports": ["A:in", 5], "selected_in_ports": "B:out", "selected_cc": "7",
           "keyboard_mode": 3, "wav_enabled": false, "sample_hi": 12, "sample_lo": "",
           "output_offset_ms": 5000, "device_buffer_ms": -5})",
       false,
       {{}, {}, 4, "passive"},
       quiet,
       "Settings key selected_out_ports has the wrong type"},
      {"cc out of range",
       R"({"selected_cc": 128, "sample_hi": "/s/hi.wav"})",
       false,
       {},
       sampled,
       "Settings key selected_cc has the wrong type"},
      {"missing keys, old follow key",
       R"({"follow_keyboard_from_midi": true})",
       false,
       {{}, {}, 4, "follow"},
       {},
       ""},
      {"mode in capitals",
       R"({"keyboard_mode": "Follow", "selected_cc": 64.0})",
       false,
       {{}, {}, 64, "follow"},
       {},
       ""},
      {"unknown mode", R"({"keyboard_mode": "dance"})", false, {{}, {}, 4, "passive"}, {}, ""},
      {"texts of megabytes",
       R"({"selected_in_ports": [")" + std::string(2'000'000, 'p') + R"("], "sample_lo": "/)" +
           std::string(2'000'000, 's') + R"(", "sample_hi": "/)" +
           std::string(ConfigHandler::kMaxPathBytes - 1, 'h') + R"("})",
       false,
       {},
       long_hi,
       "Settings key selected_in_ports has the wrong type or is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file().parent_path());
    write(c.text);
    const ConfigHandler config(file());
    const std::size_t log_start = log_text().size();
    EXPECT_EQ(config.load_midi_config(), c.midi);
    EXPECT_EQ(config.load_audio_config(), c.audio);
    const std::string log = log_text().substr(log_start);
    if (c.log.empty()) {
      EXPECT_EQ(log.find("WARNING | [ConfigHandler]"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("WARNING | [ConfigHandler] " + c.log), std::string::npos) << log;
    }
    EXPECT_EQ(read_file(file()), c.text);  // loading never writes

    AudioSettings changed = c.audio;  // a save writes only what this instance changed
    changed.output_offset_ms = 1.0;
    ASSERT_TRUE(config.save_audio_config(changed));
    const Object after = saved();
    for (const auto& key : kAllKeys) EXPECT_TRUE(after.contains(key)) << key;
    EXPECT_EQ(config.load_midi_config(), c.midi);
    EXPECT_EQ(fs::exists(file().string() + ".bad"), c.kept_aside);
    if (c.kept_aside) {
      EXPECT_EQ(read_file(file().string() + ".bad"), c.text);
    }
  }
}

TEST_F(ConfigHandlerTest, EachSaveReplacesOnlyItsOwnKeys) {
  write(R"({"follow_keyboard_from_midi": true, "theme": 3})");
  const ConfigHandler config(file());
  AudioSettings audio;
  audio.wav_enabled = false;
  audio.sample_lo = "/s/lo.wav";
  audio.output_offset_ms = -12.5;
  audio.device_buffer_ms = 120;
  ASSERT_TRUE(config.save_audio_config(audio));
  EXPECT_TRUE(saved().contains("follow_keyboard_from_midi"));  // an audio save keeps it

  ASSERT_TRUE(config.save_midi_config({{"X:in"}, {}, 11, "write"}));
  const Object data = saved();
  EXPECT_FALSE(data.contains("follow_keyboard_from_midi"));
  EXPECT_EQ(data["theme"], 3);  // keys of other programs stay
  EXPECT_EQ(config.load_audio_config(), audio);
  EXPECT_EQ(config.load_midi_config(), (MidiSettings{{"X:in"}, {}, 11, "write"}));
}

TEST_F(ConfigHandlerTest, UnwritableFolderKeepsTheFileAndSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  write(R"({"selected_cc": 10})");
  ::chmod(file().parent_path().c_str(), 0500);
  const ConfigHandler config(file());
  EXPECT_FALSE(config.save_midi_config({{"A:in"}, {}, 1, "write"}));
  EXPECT_NE(log_text().find("ERROR   | [ConfigHandler] Could not save config"), std::string::npos);
  EXPECT_EQ(read_file(file()), R"({"selected_cc": 10})");
  EXPECT_EQ(config.load_midi_config().selected_cc, 10);
}

TEST_F(ConfigHandlerTest, FolderThatIsAFileFailsTheSaveWithoutLosingAnything) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "settings") << "not a folder";
  const ConfigHandler config(file());
  EXPECT_EQ(config.load_midi_config(), MidiSettings{});
  EXPECT_FALSE(config.save_audio_config({}));
  EXPECT_EQ(read_file(dir_ / "settings"), "not a folder");
}

TEST_F(ConfigHandlerTest, OlderPlaceIsReadUntilTheFileExists) {
  const fs::path old_place = dir_ / "old" / ConfigHandler::kFileName;
  fs::create_directories(old_place.parent_path());
  std::ofstream(old_place) << R"({"selected_out_ports": ["Old:in"], "wav_enabled": false})";
  const ConfigHandler config(file(), old_place);
  EXPECT_EQ(config.load_midi_config().selected_out_ports, std::vector<std::string>{"Old:in"});

  ASSERT_TRUE(config.save_midi_config({{"New:in"}, {}, 4, "write"}));
  EXPECT_FALSE(config.load_audio_config().wav_enabled);  // carried over by the first save
  EXPECT_EQ(config.load_midi_config().selected_out_ports, std::vector<std::string>{"New:in"});
  EXPECT_EQ(read_file(old_place), R"({"selected_out_ports": ["Old:in"], "wav_enabled": false})");
}

TEST_F(ConfigHandlerTest, StaleTemporaryFilesDoNotHinderASave) {
  write("{}");
  std::ofstream(file().string() + ".tmp") << "half a file";
  const ConfigHandler config(file());
  ASSERT_TRUE(config.save_midi_config({{}, {}, 7, "write"}));
  EXPECT_EQ(config.load_midi_config().selected_cc, 7);
}

// Two instances on one file, as the program loads and saves: B chooses a sample pair and turns
// WAV off; A, which changed none of its sound settings, saves them when a beat is added (as every
// reload of the samples does), then changes the sound delay and its MIDI controller. B's
// choices survive; A's changes land.
TEST_F(ConfigHandlerTest, TwoInstancesKeepEachOthersChoices) {
  const std::string click = "/data/click.wav";
  write(R"({"selected_cc": 9})");
  const ConfigHandler a(file());
  const ConfigHandler b(file());
  AudioSettings a_audio = a.load_audio_config(click);
  MidiSettings a_midi = a.load_midi_config();
  AudioSettings b_audio = b.load_audio_config(click);
  EXPECT_EQ(a_audio.sample_hi, click);  // an absent sample reads as the click played instead

  b_audio.sample_hi = "/s/Cowbell_hi.wav";
  b_audio.sample_lo = "/s/Cowbell_lo.wav";
  b_audio.wav_enabled = false;
  ASSERT_TRUE(b.save_audio_config(b_audio));
  ASSERT_TRUE(a.save_audio_config(a_audio));  // a beat added in A: nothing of A's changed
  a_audio.output_offset_ms = 25.0;
  ASSERT_TRUE(a.save_audio_config(a_audio));
  a_midi.selected_cc = 11;
  ASSERT_TRUE(a.save_midi_config(a_midi));

  const AudioSettings in_file = ConfigHandler(file()).load_audio_config();
  EXPECT_EQ(in_file.sample_hi, "/s/Cowbell_hi.wav");
  EXPECT_EQ(in_file.sample_lo, "/s/Cowbell_lo.wav");
  EXPECT_FALSE(in_file.wav_enabled);
  EXPECT_EQ(in_file.output_offset_ms, 25.0);
  EXPECT_EQ(ConfigHandler(file()).load_midi_config().selected_cc, 11);
}

// A settings value of the wrong type is read at every load and save: logged once for each value.
TEST_F(ConfigHandlerTest, WrongValueIsLoggedOncePerValue) {
  const auto records = [] {
    const std::string log = log_text();
    std::size_t count = 0;
    for (auto at = log.find("selected_cc has the wrong type"); at != std::string::npos;
         at = log.find("selected_cc has the wrong type", at + 1)) {
      ++count;
    }
    return count;
  };
  const std::size_t before = records();
  write(R"({"selected_cc": "loud"})");
  const ConfigHandler config(file());
  for (int i = 0; i < 5; ++i) config.load_midi_config();
  EXPECT_EQ(records(), before + 1);
  write(R"({"selected_cc": "louder"})");
  config.load_midi_config();
  EXPECT_EQ(records(), before + 2);
}

// A save killed between its temporary file and the rename leaves "<file>.XXXXXX" behind: those
// untouched for a minute are removed, a save in progress and other files are not.
TEST_F(ConfigHandlerTest, LeftoverTemporaryFilesAreRemovedAtStart) {
  write("{}");
  const fs::path folder = file().parent_path();
  const std::string name = ConfigHandler::kFileName;
  const auto touch = [&folder](const std::string& entry, std::chrono::seconds age) {
    std::ofstream(folder / entry) << "{";
    fs::last_write_time(folder / entry, fs::file_time_type::clock::now() - age);
  };
  touch(name + ".a1B2c3", std::chrono::seconds(120));
  touch(name + ".Zz9Yy8", std::chrono::seconds(120));
  touch(name + ".q1w2e3", std::chrono::seconds(5));  // a save in progress
  touch(name + ".tmp", std::chrono::seconds(120));   // not the writer's pattern
  touch(name + ".a1-2c3", std::chrono::seconds(120));
  touch("other.json.a1B2c3", std::chrono::seconds(120));
  SharedJsonFile(file()).remove_stale_temporaries();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{name, name + ".a1-2c3", name + ".q1w2e3", name + ".tmp",
                                            "other.json.a1B2c3"}));
  EXPECT_NE(log_text().find("Removed a temporary file left by an interrupted save"),
            std::string::npos);
}

// Two instances save their own groups at the same time (each with its own handler and lock
// descriptor, as two processes have) while a third reads: no save is lost or mixed, and no
// read ever sees a partial file.
TEST_F(ConfigHandlerTest, TwoWritersAtOnceKeepBothGroups) {
  constexpr int kSaves = 200;
  std::atomic<bool> done{false};
  std::atomic<int> broken_reads{0};
  std::thread midi([&] {
    const ConfigHandler config(file());
    for (int i = 0; i < kSaves; ++i) config.save_midi_config({{"A:in"}, {}, i % 128, "follow"});
  });
  std::thread audio([&] {
    const ConfigHandler config(file());
    AudioSettings settings;
    for (int i = 0; i < kSaves; ++i) {
      settings.output_offset_ms = i;
      config.save_audio_config(settings);
    }
  });
  std::thread reader([&] {
    while (!done) {
      const std::string text = read_file(file());
      if (!text.empty() && Object::parse(text, nullptr, false).is_discarded()) ++broken_reads;
    }
  });
  midi.join();
  audio.join();
  done = true;
  reader.join();

  const ConfigHandler config(file());
  EXPECT_EQ(config.load_midi_config(), (MidiSettings{{"A:in"}, {}, (kSaves - 1) % 128, "follow"}));
  EXPECT_EQ(config.load_audio_config().output_offset_ms, kSaves - 1);
  EXPECT_EQ(broken_reads, 0);
  EXPECT_FALSE(fs::exists(file().string() + ".bad"));
}

// The sound clock file beside the settings: each device's rate kept and read back, values no
// device's clock could have ignored, and a broken file read as nothing and replaced, kept aside.
TEST_F(ConfigHandlerTest, SoundClockFileKeepsEachDevicesRate) {
  const fs::path path = dir_ / "settings" / audio::DeviceClockMemory::kFileName;
  const audio::DeviceClockMemory memory(path);
  EXPECT_EQ(memory.recall("pulseaudio/Built-in"), std::nullopt);
  EXPECT_TRUE(memory.remember("pulseaudio/Built-in", 233.5));
  EXPECT_TRUE(memory.remember("alsa/USB", -12.0));
  EXPECT_FALSE(memory.remember("alsa/USB", 5000.0));
  EXPECT_EQ(memory.recall("pulseaudio/Built-in"), 233.5);
  EXPECT_EQ(memory.recall("alsa/USB"), -12.0);

  std::ofstream(path, std::ios::binary) << R"({"a": "fast", "b": 99999, "c": null})";
  for (const char* device : {"a", "b", "c"}) EXPECT_EQ(memory.recall(device), std::nullopt);

  std::ofstream(path, std::ios::binary) << "{\"pulseaudio/Built-in\": 2";
  EXPECT_EQ(memory.recall("pulseaudio/Built-in"), std::nullopt);
  EXPECT_TRUE(memory.remember("pulseaudio/Built-in", 230.0));
  EXPECT_EQ(memory.recall("pulseaudio/Built-in"), 230.0);
  EXPECT_EQ(read_file(path.string() + ".bad"), "{\"pulseaudio/Built-in\": 2");
}

}  // namespace
}  // namespace movra
