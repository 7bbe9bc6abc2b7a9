// AudioHandler and ClickSound against SDL's dummy driver (and its disk driver where the mixed
// output itself is checked), with a private resource folder per test.
#include "movra/audio/audio_handler.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "audio_capture.hpp"
#include "movra/utils/logger.hpp"
#include "temp_folder.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceClick = fs::path(MOVRA_TEST_DATA_DIR) / "click.wav";

// Reads the whole log file anew on each call, so call it after the action whose line is looked
// for.
std::string log_text() {
  std::ifstream in(global_logger().file_path());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A private resource folder (MOVRA_RESOURCE_DIR) holding click.wav; samples are copies of it.
class AudioTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the variable is in place when the body makes its AudioHandler.
  void SetUp() override {
    fs::copy_file(kSourceClick, dir_ / "click.wav");
    ::setenv("MOVRA_RESOURCE_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("MOVRA_RESOURCE_DIR"); }

  // Full path of a new sample file in the Metronomes folder.
  std::string add_sample(const std::string& name) {
    // Does nothing when the folder is already there, so a test can add several samples.
    fs::create_directories(dir_ / "Metronomes");
    // Throws when the target exists, so a test may add a given name once.
    fs::copy_file(kSourceClick, dir_ / "Metronomes" / name);
    return (dir_ / "Metronomes" / name).string();
  }
  // Makes no file, so it can also name a sample that is missing or that the test writes itself.
  std::string path_of(const std::string& name) const {
    return (dir_ / "Metronomes" / name).string();
  }

  // Must stay declared before dir_, which is initialised from it. GoogleTest makes a new fixture
  // object for each test, which gives each test its own folder.
  const TempFolder temp_{"movra-audio"};
  const fs::path dir_ = temp_.path();
};

// --- Sample folder listing and pair scan

struct ScanCase {
  // Also becomes the last part of the test's name, so it may hold letters and digits but no spaces
  // or punctuation.
  const char* label;
  std::vector<std::string> files;      // created in Metronomes; none: no folder at all
  std::vector<SamplePair> pairs;       // name, hi file name, lo file name
  std::vector<std::string> wav_files;  // file names after click.wav
};

// GoogleTest finds this by argument type and prints the label for a failing case instead of the
// raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << c.label;
}

class SampleScanTest : public AudioTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(SampleScanTest, ListsWavFilesAndPairsThem) {
  // The files are laid out before the handler is made; with an empty list add_sample never runs,
  // so the Metronomes folder does not exist at all.
  const ScanCase& c = GetParam();
  for (const auto& f : c.files) {
    add_sample(f);
  }
  AudioHandler handler;

  // The cases hold bare file names, while the handler reports full paths, so the folder is put in
  // front here.
  std::vector<SamplePair> expected_pairs;
  for (const auto& p : c.pairs) {
    expected_pairs.push_back({p.name, path_of(p.hi), path_of(p.lo)});
  }
  // Vectors compare element by element, so the order of the pairs is checked as well as their
  // content.
  EXPECT_EQ(handler.scan_sample_pairs(), expected_pairs);

  // The default click leads the list even when there is no sample folder.
  std::vector<std::string> expected_files = {handler.default_sound_file};
  for (const auto& f : c.wav_files) {
    expected_files.push_back(path_of(f));
  }
  EXPECT_EQ(handler.get_all_wav_files(), expected_files);
}

// The expected files stand in byte order, where capitals come before small letters: "KICK_LO.wav"
// precedes "KICK_hi.wav" because 'L' is 76 and 'h' is 104. Pairing ignores the case of the suffix,
// and a sample without its partner (Bell_hi, Zap_lo) is still listed as a file.
INSTANTIATE_TEST_SUITE_P(Folders, SampleScanTest,
                         ::testing::Values(ScanCase{"UnpairedAccentListedOnly",
                                                    {"Wood_hi.wav", "Wood_lo.wav", "Bell_hi.wav"},
                                                    {{"Wood", "Wood_hi.wav", "Wood_lo.wav"}},
                                                    {"Bell_hi.wav", "Wood_hi.wav", "Wood_lo.wav"}},
                                           ScanCase{"UpperCaseNormalSortsFirst",
                                                    {"KICK_LO.wav", "KICK_hi.wav"},
                                                    {{"KICK", "KICK_hi.wav", "KICK_LO.wav"}},
                                                    {"KICK_LO.wav", "KICK_hi.wav"}},
                                           ScanCase{"ExtensionAnyCaseOtherFilesIgnored",
                                                    {"Tom_hi.WAV", "Tom_lo.wav", "notes.txt",
                                                     "Zap_lo.wav"},
                                                    {{"Tom", "Tom_hi.WAV", "Tom_lo.wav"}},
                                                    {"Tom_hi.WAV", "Tom_lo.wav", "Zap_lo.wav"}},
                                           ScanCase{"NoSampleFolder", {}, {}, {}}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- Click sound list

TEST_F(AudioTest, FiveBeatsGiveFiveSeparateSounds) {
  AudioHandler handler;
  // Without an open mixer the list would hold empty entries, so the test stops here rather than
  // fail confusingly further on.
  ASSERT_TRUE(handler.mixer_open());
  handler.set_samples(add_sample("Wood_hi.wav"), add_sample("Wood_lo.wav"));
  handler.wav_enabled = false;  // samples load even while WAV clicks are off

  const ClickSoundList sounds = handler.reload_click_samples(5);
  ASSERT_EQ(sounds.size(), 5u);
  // Compares addresses, not content: beats 1 to 4 come from the same normal file and must still be
  // separate objects.
  std::set<const ClickSound*> distinct;
  for (const auto& s : sounds) {
    ASSERT_NE(s, nullptr);
    distinct.insert(s.get());
  }
  EXPECT_EQ(distinct.size(), 5u);

  // The reason for separate objects: a volume set on beat 2 must leave the other four at their
  // initial 1.0.
  sounds[2]->set_volume(0.25);
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    EXPECT_DOUBLE_EQ(sounds[i]->volume(), i == 2 ? 0.25 : 1.0) << "beat " << i;
  }
}

struct FallbackCase {
  const char* label;
  bool hi_exists;
  bool lo_exists;
  bool click_exists;
  std::vector<bool> loaded;  // per beat: a sound object (true) or an empty entry
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.label;
}

class ClickFallbackTest : public AudioTest, public ::testing::WithParamInterface<FallbackCase> {};

// Beat 0 takes the accent file, the others the normal file; a missing file falls back to
// click.wav, and to an empty entry when that is missing too. The chosen paths stay as set.
TEST_P(ClickFallbackTest, MissingFilesFallBackToClickThenSilence) {
  const FallbackCase& c = GetParam();
  const std::string hi = c.hi_exists ? add_sample("A_hi.wav") : path_of("Gone_hi.wav");
  const std::string lo = c.lo_exists ? add_sample("A_lo.wav") : path_of("Gone_lo.wav");
  AudioHandler handler;
  ASSERT_TRUE(handler.mixer_open());
  if (!c.click_exists) {
    // Removed after the handler is made and before the reload, so the reload is what meets the
    // missing file.
    fs::remove(dir_ / "click.wav");
  }
  handler.set_samples(hi, lo);

  const ClickSoundList sounds = handler.reload_click_samples(3);
  ASSERT_EQ(sounds.size(), c.loaded.size());
  // The list keeps one entry per beat even when nothing could be loaded, so beat numbers remain
  // valid indexes.
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    EXPECT_EQ(sounds[i] != nullptr, c.loaded[i]) << "beat " << i;
  }
  EXPECT_EQ(handler.selected_sample_hi, hi);
  EXPECT_EQ(handler.selected_sample_lo, lo);
}

// With click.wav gone, the two middle cases show that the files fail independently: a missing
// accent silences beat 0 alone, a missing normal file silences beats 1 and 2 alone.
INSTANTIATE_TEST_SUITE_P(
    Files, ClickFallbackTest,
    ::testing::Values(FallbackCase{"AllPresent", true, true, true, {true, true, true}},
                      FallbackCase{"BothMissingUseClick", false, false, true, {true, true, true}},
                      FallbackCase{"AccentMissingNoClick", false, true, false, {false, true, true}},
                      FallbackCase{
                          "NormalMissingNoClick", true, false, false, {true, false, false}},
                      FallbackCase{"NothingLeft", false, false, false, {false, false, false}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AudioTest, UnusableSampleGivesItsBeatsTheDefaultClickAndIsReported) {
  AudioHandler handler;
  // The folder has to exist first, because an ofstream into a missing folder fails without a word.
  fs::create_directories(dir_ / "Metronomes");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // handler loads it.
  std::ofstream(path_of("Bad_lo.wav")) << "not a wave file";
  handler.set_samples(add_sample("Bad_hi.wav"), path_of("Bad_lo.wav"));

  const ClickSoundList sounds = handler.reload_click_samples(4);
  ASSERT_EQ(sounds.size(), 4u);
  // Beats 1 to 3 use the broken file and must hold the default click instead of an empty entry.
  for (const auto& sound : sounds) EXPECT_NE(sound, nullptr);
  EXPECT_EQ(handler.problem(),
            (SoundProblem{SoundProblem::Kind::sample_replaced, path_of("Bad_lo.wav")}));
  EXPECT_EQ(handler.selected_sample_lo, path_of("Bad_lo.wav"));  // the choice stays
  // The replacement is logged as a warning about the file; the general loading error must not
  // appear beside it.
  const std::string log = log_text();
  EXPECT_NE(log.find("WARNING | [AudioHandler] Lydfila er ikkje ei brukbar WAV-fil"),
            std::string::npos);
  EXPECT_EQ(log.find("Feil ved lasting av lydsamples"), std::string::npos);

  // Despite its name Bad_hi.wav is a good copy of click.wav. A reload in which both files are
  // usable clears the problem reported before.
  handler.set_samples(path_of("Bad_hi.wav"), path_of("Bad_hi.wav"));
  EXPECT_EQ(handler.reload_click_samples(2).size(), 2u);
  EXPECT_EQ(handler.problem().kind, SoundProblem::Kind::none);
}

// --- Playback

TEST_F(AudioTest, PlayTakesFreeChannelsAndDropsWhenAllAreBusy) {
  AudioHandler handler;
  ASSERT_TRUE(handler.mixer_open());
  // A warm-up sound still playing would hold a channel and disturb the checks below.
  handler.stop_all_sounds();  // the warm-up
  const ClickSoundList sounds = handler.reload_click_samples(2);
  ASSERT_EQ(sounds.size(), 2u);

  sounds[0]->play();
  // is_playing() answers for one sound object, not for the mixer as a whole.
  EXPECT_TRUE(sounds[0]->is_playing());
  EXPECT_FALSE(sounds[1]->is_playing());

  // 40 plays are more than the 32 channels can take; the surplus must be dropped without cutting
  // off a sound or adding channels.
  for (int i = 0; i < 40; ++i) {
    sounds[1]->play();
  }
  // With -1 Mix_Playing counts the busy channels, and Mix_AllocateChannels returns the number of
  // channels without changing it.
  EXPECT_EQ(Mix_Playing(-1), Mix_AllocateChannels(-1));
  EXPECT_EQ(Mix_AllocateChannels(-1), 32);

  handler.stop_all_sounds();
  EXPECT_FALSE(sounds[0]->is_playing());
  EXPECT_FALSE(sounds[1]->is_playing());
}

TEST_F(AudioTest, PlaySoundObeysWavSwitchAndKeepsItsSoundAlive) {
  AudioHandler handler;
  ASSERT_TRUE(handler.mixer_open());
  // Brings the count of busy channels to 0, so what is counted below comes from play_sound()
  // alone.
  handler.stop_all_sounds();

  handler.wav_enabled = false;
  handler.play_sound(0, 1.0);
  EXPECT_EQ(Mix_Playing(-1), 0);

  handler.wav_enabled = true;
  // SDL_mixer halts a channel whose chunk is freed, so a count of 1 after the call shows that the
  // sound is still held somewhere.
  handler.play_sound(1, 0.5, true);
  EXPECT_EQ(Mix_Playing(-1), 1);  // the one-off object was not freed under the mixer
}

TEST_F(AudioTest, SoundsOutlivingTheMixerAreHarmless) {
  // Declared outside the block so that the sounds live longer than the handler and its mixer.
  ClickSoundList sounds;
  {
    AudioHandler handler;
    ASSERT_TRUE(handler.mixer_open());
    sounds = handler.reload_click_samples(2);
    ASSERT_EQ(sounds.size(), 2u);
    sounds[0]->play();
    handler.cleanup();
    // A second cleanup must do no harm, and the destructor still runs after it at the end of the
    // block.
    handler.cleanup();
    EXPECT_FALSE(handler.mixer_open());
    handler.stop_all_sounds();
  }
  // The mixer is closed by now: setting the volume and playing must be accepted quietly, and
  // nothing may count as playing.
  sounds[0]->set_volume(0.5);
  sounds[0]->play();
  EXPECT_FALSE(sounds[0]->is_playing());
  // Destroys the sounds after the mixer has closed, the moment when freeing their samples could go
  // wrong.
  sounds.clear();
  EXPECT_NE(log_text().find("[AudioHandler] Audio handler cleanup complete"), std::string::npos);
}

TEST_F(AudioTest, MixerThatCannotOpenRunsSilent) {
  ::setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  // The output is opened during construction, so the unknown driver name matters for this line
  // alone; the dummy driver is set again right after it.
  AudioHandler handler;
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_FALSE(handler.mixer_open());

  // The file exists, so the null result comes from the closed mixer.
  EXPECT_EQ(ClickSound::load(handler.default_sound_file), nullptr);
  const ClickSoundList silent = handler.reload_click_samples(3);
  // ClickSoundList(3) is three empty entries: the length still matches the number of beats.
  EXPECT_EQ(silent, ClickSoundList(3));
  EXPECT_EQ(handler.problem().kind, SoundProblem::Kind::device);
  // None of these three calls may throw or crash without a mixer; the failed playback shows up in
  // the log instead.
  handler.play_sound();
  handler.stop_all_sounds();
  handler.cleanup();

  const std::string log = log_text();
  EXPECT_NE(log.find("[AudioHandler] Warm-up lyd feila"), std::string::npos);
  EXPECT_NE(log.find("[AudioHandler] Feil ved avspilling av lyd"), std::string::npos);
}

// A sound server that goes away: SDL's disk driver stops its device when a write fails, as the
// pulseaudio driver does when the server's connection breaks. /dev/full fails every write.
TEST_F(AudioTest, LostServerIsSaidAndTheOutputReopensWhenItReturns) {
  // Declared before the handler so that it is destroyed after it: the environment is restored and
  // the file removed once the output is closed. Its constructor selects the disk driver, and the
  // next line then swaps its file for the failing one.
  capture::DiskCapture capture;
  ::setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
  AudioHandler handler;
  ASSERT_TRUE(handler.mixer_open());
  EXPECT_FALSE(handler.watch_output(5.0)) << "a stream just opened is no loss";
  bool lost = false;
  // Polls for up to 500 x 10 ms, as the loss shows only after SDL has tried to write. Each call
  // passes the same time, 10.0, so the moment of the loss is known exactly for the checks below.
  for (int wait = 0; wait < 500 && !lost; ++wait) {
    SDL_Delay(10);
    lost = handler.watch_output(10.0);
  }
  ASSERT_TRUE(lost);
  EXPECT_FALSE(handler.mixer_open());
  EXPECT_EQ(handler.output_latency(), 0.0);
  // The problem carries the name of the driver that was lost, and the text made from it must name
  // it too.
  EXPECT_EQ(handler.problem(), (SoundProblem{SoundProblem::Kind::server_lost, "disk"}));
  EXPECT_NE(sound_problem_text(handler.problem()).find("disk"), std::string::npos);
  EXPECT_EQ(handler.reload_click_samples(2), ClickSoundList(2));  // silent meanwhile
  handler.play_sound();
  // One second after the loss, which is still inside the waiting time.
  EXPECT_FALSE(handler.watch_output(11.0));  // no try before kReconnectSeconds

  // The server is back: the next try opens the output again, on the same driver.
  ::setenv("SDL_DISKAUDIOFILE", capture.file().c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Exactly kReconnectSeconds after the loss is late enough. The variable now says "dummy", so
  // finding "disk" below proves that the handler reopens the driver it had instead of choosing
  // afresh.
  ASSERT_TRUE(handler.watch_output(10.0 + AudioHandler::kReconnectSeconds));
  EXPECT_TRUE(handler.mixer_open());
  EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
  EXPECT_EQ(handler.problem().kind, SoundProblem::Kind::none);
  EXPECT_GT(handler.output_latency(), 0.0);
  // The list loaded during the outage holds empty entries, so the sounds have to be loaded again
  // after the reconnection.
  const ClickSoundList sounds = handler.reload_click_samples(1);
  ASSERT_NE(sounds[0], nullptr);
  sounds[0]->play();
  for (int wait = 0; wait < 500 && sounds[0]->is_playing(); ++wait) {
    SDL_Delay(10);
  }
  EXPECT_FALSE(handler.watch_output(100.0));  // a running stream is no loss
  // Closing the mixer completes the capture file, so this must come before it is read.
  handler.cleanup();
  int channels = 2;
  // Exactly one click: the play_sound() made during the outage must not turn up late. 441 quiet
  // frames are 10 ms at 44.1 kHz.
  EXPECT_EQ(capture::detect_clicks(capture.magnitudes(channels), 0.01f, 441).size(), 1u);

  const std::string log = log_text();
  EXPECT_NE(log.find("[AudioHandler] Sound server went away; clicks are silent until it returns"),
            std::string::npos);
  EXPECT_NE(log.find("[AudioHandler] Sound server back; clicks play again"), std::string::npos);
}

// --- What the mixer really produced

TEST_F(AudioTest, MixedOutputHoldsEveryClickInOrderAtItsVolume) {
  // The full volume comes first because the other peaks are measured against it. The values all
  // differ, so clicks in the wrong order would fail the comparison.
  const std::vector<double> volumes = {1.0, 0.25, 0.5, 0.75, 0.125, 0.625};
  capture::DiskCapture capture;
  AudioHandler handler;
  ASSERT_TRUE(handler.mixer_open());
  int freq = 0;
  Uint16 format = 0;
  int channels = 0;
  // Returns 0 when no mixer is open; otherwise it gives the real output format, which may differ
  // from what was asked for.
  ASSERT_NE(Mix_QuerySpec(&freq, &format, &channels), 0);
  // magnitudes() reads signed 16-bit native samples and would turn any other format into nonsense.
  ASSERT_EQ(format, AUDIO_S16SYS);

  // Accent and normal beats get the same file, so volume is the one thing that makes their peaks
  // differ.
  handler.set_samples(handler.default_sound_file, handler.default_sound_file);
  const ClickSoundList sounds = handler.reload_click_samples(static_cast<int>(volumes.size()));
  ASSERT_EQ(sounds.size(), volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    sounds[i]->set_volume(volumes[i]);
    sounds[i]->play();
    SDL_Delay(200);  // a gap of silence between clicks
  }
  // Waits for the last click to end, but gives up after 500 x 10 ms so that a stuck sound cannot
  // hang the test.
  for (int wait = 0; wait < 500 && sounds.back()->is_playing(); ++wait) {
    SDL_Delay(10);
  }
  SDL_Delay(50);
  handler.cleanup();

  // A hundredth of a second of quiet ends a click, 441 frames at 44100 Hz; the 200 ms pauses are
  // meant to leave far more than that between two clicks.
  const auto clicks = capture::detect_clicks(capture.magnitudes(channels), 0.01f,
                                             static_cast<std::size_t>(freq / 100));
  ASSERT_EQ(clicks.size(), volumes.size());
  // SDL_mixer volumes are whole steps from 0 to 128, so the expected ratio is taken from rounded
  // steps: 0.625 gives 80, and 80 / 128 = 0.625.
  const auto step = [](double v) { return static_cast<double>(std::lround(v * MIX_MAX_VOLUME)); };
  // Makes sure the reference is loud: with a peak above 0.5 even the click at volume 0.125 reaches
  // about 0.06, well over the threshold of 0.01.
  EXPECT_GT(clicks[0].peak, 0.5f);
  for (std::size_t i = 1; i < clicks.size(); ++i) {
    // Dividing by the first peak cancels the loudness of the sample file itself, which the test
    // does not know.
    EXPECT_NEAR(clicks[i].peak / clicks[0].peak, step(volumes[i]) / step(volumes[0]), 0.01)
        << "click " << i;
  }
}

}  // namespace
}  // namespace movra
