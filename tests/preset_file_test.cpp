// Preset files: the format's text, a full state written, read into a fresh instance and written
// again byte for byte, and hostile files: refused whole, or their bad keys left out alone.

#include "movra/model/presets/preset_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "fake_view.hpp"
#include "movra/hub/import_export_manager.hpp"
#include "movra/hub/metronome.hpp"
#include "pattern_writes.hpp"
#include "riff_records.hpp"
#include "temp_folder.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using testing::riff;

std::string read_text(const std::filesystem::path& path) {
  // Binary mode keeps line ends untouched, which a byte for byte comparison needs. A file that
  // cannot be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, so the whole text is
  // on disk before the next one reads it. A file already there is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

// An instance with a window, its timers run by the test.
struct Instance {
  // Runs what is already due, so a test starts from a settled hub and not in the middle of its
  // start-up work.
  Instance() {
    metronome.attach_view(&view);
    dispatcher.run_due();
  }
  // The view is declared after the hub and so destroyed before it. Detaching in the destructor's
  // body, which runs ahead of the members' own destruction, keeps the hub from holding a dead
  // pointer.
  ~Instance() { metronome.attach_view(nullptr); }
  // Runs its timers (the port lists come 200 ms after an import).
  void Settle() { dispatcher.run_until(QueueDispatcher::Clock::now() + 300ms); }
  // The exported text stands for the whole state: two instances, or one before and after an
  // import, are compared by comparing these strings. A failed export is recorded, but the test
  // goes on.
  std::string Exported(const std::filesystem::path& file) {
    EXPECT_TRUE(import_export.export_to_file(file).ok);
    return read_text(file);
  }

  // The order of these members matters: the hub is built on the dispatcher, and import_export on
  // the three members above it, so they must exist first and go last.
  QueueDispatcher dispatcher;
  Metronome metronome{dispatcher};
  int theme_index = 0;  // the window's
  ImportExportManager import_export{metronome, dispatcher, theme_index};
  testing::FakeView view;
};

class PresetFile : public ::testing::Test {
 protected:
  TempFolder folder{"presets"};
};

// The first instance is given a value far from the ordinary in nearly each part of its state,
// exports it and is destroyed; a second one imports the file and exports again. A key that is
// lost, rounded or reordered on the way shows up as a difference between the two texts.
TEST_F(PresetFile, AStateWrittenReadIntoAFreshInstanceAndWrittenAgainGivesTheSameBytes) {
  const auto first = folder.path() / "Kveld.json";
  const auto second = folder.path() / "again.json";
  {
    Instance a;
    Metronome& m = a.metronome;
    m.bassline().set_slot(0, riff({{40, 41, 42, 43}}, 4, 40));
    m.bassline().set_slot(2, riff({{50, 51, 52}, {53, 54, 55}}, 3, 87.5));
    m.bassline().load_riff(2);  // its settings go into the pattern, which is set afresh below
    // The beat count comes before the lists, since each list below holds one value per beat, here
    // four. The durations add up to 100.
    m.set_num_beats(4);
    m.pattern().set_cpm(40);
    testing::set_each(m.pattern(), &BeatPattern::set_duration, {30, 20.5, 25, 24.5});
    testing::set_each(m.pattern(), &BeatPattern::set_subdivisions, {1, 2, 0, 3});
    testing::set_each(m.pattern(), &BeatPattern::set_note, {36, 38, 42, 46});
    testing::set_each(m.pattern(), &BeatPattern::set_velocity, {127, 90, 60, 100});
    m.pattern().set_master_volume(0.75);
    m.pattern().set_subdivision_volume(0.25);
    m.settings().set_samples((folder.path() / "Klokke_hø.wav").string(),
                             (folder.path() / "lå.wav").string());
    a.theme_index = 3;
    m.toggle_human_mode();
    m.selected_midi_out_ports() = {"zeta:out", "alfa:out"};  // not connected: they stay chosen
    m.selected_midi_in_ports() = {"kbd:in"};
    const std::string text = a.Exported(first);
    // The format: the table's key order, two-space indent, reals with a fraction, UTF-8 as is.
    EXPECT_EQ(
        text.rfind("{\n  \"CPM\": 40.0,\n  \"beats\": 4,\n  \"percentages\": [\n    30.0,", 0), 0u)
        << text;
    EXPECT_NE(text.find("Klokke_hø.wav"), std::string::npos);
    // The ports were chosen as zeta, then alfa, yet are written in name order, so the text does
    // not depend on the order of choosing.
    EXPECT_NE(text.find("\"midi_out_ports\": [\n    \"alfa:out\",\n    \"zeta:out\"\n  ]"),
              std::string::npos);
    EXPECT_NE(text.find("\"riff_slots\": {\n    \"riff_slot_0\": {\n      \"bars\""),
              std::string::npos);
    EXPECT_NE(text.find("\"active_bassline\": {\n    \"bars\""), std::string::npos);
  }
  // Only the file links this instance to the first, which is gone by now. Seven beats are set so
  // that the four found below must come from the import.
  Instance b;
  b.metronome.set_num_beats(7);
  const PresetResult result = b.import_export.import_from_file(first);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.skipped.empty());
  // The port lists arrive by timer after the import; an export made sooner could be written
  // without them.
  b.Settle();
  EXPECT_EQ(b.metronome.pattern().num_beats(), 4);
  EXPECT_EQ(b.metronome.pattern().sliders(), (std::vector<double>{30, 20.5, 25, 24.5}));
  // The bars of slot 2 are back as the active bassline, since that slot was the one loaded before
  // the export.
  EXPECT_EQ(b.metronome.bassline().recorded_bars, (Riff{{50, 51, 52}, {53, 54, 55}}));
  EXPECT_TRUE(b.metronome.bassline().is_playing);
  // This one comparison also covers what is not checked singly above, such as samples, volumes,
  // theme and human mode.
  EXPECT_EQ(b.Exported(second), read_text(first));
}

// Each row puts something unusable at the same path and imports it. The import must fail, name the
// path in its error, and leave an export equal to the one taken before the first row.
TEST_F(PresetFile, FilesThatAreNoPresetAreRefusedWholeAndChangeNothing) {
  const auto path = folder.path() / "bad.json";
  // The makers only run in the loop below, each after the path has been cleared. Opening a FIFO
  // for reading normally waits for a writer, so an import that simply opened it would hang the
  // test. The oversized row is sound JSON padded with 5 MiB of spaces, so nothing but its size can
  // get it refused.
  const struct {
    const char* what;
    std::function<void()> make;
  } bad[] = {
      {"no file", [] {}},
      {"a folder", [&] { std::filesystem::create_directory(path); }},
      {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }},
      {"over 4 MiB", [&] { write_text(path, "{\"CPM\": 90," + std::string(5 << 20, ' ') + "}"); }},
      {"not JSON", [&] { write_text(path, "CPM = 90"); }},
      {"cut short", [&] { write_text(path, "{\"CPM\": 90, \"beats\": "); }},
      {"not UTF-8", [&] { write_text(path, "{\"selected_sample_hi\": \"Klokke_h\xF8.wav\"}"); }},
      {"an array", [&] { write_text(path, "[{\"CPM\": 90}]"); }},
      {"a number", [&] { write_text(path, "90"); }},
      {"empty", [&] { write_text(path, ""); }},
  };
  // One instance serves all rows, so a change that slips in with one row also fails the rows after
  // it.
  Instance instance;
  const std::string before = instance.Exported(folder.path() / "before.json");
  for (const auto& row : bad) {
    SCOPED_TRACE(row.what);
    // The previous row may have left a file, a folder or a FIFO here; remove_all takes each of
    // them, and does not mind finding nothing.
    std::filesystem::remove_all(path);
    row.make();
    const PresetResult result = instance.import_export.import_from_file(path);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(path.string()), std::string::npos) << result.error;
    // Lets delayed work run before the comparison, so that a refused import which had still queued
    // a change would be caught.
    instance.Settle();
    EXPECT_EQ(instance.Exported(folder.path() / "after.json"), before);
  }
  // In contrast to the rows above, an object without keys is a valid preset.
  write_text(path, "{}");
  EXPECT_TRUE(instance.import_export.import_from_file(path).ok);
  EXPECT_EQ(instance.Exported(folder.path() / "after.json"), before) << "{} changes nothing";
}

TEST_F(PresetFile, AKeyOfTheWrongTypeOrOutOfRangeIsLeftOutAndTheOthersKept) {
  // Each value is wrong in type or just outside its range, such as 65 beats, 33 subdivisions or
  // pitch 128, and each is tried alone beside a good key.
  const struct {
    const char* key;
    const char* value;
  } bad[] = {
      {"CPM", "\"fast\""},
      {"CPM", "0"},
      {"CPM", "1e300"},
      {"beats", "-1"},
      {"beats", "65"},
      {"beats", "\"4\""},
      {"percentages", "[50, 0.5]"},
      {"percentages", "{}"},
      {"subdivisions", "[1, 33]"},
      {"subdivisions", "[1.5]"},
      {"midi_pitch", "[128]"},
      {"midi_velocities", "[0]"},
      {"midi_velocities", "[100, null]"},
      {"master_volume", "1.5"},
      {"subdivision_volume", "-0.1"},
      {"selected_sample_hi", "5"},
      {"wav_enabled", "1"},
      {"current_theme_index", "99"},
      {"current_theme_index", "-1"},
      {"human_mode_enabled", "\"yes\""},
      {"midi_out_ports", "\"port\""},
      {"midi_in_ports", "[1]"},
      {"riff_slots", "[]"},
      {"active_bassline", "5"},
      {"active_bassline", "{\"bars\": [[200]]}"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(std::string(row.key) + " = " + row.value);
    // The row for CPM 0 gives {"beats": 5, "CPM": 0}, where the beats survive. A row for beats
    // repeats the key, as in {"beats": 5, "beats": -1}: the later value replaces the good one and
    // is then left out, so no beat count remains.
    const PresetRead read =
        parse_preset_text(std::string("{\"beats\": 5, \"") + row.key + "\": " + row.value + "}");
    ASSERT_TRUE(read.data) << read.error;
    EXPECT_EQ(read.data->beats, row.key == std::string("beats") ? std::nullopt : std::optional(5));
    ASSERT_EQ(read.skipped.size(), 1u);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the message begins with the quoted key.
    EXPECT_EQ(read.skipped[0].rfind(std::string("\"") + row.key + "\"", 0), 0u) << read.skipped[0];
  }
  // Riff slots one by one: a bad member or name is left out, the others kept; a member without
  // bars empties its slot.
  const PresetRead slots = parse_preset_text(R"({"riff_slots": {
      "riff_slot_1": {"bars": [[40, 41]], "tempo": 90.0},
      "riff_slot_2": {"bars": [[40, 128]]},
      "riff_slot_3": {"tempo": 90.0},
      "riff_slot_9": {"bars": [[40]]},
      "riff_slot_x": {"bars": [[40]]}}})");
  // Both optionals must hold a value before the next line looks inside them.
  ASSERT_TRUE(slots.data && slots.data->riff_slots);
  const auto& got = *slots.data->riff_slots;
  // Slots 1 and 3 remain. Slot 3 is present with an empty value, which means "empty this slot",
  // while slot 2 (pitch 128), slot 9 and slot x have no entry at all and make up the three skipped
  // messages.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at(1)->bars, (Riff{{40, 41}}));
  EXPECT_FALSE(got.at(3).has_value());
  EXPECT_EQ(slots.skipped.size(), 3u);
  // Counts the program cuts to whole numbers: a fractional theme or beat count.
  const PresetRead cut = parse_preset_text(R"({"beats": 4.9, "current_theme_index": 3.7})");
  EXPECT_EQ(cut.data->beats, 4);
  EXPECT_EQ(cut.data->current_theme_index, 3);
}

TEST_F(PresetFile, AFileInTheFormatAppliesItsKeysAndTheTempoFallsBackTo60) {
  Instance instance;
  Metronome& m = instance.metronome;
  // Slots 4 and 5 are filled beforehand so that a slot the file leaves out can be told from one it
  // empties.
  m.bassline().set_slot(4, riff({{60}}, 1, 120));
  m.bassline().set_slot(5, riff({{61}}, 1, 120));
  const auto path = folder.path() / "Reel.json";
  write_text(path, R"({
  "beats": 5,
  "midi_pitch": [40, 41, 42, 43, 44, 45, 46],
  "current_theme_index": 99,
  "riff_slots": {
    "riff_slot_2": {"bars": [[50, 51]], "target_bars": 1, "num_beats": 2, "tempo": 90.0},
    "riff_slot_5": {"target_bars": 4}
  },
  "active_bassline": {"bars": [], "target_bars": 4, "is_playing": true}
})");
  const PresetResult result = instance.import_export.import_from_file(path);
  ASSERT_TRUE(result.ok);
  // Only the theme index counts as a bad key. The surplus pitches and the slot without bars are
  // accepted and dealt with when the preset is applied.
  EXPECT_EQ(result.skipped.size(), 1u) << "the theme index";
  EXPECT_EQ(m.pattern().num_beats(), 5);
  EXPECT_EQ(m.pattern().cpm(), 60.0);
  // The file lists seven pitches for five beats; the last two, 45 and 46, have no beat to go to.
  EXPECT_EQ(m.pattern().midi_notes(), (std::vector<int>{40, 41, 42, 43, 44}));
  EXPECT_EQ(instance.theme_index, 0);
  EXPECT_TRUE(m.bassline().has_riff(2));
  EXPECT_TRUE(m.bassline().has_riff(4)) << "a slot the file does not name keeps its riff";
  EXPECT_FALSE(m.bassline().has_riff(5)) << "a member without bars empties its slot";
  EXPECT_FALSE(m.bassline().is_playing) << "a riff with no bars does not play";
}

}  // namespace
}  // namespace movra
