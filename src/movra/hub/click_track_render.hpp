#pragma once
// Click tracks rendered to files: the WAV of the clicks and the Standard MIDI File of the notes
// of one plan of cycles, and the render the command line asks for (no window, no sound device,
// no MIDI port, no sync). No Qt; any thread but the real-time ones.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "movra/audio/click_track.hpp"
#include "movra/engine/click_track_plan.hpp"
#include "movra/model/bar_counter/smf_writer.hpp"

namespace movra {

struct CommandLine;

struct ClickTrackRequest {
  ClickTrackSetup setup;
  std::vector<CyclePlan> plan;
  audio::ClickSampleFiles samples;
  audio::WavFormat format;
  std::optional<std::filesystem::path> wav;   // written when given
  std::optional<std::filesystem::path> midi;  // written when given
};

// The timeline's MIDI notes as the program sends them: channel 1, each held as long as the
// live note of its cycle's tempo.
std::vector<MidiClickNote> click_track_notes(const ClickTimeline& timeline,
                                             const std::vector<CyclePlan>& plan);

// Writes the files the request names (the WAV first), each through a temporary file renamed
// over it; returns one line for each file written. Throws with the reason when a file cannot
// be written (a file not yet written then stays as it was). progress: the share done.
std::vector<std::string> render_click_track(const ClickTrackRequest& request,
                                            const audio::RenderProgress& progress = {});

// The set-up the program starts with (its first pattern, the settings' click samples), with the
// preset file's values over it when one is given. Throws with the reason when the preset file
// is refused.
ClickTrackRequest startup_request(const std::optional<std::string>& preset_file);

// Runs the render the command line asks for: what was written to out, the reason to err.
// Returns the exit code (0 when written).
int run_command_line_render(const CommandLine& command_line, std::ostream& out, std::ostream& err);

}  // namespace movra
