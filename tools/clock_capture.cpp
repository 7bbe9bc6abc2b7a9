// clock_capture <seconds> <device-latency-ms, 0 = SDL's own> <out-dir>: starts a private
// PulseAudio daemon with a null sink and records its monitor (rec.raw), opens the mixer as the
// program does (44.1 kHz, s16, stereo, 256 frames) on SDL's pulseaudio driver, writes a
// one-sample impulse into the stream every kImpulseFrames frames from the post-mix hook and
// records every buffer's stamp as the sample clock sees it (stamps.txt: perf time at entry,
// first stream frame, frames); the daemon's log goes to pulse.log. The recorded impulses give
// the device's true position of those frames, so clock_replay can score sample-clock rules
// offline on real callback timing.

#include <SDL.h>
#include <SDL_mixer.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "movra/rt/clock.hpp"
#include "private_pulse.hpp"

namespace {

constexpr std::int64_t kImpulseFrames = 4410;
constexpr std::int16_t kImpulse = 30000;

struct Stamp {
  double now;
  std::int64_t frame;
  int frames;
};

std::vector<Stamp> stamps;  // sized before the hook runs; the hook only fills it
std::size_t count = 0;
std::int64_t next_frame = 0;

void SDLCALL stamp_and_mark(void*, Uint8* stream, int len) {
  const int frames = len / 4;
  if (count < stamps.size()) stamps[count++] = {movra::perf_now(), next_frame, frames};
  auto* samples = reinterpret_cast<std::int16_t*>(stream);
  for (int i = 0; i < frames; ++i) {
    if ((next_frame + i) % kImpulseFrames == 0) samples[2 * i] = samples[2 * i + 1] = kImpulse;
  }
  next_frame += frames;
}

// Plays for `seconds` with the hook above; false when the mixer cannot open.
bool capture(int seconds) {
  stamps.resize(static_cast<std::size_t>(seconds) * 400 + 1000);
  if (SDL_Init(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 256) != 0) {
    std::fprintf(stderr, "cannot open the mixer: %s\n", Mix_GetError());
    return false;
  }
  Mix_SetPostMix(stamp_and_mark, nullptr);
  SDL_Delay(static_cast<Uint32>(seconds) * 1000);
  Mix_SetPostMix(nullptr, nullptr);
  Mix_CloseAudio();
  SDL_Quit();
  return true;
}

bool write_stamps(const std::filesystem::path& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::fprintf(out, "%.9f %lld %d\n", stamps[i].now, static_cast<long long>(stamps[i].frame),
                 stamps[i].frames);
  }
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 4) {
    std::fprintf(stderr, "usage: clock_capture <seconds> <device-latency-ms> <out-dir>\n");
    return 2;
  }
  const int seconds = std::max(1, std::atoi(argv[1]));
  const std::string latency = argv[2];
  const fs::path out = argv[3];
  std::error_code ec;
  fs::create_directories(out, ec);
  std::string tmpl = (fs::temp_directory_path() / "movra-capture-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path run = tmpl;
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);

  movra::bench::PulseServer pulse;
  bool ok = pulse.start(run);
  if (ok) {
    movra::bench::Child recorder;
    ok = movra::bench::PulseServer::record_monitor(recorder, out / "rec.raw");
    SDL_Delay(300);
    if (latency == "0") {
      ::unsetenv("PULSE_LATENCY_MSEC");
    } else {
      ::setenv("PULSE_LATENCY_MSEC", latency.c_str(), 1);
    }
    ok = ok && capture(seconds);
    SDL_Delay(300);
    recorder.stop();
  }
  pulse.stop();
  const std::size_t underruns = pulse.underruns().size();
  fs::copy_file(pulse.log_file(), out / "pulse.log", fs::copy_options::overwrite_existing, ec);
  fs::remove_all(run, ec);
  if (!ok || !write_stamps(out / "stamps.txt")) {
    std::fprintf(stderr, "capture failed (daemon log: %s)\n", (out / "pulse.log").c_str());
    return 1;
  }
  std::printf("stamps %zu; underruns %zu\n", count, underruns);
  return 0;
}
