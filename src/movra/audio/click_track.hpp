#pragma once
// A click track written as a WAV file: every sounding tick's sample placed on the frame of its
// time, mixed as the live mixer mixes clicks (the volume in steps of 1/128, cut toward zero,
// summed and clipped), mono. Runs on any thread but the real-time ones.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "movra/engine/click_track_plan.hpp"

namespace movra::audio {

struct WavFormat {
  int rate = 44100;  // 44100 or 48000
  int bits = 16;     // 16 or 24
};

// The samples of a track, full paths. One that is missing or will not load is replaced by
// fallback (as the live program plays the default click); count_in empty: the normal sample.
struct ClickSampleFiles {
  std::string accent;
  std::string normal;
  std::string count_in;
  std::string fallback;
};

// A sample decoded for a track: mono, at the track's rate and in its bits' scale.
struct TrackSample {
  std::vector<int> frames;
  std::string path;  // the file it came from
};

// The file at path (checked as a click sample, then decoded) at format's rate and scale; a
// sample at another rate is resampled linearly, channels are averaged. Throws with the path in
// the text when it cannot.
TrackSample load_track_sample(const std::string& path, const WavFormat& format);

// The frame a time falls on: round(seconds × rate).
long long frame_of(double seconds, int rate);

// Told the share done (0..1) now and then; false stops the render.
using RenderProgress = std::function<bool(double done)>;

// Writes the timeline's length of sound (round(length × rate) frames: a click still sounding
// at the end is cut) to path, through a temporary file beside it renamed over it, so that on
// any failure path is untouched. Throws std::invalid_argument for a format other than the
// above, std::runtime_error with the reason otherwise (and when progress stopped it).
void write_click_wav(const ClickTimeline& timeline, const ClickSampleFiles& samples,
                     const WavFormat& format, const std::filesystem::path& path,
                     const RenderProgress& progress = {});

}  // namespace movra::audio
