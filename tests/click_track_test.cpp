// Click tracks: the WAV's onsets on their frames, the MIDI file's tempo map and notes read
// back, a failed write leaving the target as it was, the command line's render.

#include "movra/audio/click_track.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "movra/engine/click_track_plan.hpp"
#include "movra/hub/click_track_render.hpp"
#include "movra/model/bar_counter/smf_writer.hpp"
#include "movra/utils/command_line.hpp"
#include "temp_folder.hpp"

namespace movra {
namespace {

namespace fs = std::filesystem;

// 2+2+3 at 140 CPM; the last beat in two subdivisions, weights that differ per beat.
ClickTrackSetup two_two_three() {
  // The subdivision lists and the weights run parallel to the beats. The shares add up to 7, so at
  // 140 cycles a minute (0.4286 s a cycle) the beats start at 0, 2/7 and 4/7 of the cycle. The
  // three notes differ so that a test can tell the beat from a MIDI key alone.
  ClickTrackSetup setup;
  setup.cpm = 140.0;
  setup.num_beats = 3;
  setup.durations = {2.0, 2.0, 3.0};
  setup.subdivisions = {1, 1, 2};
  setup.weights = {127, 90, 100};
  setup.notes = {76, 77, 78};
  setup.master_gain = 1.0;
  setup.subdivision_gain = 0.5;
  return setup;
}

// Two cycles at 140, a silent one, one at 100: runs, silence and a change of tempo.
std::vector<CyclePlan> mixed_plan() {
  // Cycle starts fall at 0, 0.4286, 0.8571 and 1.2857 s, and the end at 1.8857 s. The silent cycle
  // comes just before the tempo change, so a renderer that dropped its length would shift the
  // whole last cycle.
  return {{140.0}, {140.0}, {140.0, true}, {100.0}};
}

// One click that should be heard. The time is in seconds from the start of the track; sub 0 is the
// beat itself, sub 1 the click half-way through a divided beat.
struct Expected {
  double time;
  int beat;
  int sub;
};

// The sounding ticks of mixed_plan, worked out here from the shares.
std::vector<Expected> expected_ticks() {
  // Beat starts as fractions of a cycle. They are written out rather than taken from
  // click_timeline, so that an error there cannot cancel itself out in the comparison.
  const std::vector<double> starts = {0.0, 2.0 / 7.0, 4.0 / 7.0};
  std::vector<Expected> ticks;
  double cycle_start = 0.0;
  for (const CyclePlan& cycle : mixed_plan()) {
    const double len = 60.0 / cycle.cpm;
    if (!cycle.silent) {
      ticks.push_back({cycle_start, 0, 0});
      ticks.push_back({cycle_start + starts[1] * len, 1, 0});
      ticks.push_back({cycle_start + starts[2] * len, 2, 0});
      // The third beat holds 3 of the 7 shares, split in two, so its second click comes 1.5/7
      // after the first: at 5.5/7 of the cycle, or 0.3367 s into the first one.
      ticks.push_back({cycle_start + (starts[2] + 1.5 / 7.0) * len, 2, 1});
    }
    // Silent cycles take their time too, so this stays outside the condition.
    cycle_start += len;
  }
  return ticks;
}

// A short sample: a spike on its first frame, a few frames after it, then nothing.
void write_sample(const fs::path& path, int first_value) {
  // The ASSERT below leaves this helper, not the test that called it: after a failed open the test
  // goes on without the sample.
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<short> frames(200, 0);
  frames[0] = static_cast<short>(first_value);
  // The decay stays above zero for all 39 frames: with -12000 the last value is -300, and even at
  // step 50 of 128 it is still about -117. A zero among them would look like silence to onsets().
  for (int i = 1; i < 40; ++i) frames[i] = static_cast<short>(first_value / (i + 1));
  sf_writef_short(file, frames.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(file);
}

// The outcome of read_wav. With no file to open, the rate and depth stay 0 and the frames empty,
// so later comparisons fail instead of reading garbage.
struct ReadWav {
  int rate = 0;
  int bits = 0;
  std::vector<int> frames;  // in the file's own scale
};

// EXPECT and an early return are used because ASSERT needs a function returning void. The file
// must have one channel: the buffer has one int per frame, while sf_readf_int writes one per
// channel of each frame.
ReadWav read_wav(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  ReadWav wav;
  if (file == nullptr) return wav;
  wav.rate = info.samplerate;
  wav.bits = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 24 : 16;
  std::vector<int> raw(static_cast<std::size_t>(info.frames));
  sf_readf_int(file, raw.data(), info.frames);
  sf_close(file);
  // libsndfile hands integers over in the full 32-bit range, the sample in the top bits. Shifting
  // by 16 or 8 brings back the stored value, so a 16-bit 20000 reads as 20000 and its 24-bit twin
  // as 5120000.
  for (int v : raw) wav.frames.push_back(v >> (32 - wav.bits));
  return wav;
}

// Where each click starts: the first frame that sounds after silence.
std::vector<long long> onsets(const std::vector<int>& frames) {
  std::vector<long long> found;
  // Starts above the limit so that a click on frame 0 counts as an onset.
  int quiet = 1000;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // A click begins only after at least 100 zero frames. Shorter gaps belong to the click already
    // sounding. The closest clicks in these plans are 4050 frames apart at 44100 Hz, far more than
    // the 200 frames of a sample.
    if (frames[i] != 0 && quiet >= 100) found.push_back(static_cast<long long>(i));
    quiet = frames[i] == 0 ? quiet + 1 : 0;
  }
  return found;
}

// Gives each test its own folder. samples() puts two files there, which matters to the test that
// counts the folder's entries.
class ClickTrackFiles : public ::testing::Test {
 protected:
  TempFolder folder{"click-track"};
  audio::ClickSampleFiles samples() {
    // The two samples differ in size and sign, so a single frame's value shows which of them was
    // played.
    write_sample(folder.path() / "hi.wav", 20000);
    write_sample(folder.path() / "lo.wav", -12000);
    return {(folder.path() / "hi.wav").string(), (folder.path() / "lo.wav").string(), {}, {}};
  }
};

TEST_F(ClickTrackFiles, EveryOnsetLiesOnTheFrameOfItsTimeAtBothRatesAndDepths) {
  const auto files = samples();
  const ClickTimeline timeline = click_timeline(two_two_three(), mixed_plan());
  for (const int rate : {44100, 48000}) {
    for (const int bits : {16, 24}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(bits) + " bit");
      const fs::path out = folder.path() / "track.wav";
      // The same path serves all four renders, so each later one has to replace an existing file.
      audio::write_click_wav(timeline, files, {rate, bits}, out);
      const ReadWav wav = read_wav(out);
      EXPECT_EQ(wav.rate, rate);
      EXPECT_EQ(wav.bits, bits);
      const double length = 3 * 60.0 / 140.0 + 60.0 / 100.0;
      // The silent cycle counts in full: 1.8857 s gives 83160 frames at 44100 Hz and 90514 at
      // 48000 Hz.
      EXPECT_EQ(static_cast<long long>(wav.frames.size()), std::llround(length * rate));

      std::vector<long long> want;
      // Each onset is rounded from its absolute time, not summed from rounded lengths. At 44100 Hz
      // the second beat falls on frame 5400 and the subdivision on 14850. ASSERT guards the
      // indexing that follows.
      for (const Expected& tick : expected_ticks()) want.push_back(std::llround(tick.time * rate));
      ASSERT_EQ(onsets(wav.frames), want);
      // Levels as the mixer makes them: weight 127 at full volume is step 128; the second
      // beat's weight 90 is step 91; the subdivision at half of 100 is step 50, cut toward zero.
      const int scale = bits == 24 ? 256 : 1;
      EXPECT_EQ(wav.frames[static_cast<std::size_t>(want[0])], 20000 * scale);
      // The multiplication comes before the division, which cuts toward zero: in 16 bits -1092000
      // / 128 gives -8531. In 24 bits the result is exactly -2184000, so the finer depth must keep
      // what 16 bits lose.
      EXPECT_EQ(wav.frames[static_cast<std::size_t>(want[1])], -12000 * scale * 91 / 128);
      EXPECT_EQ(wav.frames[static_cast<std::size_t>(want[3])], -12000 * scale * 50 / 128);
    }
  }
}

// ---------------------------------------------------------------- reading a MIDI file back

struct MidiRead {
  int division = 0;
  int tracks = 0;
  // Kept in file order; seconds_at needs the ticks to be rising.
  std::vector<std::pair<long long, std::uint32_t>> tempos;  // tick, microseconds per quarter
  struct Note {
    long long tick;
    bool on;
    int channel;
    int key;
    int velocity;
  };
  std::vector<Note> notes;
};

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
// bits. The bytes 07 A1 20 give 500000.
std::uint32_t big_endian(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Reads only what these tests need: a six-byte header, a status byte on every event (no running
// status), one-byte meta lengths, and two data bytes for anything that is not a meta event. A
// writer that emits other events, such as a program change, needs this reader extended first.
MidiRead read_midi(const std::string& bytes) {
  MidiRead read;
  EXPECT_EQ(bytes.substr(0, 4), "MThd");
  EXPECT_EQ(big_endian(bytes, 8, 2), 1u);  // format 1
  read.tracks = static_cast<int>(big_endian(bytes, 10, 2));
  read.division = static_cast<int>(big_endian(bytes, 12, 2));
  std::size_t at = 14;
  for (int t = 0; t < read.tracks; ++t) {
    EXPECT_EQ(bytes.substr(at, 4), "MTrk");
    const std::size_t end = at + 8 + big_endian(bytes, at + 4, 4);
    at += 8;
    // Delta times count from the start of their own track, so the tick begins again at 0 for each
    // one.
    long long tick = 0;
    while (at < end) {
      std::uint32_t delta = 0;
      unsigned char b = 0;
      // A delta time has seven bits per byte, with the high bit set on all but the last: 83 60 is
      // 3 * 128 + 96 = 480.
      do {
        b = static_cast<unsigned char>(bytes[at++]);
        delta = (delta << 7) | (b & 0x7F);
      } while (b & 0x80);
      tick += delta;
      const auto status = static_cast<unsigned char>(bytes[at++]);
      if (status == 0xFF) {
        const auto type = static_cast<unsigned char>(bytes[at++]);
        const auto len = static_cast<unsigned char>(bytes[at++]);
        if (type == 0x51) read.tempos.emplace_back(tick, big_endian(bytes, at, 3));
        // Skips the body of every meta event, read or not, so unknown types do no harm.
        at += len;
      } else {
        const int key = static_cast<unsigned char>(bytes[at++]);
        const int velocity = static_cast<unsigned char>(bytes[at++]);
        // Note on is judged by the status alone. A note on with velocity 0, which MIDI allows as a
        // note off, would count as on here.
        read.notes.push_back({tick, (status & 0xF0) == 0x90, status & 0x0F, key, velocity});
      }
    }
  }
  return read;
}

// Seconds at a tick under the tempo map.
double seconds_at(const MidiRead& midi, long long tick) {
  double seconds = 0.0;
  long long at = 0;
  // The tempo MIDI assumes until the first change: 120 quarters a minute.
  std::uint32_t tempo = 500000;
  for (const auto& [change, micros] : midi.tempos) {
    if (change > tick) break;
    // Adds the stretch up to this change at the tempo before it. With 480 ticks a quarter, 500000
    // from tick 0 and 250000 from tick 480, tick 960 lies at 0.5 + 0.25 = 0.75 s.
    seconds += static_cast<double>(change - at) * tempo / midi.division / 1e6;
    at = change;
    tempo = micros;
  }
  return seconds + static_cast<double>(tick - at) * tempo / midi.division / 1e6;
}

// A file that cannot be opened gives an empty string, so comparing it with the expected text
// fails.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ClickTrackFiles, TheTempoMapPlacesEveryBeatAndNoteWithinOneTick) {
  ClickTrackRequest request;
  request.setup = two_two_three();
  request.plan = mixed_plan();
  request.midi = folder.path() / "track.mid";
  render_click_track(request);
  const MidiRead midi = read_midi(file_text(*request.midi));
  ASSERT_EQ(midi.tracks, 2);

  // Every beat (the silent cycle's too) starts with a tempo change within a microsecond.
  const ClickTimeline timeline = click_timeline(request.setup, request.plan);
  // Twelve changes: three beats in each of four cycles.
  ASSERT_EQ(midi.tempos.size(), timeline.beat_starts.size());
  for (std::size_t i = 0; i < midi.tempos.size(); ++i) {
    EXPECT_NEAR(seconds_at(midi, midi.tempos[i].first), timeline.beat_starts[i], 1e-6) << i;
  }
  std::vector<MidiRead::Note> ons;
  for (const auto& note : midi.notes) {
    if (note.on) ons.push_back(note);
  }
  const std::vector<Expected> want = expected_ticks();
  ASSERT_EQ(ons.size(), want.size());
  const std::map<int, int> velocity{{0, 127}, {1, 90}, {2, 100}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& [tick_time, beat, sub] = want[i];
    // The tolerance is the length of one tick at the tempo in force there, since a note can only
    // sit on a whole tick.
    const double tick_seconds = seconds_at(midi, ons[i].tick + 1) - seconds_at(midi, ons[i].tick);
    EXPECT_NEAR(seconds_at(midi, ons[i].tick), tick_time, tick_seconds) << i;
    EXPECT_EQ(ons[i].key, 76 + beat);
    EXPECT_EQ(ons[i].channel, 0);
    // The subdivision gain of 0.5 halves the weight, so the third beat's second click has velocity
    // 50.
    EXPECT_EQ(ons[i].velocity, sub == 0 ? velocity.at(beat) : velocity.at(beat) / 2);
  }
  // Each note ends, and before the next of its key begins.
  std::map<int, bool> sounding;
  for (const auto& note : midi.notes) {
    // A key not met before starts as false, so its first event must be a note on, and from then on
    // the two must alternate. Where one note ends on the tick the next of its key begins, the note
    // off has to come first in the file.
    EXPECT_NE(sounding[note.key], note.on) << "tick " << note.tick;
    sounding[note.key] = note.on;
  }
  for (const auto& [key, on] : sounding) EXPECT_FALSE(on) << key;
}

TEST_F(ClickTrackFiles, ALongTrackGathersNoDrift) {
  // 2000 cycles: each beat's tempo makes up for the rounding before it.
  ClickTrackSetup setup = two_two_three();
  // 6000 beats over about 857 s, held to the same microsecond as the short plan. Rounding errors
  // that added up would show at the last beat.
  const std::vector<CyclePlan> plan = steady_plan(140.0, 2000);
  const ClickTimeline timeline = click_timeline(setup, plan);
  const MidiRead midi = read_midi(click_midi_file(timeline.beat_starts, timeline.length, {}, 3));
  ASSERT_EQ(midi.tempos.size(), timeline.beat_starts.size());
  EXPECT_NEAR(seconds_at(midi, midi.tempos.back().first), timeline.beat_starts.back(), 1e-6);
  // Index 5997 is the first beat of the last cycle. The timeline itself must not drift either, or
  // the check above would compare two equally wrong times.
  EXPECT_DOUBLE_EQ(timeline.beat_starts[3 * 1999], 1999 * 60.0 / 140.0);
}

TEST_F(ClickTrackFiles, AFailedWriteLeavesTheTargetAsItWas) {
  const auto files = samples();
  const fs::path target = folder.path() / "keep.wav";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the render begins.
  std::ofstream(target) << "old";
  const ClickTimeline timeline = click_timeline(two_two_three(), steady_plan(140.0, 2000));
  // Stopped half-way, the render fails.
  EXPECT_THROW(audio::write_click_wav(timeline, files, {44100, 16}, target,
                                      [](double done) { return done < 0.5; }),
               std::runtime_error);
  EXPECT_EQ(file_text(target), "old");
  // The three are hi.wav, lo.wav and keep.wav.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3)
      << "the temporary file is gone";
  // A sample that will not load, with no default to fall back on.
  audio::ClickSampleFiles missing = files;
  missing.normal = (folder.path() / "none.wav").string();
  try {
    audio::write_click_wav(timeline, missing, {44100, 16}, target);
    ADD_FAILURE() << "a missing sample without a default";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("none.wav"), std::string::npos) << e.what();
  }
  EXPECT_EQ(file_text(target), "old");
  // A folder that is a file: the MIDI file cannot be made beside it.
  ClickTrackRequest request;
  request.setup = two_two_three();
  request.plan = steady_plan(140.0, 2);
  // The parent here is a regular file, so nothing can be created under it.
  request.midi = target / "track.mid";
  EXPECT_THROW(render_click_track(request), std::exception);
  EXPECT_EQ(file_text(target), "old");
}

TEST_F(ClickTrackFiles, AMissingSamplePlaysTheDefaultClick) {
  const auto files = samples();
  audio::ClickSampleFiles fallback = files;
  fallback.normal = (folder.path() / "none.wav").string();
  // The accent sample stands in, so the second beat must come out positive, 20000 * 91 / 128 =
  // 14218, where the normal sample would have given -8531.
  fallback.fallback = files.accent;
  const ClickTimeline timeline = click_timeline(two_two_three(), steady_plan(140.0, 1));
  const fs::path out = folder.path() / "fallback.wav";
  audio::write_click_wav(timeline, fallback, {44100, 16}, out);
  const ReadWav wav = read_wav(out);
  const auto found = onsets(wav.frames);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(wav.frames[static_cast<std::size_t>(found[1])], 20000 * 91 / 128);
}

// ---------------------------------------------------------------- the command line

CommandLine line_of(std::vector<std::string> args) {
  // The words start with the first argument; the program's own name is not among them.
  return scan_command_line(args);
}

TEST(ClickTrackCommandLine, BadArgumentsAreRefusedWithTheReason) {
  // Each line counts as a render request, even the one with --cycles alone, and render_options
  // then returns text in place of options. The reasons are matched as parts of that text.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--render", "a.wav"}, "needs --cycles"},
      {{"--cycles", "4"}, "need --render"},
      {{"--render", "a.ogg", "--cycles", "4"}, "must end in .wav or .mid"},
      {{"--render", "a.wav", "--cycles", "0"}, "from 1 to 10000"},
      {{"--render", "a.wav", "--cycles", "many"}, "'many' is not a whole number"},
      {{"--render", "a.wav", "--cycles", "4", "--rate", "22050"}, "not 44100 or 48000"},
      {{"--render", "a.wav", "--cycles", "4", "--bits", "32"}, "not 16 or 24"},
      {{"--render", "a.wav", "--cycles", "4", "--bits"}, "--bits needs a value"},
      {{"--render", "a.wav", "--cycles", "4", "10", "20"}, "'10' has no place"},
      {{"--simple", "--render", "a.wav", "--cycles", "4"}, "--simple has no place"},
  };
  for (const auto& [args, reason] : cases) {
    const CommandLine line = line_of(args);
    EXPECT_TRUE(line.render_requested());
    const auto options = render_options(line);
    ASSERT_TRUE(std::holds_alternative<std::string>(options)) << args[0] << " " << reason;
    EXPECT_NE(std::get<std::string>(options).find(reason), std::string::npos)
        << std::get<std::string>(options);
  }
  EXPECT_FALSE(line_of({"--preset", "p.json", "10", "20"}).render_requested());
  // The ending is accepted in capitals too, and the name is kept as typed.
  const auto good = render_options(line_of({"--preset", "p.json", "--render", "T.MID", "--cycles",
                                            "16", "--rate", "48000", "--bits", "24"}));
  ASSERT_TRUE(std::holds_alternative<RenderOptions>(good));
  EXPECT_EQ(std::get<RenderOptions>(good), (RenderOptions{"T.MID", true, 16, 48000, 24}));
}

TEST(ClickTrackCommandLine, RendersThePresetsSetUpOrSaysWhyNot) {
  TempFolder folder("click-track-cli");
  const fs::path preset = folder.path() / "p.json";
  // The percentages add up to 70, not 100, so they act as shares of the cycle.
  std::ofstream(preset) << R"({"CPM": 140.0, "beats": 3, "percentages": [20.0, 20.0, 30.0]})";
  const fs::path out = folder.path() / "out.mid";
  std::ostringstream said;
  std::ostringstream errors;
  EXPECT_EQ(run_command_line_render(
                line_of({"--preset", preset.string(), "--render", out.string(), "--cycles", "16"}),
                said, errors),
            0)
      << errors.str();
  // 16 * 60 / 140 = 6.857 s; the 48 tempo changes below are 16 cycles of three beats.
  EXPECT_NE(said.str().find("16 cycles, 6.857 s"), std::string::npos) << said.str();
  EXPECT_EQ(read_midi(file_text(out)).tempos.size(), 48u);

  std::ostringstream none;
  // The exit code tells the failures apart: 1 when the render itself cannot be done, as with this
  // absent preset, and 2 when the arguments are refused.
  EXPECT_EQ(run_command_line_render(line_of({"--preset", (folder.path() / "x.json").string(),
                                             "--render", out.string(), "--cycles", "2"}),
                                    none, errors),
            1);
  EXPECT_NE(errors.str().find("x.json"), std::string::npos) << errors.str();
  std::ostringstream bad;
  EXPECT_EQ(run_command_line_render(line_of({"--render", out.string()}), none, bad), 2);
  EXPECT_NE(bad.str().find("--cycles"), std::string::npos);
}

// A practice run rendered: the count-in first, then the piece's cycles, silent where the rules
// mute and at the trainer's tempo of each cycle of the piece.
TEST(ClickTrackPlan, APracticeRunCountsInMutesAndFollowsTheTrainer) {
  PracticeRules rules;
  rules.count_in_cycles = 1;
  rules.play_cycles = 2;
  rules.mute_cycles = 1;
  TempoTrainer trainer;
  trainer.enabled = true;
  trainer.start_cpm = 30.0;
  trainer.target_cpm = 32.0;
  trainer.step_cpm = 1.0;
  trainer.every_cycles = 2;
  // Six cycles of the piece plus one of count-in make seven. The 60.0 has no effect while the
  // trainer is enabled: the count-in already runs at the starting 30.
  const auto plan = practice_plan(60.0, 6, rules, trainer);
  ASSERT_EQ(plan.size(), 7u);
  const std::vector<bool> count_in = {true, false, false, false, false, false, false};
  // Two cycles sound and one is muted, counted from the end of the count-in, so entries 3 and 6
  // are silent.
  const std::vector<bool> silent = {false, false, false, true, false, false, true};
  // The trainer also leaves the count-in out but does count muted cycles: entries 1 and 2 at 30,
  // then 3 (muted) and 4 at 31, then 5 and 6 at the target of 32.
  const std::vector<double> cpm = {30, 30, 30, 31, 31, 32, 32};
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].count_in, count_in[i]) << "cycle " << i;
    EXPECT_EQ(plan[i].silent, silent[i]) << "cycle " << i;
    EXPECT_DOUBLE_EQ(plan[i].cpm, cpm[i]) << "cycle " << i;
  }
  // With the trainer off, the tempo passed in applies again.
  trainer.enabled = false;
  EXPECT_DOUBLE_EQ(practice_plan(60.0, 2, rules, trainer).back().cpm, 60.0);
}

}  // namespace
}  // namespace movra
