/*
 * Checks helper functions against fixed values and temporary folders: conversions between volumes,
 * MIDI values and note names, the search for resource and preset folders, and the making of
 * instance ids. The folder tests change a small tree step by step, so an expectation depends on
 * what was made or removed before it. One test also redirects std::cout and sets an environment
 * variable, both shared by the whole process, and undoes both.
 */
#include "util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <regex>
#include <sstream>

#include "temp_folder.hpp"

namespace movra {
namespace {
namespace fs = std::filesystem;

TEST(MidiConversion, FloatToMidiRoundsHalvesToEven) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [volume, midi] : std::vector<std::pair<double, int>>{{0.0, 1},
                                                                        {0.25, 33},
                                                                        {0.5, 64},
                                                                        {0.75, 95},
                                                                        {1.0, 127},
                                                                        {-0.5, 1},
                                                                        {2.0, 127},
                                                                        {nan, 1},
                                                                        {inf, 127},
                                                                        {-inf, 1}}) {
    EXPECT_EQ(float_to_midi(volume), midi) << volume;
  }
}

TEST(MidiConversion, MidiToFloatIsTheClampedInverse) {
  for (const auto& [midi, volume] :
       std::vector<std::pair<double, double>>{{64, 0.5},
                                              {1, 0.0},
                                              {127, 1.0},
                                              {0, 0.0},
                                              {200, 1.0},
                                              {std::numeric_limits<double>::quiet_NaN(), 0.0}}) {
    EXPECT_DOUBLE_EQ(midi_to_float(midi), volume) << midi;
  }
  // The way back must absorb the floating-point error of (m - 1) / 126, so that no MIDI value
  // drifts to its neighbour.
  for (int m = 1; m <= 127; ++m) {
    EXPECT_EQ(float_to_midi(midi_to_float(m)), m);
  }
}

// The octave is the note divided by 12, rounded down, less 1. For -1 that is -1 - 1 = -2 with
// pitch 11, a B; plain C++ division truncates towards zero and would give octave -1.
TEST(MidiConversion, NoteNames) {
  for (const auto& [note, name] : std::vector<std::pair<int, std::string>>{{60, "C4"},
                                                                           {69, "A4"},
                                                                           {21, "A0"},
                                                                           {0, "C-1"},
                                                                           {61, "C#4"},
                                                                           {108, "C8"},
                                                                           {127, "G9"},
                                                                           {-1, "B-2"}}) {
    EXPECT_EQ(midi_to_note_name(note), name) << note;
  }
}

// Captures what is written on std::cout while it lives.
class CoutCapture {
 public:
  // buffer_ is declared first and so exists when its stream buffer is installed here. rdbuf
  // returns the previous one, which the destructor restores before buffer_ goes away.
  CoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(saved_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

TEST(ResourcePath, EnvironmentFolderWinsAndMissingFilesAreReported) {
  const TempFolder temp("movra-res");
  const fs::path& folder = temp.path();
  std::ofstream(folder / "click.wav") << "RIFF";
  ::setenv("MOVRA_RESOURCE_DIR", folder.c_str(), 1);
  {
    CoutCapture capture;
    EXPECT_EQ(resource_path("click.wav"), (folder / "click.wav").string());
    EXPECT_EQ(capture.text(), "");
  }
  {
    CoutCapture capture;
    const std::string missing = (folder / "Metronomes" / "none.wav").string();
    EXPECT_EQ(resource_path("Metronomes/none.wav"), missing);
    EXPECT_EQ(capture.text(), "Resource not found: " + missing + "\n");
  }
  ::unsetenv("MOVRA_RESOURCE_DIR");
}

TEST(ResourcePath, FoundBesideTheProgramThenWhereItIsInstalledThenInTheSourceTree) {
  const TempFolder temp("movra-where");
  const fs::path bin = temp.path() / "bin";
  const fs::path installed = temp.path() / "share" / "movra";
  const fs::path source = temp.path() / "source-data";
  fs::create_directories(bin);
  fs::create_directories(source);
  // The folders are made in the reverse of their precedence, so each new one must displace the
  // last answer: source, then share/movra next to bin, then data inside bin.
  EXPECT_EQ(find_resource_folder(bin, source), source);
  EXPECT_EQ(find_resource_folder(bin, temp.path() / "gone"), fs::path());
  fs::create_directories(installed);
  EXPECT_EQ(find_resource_folder(bin, source), installed);
  fs::create_directories(bin / "data");
  EXPECT_EQ(find_resource_folder(bin, source), bin / "data");
  EXPECT_EQ(find_resource_folder({}, source), source);
}

TEST(PresetFolder, AShippedFolderThatCannotBeWrittenIsCopiedForTheUserOnce) {
  const TempFolder temp("movra-presets");
  const fs::path shipped = temp.path() / "lagratakter";
  const fs::path mine = temp.path() / "user" / "movra" / "lagratakter";
  fs::create_directories(shipped);
  std::ofstream(shipped / "Reel.json") << "{}";
  EXPECT_EQ(preset_folder_in(shipped, true, mine), shipped);
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_EQ(preset_folder_in(shipped, false, mine), mine);
  EXPECT_TRUE(fs::exists(mine / "Reel.json"));
  fs::remove(mine / "Reel.json");
  // That the user's folder exists is enough to prevent another copy, whatever it still contains.
  EXPECT_EQ(preset_folder_in(shipped, false, mine), mine);
  EXPECT_FALSE(fs::exists(mine / "Reel.json")) << "a preset the user deleted stays deleted";
  // A plain file now stands where the user's folder needs a parent directory, so the copy cannot
  // be made and the shipped folder is the fallback.
  std::ofstream(temp.path() / "file") << "";
  EXPECT_EQ(preset_folder_in(shipped, false, temp.path() / "file" / "lagratakter"), shipped);
}

TEST(InstanceId, RandomVersionFourUuid) {
  // The third group begins with the version, 4, and the fourth with the variant, one of 8, 9, a or
  // b. Thirty-two hex digits and four hyphens make 36 characters.
  const std::regex uuid(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  const std::string first = make_instance_id();
  const std::string second = make_instance_id();
  EXPECT_EQ(first.size(), 36u);
  EXPECT_TRUE(std::regex_match(first, uuid)) << first;
  EXPECT_TRUE(std::regex_match(second, uuid)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace movra
