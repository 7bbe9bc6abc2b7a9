// clock_capture <seconds> <stamps-file>: opens the mixer as the program does (44.1 kHz, s16,
// stereo, 256 frames), writes a one-sample impulse into the stream every kImpulseFrames frames
// from the post-mix hook and records every buffer's stamp as the sample clock sees it: perf
// time at entry, first stream frame, frames. Recorded from the device at the same time (see
// clock_capture.sh), the impulses give the device's true position of those frames, so
// clock_replay can score sample-clock rules offline on real callback timing.

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "movra/engine/transport_engine.hpp"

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
  if (count < stamps.size())
    stamps[count++] = {movra::TransportEngine::perf_now(), next_frame, frames};
  auto* samples = reinterpret_cast<std::int16_t*>(stream);
  for (int i = 0; i < frames; ++i) {
    if ((next_frame + i) % kImpulseFrames == 0) samples[2 * i] = samples[2 * i + 1] = kImpulse;
  }
  next_frame += frames;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: clock_capture <seconds> <stamps-file>\n");
    return 2;
  }
  const int seconds = std::max(1, std::atoi(argv[1]));
  stamps.resize(static_cast<std::size_t>(seconds) * 400 + 1000);
  if (SDL_Init(SDL_INIT_AUDIO) != 0 || Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 256) != 0) {
    std::fprintf(stderr, "cannot open the mixer: %s\n", Mix_GetError());
    return 1;
  }
  Mix_SetPostMix(stamp_and_mark, nullptr);
  SDL_Delay(static_cast<Uint32>(seconds) * 1000);
  Mix_SetPostMix(nullptr, nullptr);
  Mix_CloseAudio();
  SDL_Quit();
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  for (std::size_t i = 0; i < count; ++i) {
    std::fprintf(out, "%.9f %lld %d\n", stamps[i].now, static_cast<long long>(stamps[i].frame),
                 stamps[i].frames);
  }
  std::fclose(out);
  return 0;
}
