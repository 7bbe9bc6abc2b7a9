/*
 * Turns a pattern and a plan of cycles into a WAV, a MIDI file or both, and runs this from the
 * command line. The path goes from startup_request, which gathers pattern and samples, through the
 * plan and format filled in by run_command_line_render, to render_click_track, which computes one
 * timeline and writes the requested files from it. Failures travel as exceptions up to the command
 * line function, which turns them into a message and an exit code.
 */
#include "movra/hub/click_track_render.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <variant>

#include "movra/hub/metronome.hpp"
#include "movra/midi/midi_handler.hpp"
#include "movra/model/beat_pattern.hpp"
#include "movra/model/config_handler.hpp"
#include "movra/model/presets/preset_file.hpp"
#include "movra/utils/command_line.hpp"
#include "movra/utils/logger.hpp"
#include "movra/utils/shared_json_file.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "ClickTrack";
// The tempo a preset file without one loads at.
constexpr double kMissingCpm = 60.0;

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// Stops at the shorter of the beat count and the list. With 4 beats and 3 values, beats 0 to 2 are
// set and beat 3 keeps what the pattern had; surplus values are ignored, and an absent list
// changes nothing.
template <class T, class Set>
void per_beat(const std::optional<std::vector<T>>& values, int beats, Set set) {
  if (!values) return;
  for (int i = 0; i < beats && static_cast<std::size_t>(i) < values->size(); ++i) {
    set(i, (*values)[static_cast<std::size_t>(i)]);
  }
}

}  // namespace

std::vector<MidiClickNote> click_track_notes(const ClickTimeline& timeline,
                                             const std::vector<CyclePlan>& plan) {
  std::vector<MidiClickNote> notes;
  for (const ClickEvent& tick : timeline.ticks) {
    if (!tick.midi) continue;
    // A note's length depends on the tempo of its own cycle, so the plan is looked up by
    // tick.cycle; a cycle beyond the plan passes 0.0 as its tempo.
    const double cpm = static_cast<std::size_t>(tick.cycle) < plan.size()
                           ? plan[static_cast<std::size_t>(tick.cycle)].cpm
                           : 0.0;
    // The delay comes in milliseconds while the timeline counts seconds: 50 ms for a tick at 2.0
    // gives a note from 2.0 to 2.05.
    const double held = MidiHandler::note_off_delay_ms(std::nullopt, cpm) / 1000.0;
    notes.push_back({tick.time, tick.time + held, tick.note, tick.velocity, 0});
  }
  return notes;
}

std::vector<std::string> render_click_track(const ClickTrackRequest& request,
                                            const audio::RenderProgress& progress) {
  // Both files are made from this one timeline, so clicks and notes fall at the same times.
  const ClickTimeline timeline = click_timeline(request.setup, request.plan);
  std::vector<std::string> written;
  const std::string cycles =
      std::to_string(request.plan.size()) + " cycles, " + seconds_text(timeline.length);
  if (request.wav) {
    audio::write_click_wav(timeline, request.samples, request.format, *request.wav, progress);
    written.push_back("Wrote " + request.wav->string() + ": " + cycles + ", " +
                      std::to_string(timeline.ticks.size()) + " clicks, " +
                      std::to_string(request.format.rate) + " Hz, " +
                      std::to_string(request.format.bits) + " bit");
  }
  // If this part throws, a WAV written above stays on disk, but no line is logged or returned for
  // it, as that happens only after both parts.
  if (request.midi) {
    const auto notes = click_track_notes(timeline, request.plan);
    replace_file_text(*request.midi, click_midi_file(timeline.beat_starts, timeline.length, notes,
                                                     timeline.beats_per_cycle));
    written.push_back("Wrote " + request.midi->string() + ": " + cycles + ", " +
                      std::to_string(notes.size()) + " notes, " +
                      std::to_string(timeline.beat_starts.size()) + " beats in the tempo map");
  }
  for (const std::string& line : written) log_info(kComponent, line);
  return written;
}

// Values are layered, later ones winning: the bundled click, then the samples from the settings,
// then the preset file. The plan, format and output paths are left for the caller to fill in.
ClickTrackRequest startup_request(const std::optional<std::string>& preset_file) {
  RtSnapshots rt;
  BeatPattern pattern(rt);
  pattern.set_num_beats(Metronome::kStartBeats);
  ClickTrackRequest request;
  request.samples.fallback = resource_path("click.wav");
  const AudioSettings audio = ConfigHandler().load_audio_config(request.samples.fallback);
  request.samples.accent = audio.sample_hi.value_or(request.samples.fallback);
  request.samples.normal = audio.sample_lo.value_or(request.samples.fallback);
  if (preset_file) {
    const PresetRead read = read_preset_file(*preset_file);
    // A file that gives no data ends the render, whereas single skipped keys are only logged and
    // the rest still applies.
    if (!read.data) throw std::runtime_error(read.error);
    const PresetData& d = *read.data;
    for (const std::string& skipped : read.skipped) {
      log_warning(kComponent, "Preset key left out: " + skipped, nullptr, {{"file", *preset_file}});
    }
    // An empty object leaves the starting pattern alone, tempo included; with any other preset a
    // missing tempo becomes kMissingCpm.
    if (!d.empty_object) {
      pattern.set_cpm(d.cpm.value_or(kMissingCpm));
      if (d.beats) pattern.set_num_beats(*d.beats);
      // Read back from the pattern after the count is set, so the per-beat lists also have a limit
      // when the preset names no beat count.
      const int beats = pattern.num_beats();
      per_beat(d.percentages, beats, [&](int i, double v) { pattern.set_duration(i, v); });
      per_beat(d.subdivisions, beats, [&](int i, int v) { pattern.set_subdivisions(i, v); });
      per_beat(d.midi_pitch, beats, [&](int i, int v) { pattern.set_note(i, v); });
      per_beat(d.midi_velocities, beats, [&](int i, int v) { pattern.set_velocity(i, v); });
      if (d.master_volume) pattern.set_master_volume(*d.master_volume);
      if (d.subdivision_volume) pattern.set_subdivision_volume(*d.subdivision_volume);
      request.samples.accent = d.selected_sample_hi.value_or(request.samples.accent);
      request.samples.normal = d.selected_sample_lo.value_or(request.samples.normal);
    }
  }
  request.setup = setup_of(pattern, 1.0);
  return request;
}

// Returns 2 when the options are refused, before any preset is read or file written, and 1 when
// loading or rendering throws.
int run_command_line_render(const CommandLine& command_line, std::ostream& out, std::ostream& err) {
  const auto options = render_options(command_line);
  if (const auto* reason = std::get_if<std::string>(&options)) {
    err << *reason << "\n";
    return 2;
  }
  const RenderOptions& render = std::get<RenderOptions>(options);
  try {
    ClickTrackRequest request = startup_request(command_line.preset_file);
    // The plan takes its tempo from the set-up, so startup_request has to come first for a
    // preset's tempo to count.
    request.plan = steady_plan(request.setup.cpm, render.cycles);
    request.format = {render.rate, render.bits};
    (render.midi ? request.midi : request.wav) = render.file;
    for (const std::string& line : render_click_track(request)) out << line << "\n";
    return 0;
  } catch (const std::exception& e) {
    log_error(kComponent, "Render failed", &e, {{"file", render.file}});
    err << "Could not render " << render.file << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace movra
