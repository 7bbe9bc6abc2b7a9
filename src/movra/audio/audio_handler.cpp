#include "movra/audio/audio_handler.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "movra/audio/wav_file.hpp"
#include "movra/model/language.hpp"
#include "movra/rt/clock.hpp"
#include "movra/rt/realtime_thread.hpp"
#include "movra/utils/logger.hpp"
#include "movra/utils/text.hpp"
#include "util.hpp"

namespace movra {
namespace {

constexpr const char* kComponent = "AudioHandler";
constexpr int kMixChannels = 32;
constexpr int kMixerPriority = 65;        // below the transport and the MIDI sender
constexpr std::size_t kSuffixLength = 7;  // "_hi.wav" / "_lo.wav"

// The mixer's channel table exists only while it is open; SDL_mixer must not be asked about
// channels otherwise. Allocation-free.
bool mixer_running() {
  return Mix_QuerySpec(nullptr, nullptr, nullptr) != 0;
}

std::runtime_error sdl_failure() {
  return std::runtime_error(Mix_GetError());
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The folder's regular files whose name ends in ".wav" (any case), sorted by name; empty when
// the folder does not exist. Throws std::filesystem::filesystem_error when it cannot be read.
std::vector<std::filesystem::path> sorted_wav_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return files;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && to_lower(name).ends_with(".wav")) {
      files.push_back(entry.path());
    }
  }
  std::ranges::sort(files, {}, [](const auto& p) { return p.filename().string(); });
  return files;
}

// The mixer is one per process, and so is the scheduler of its clicks.
audio::ClickScheduler& click_scheduler() {
  static audio::ClickScheduler scheduler;
  return scheduler;
}

// SDL_mixer's post-mix hook: the scheduled clicks go on top of the mixed channels.
void SDLCALL mix_scheduled_clicks(void* scheduler, Uint8* stream, int len) {
  // SDL's mixing thread is only a niced ordinary thread: a busy machine can hold it up until
  // the device runs dry. It feeds the device on time below the transport and the MIDI sender.
  thread_local bool tuned = false;
  if (!tuned) {
    tune_realtime_thread("MovraMixer", kMixerPriority);
    tuned = true;
  }
  static_cast<audio::ClickScheduler*>(scheduler)->mix(stream, len, perf_now());
}

// SDL_mixer does not tell the id of the device it opened, and SDL 2 has no call that maps its
// mixer to it. It is the process's only open output, and SDL 2 numbers those from 2 (1 is its
// legacy single device) in a table of 16; 0 when none is found.
SDL_AudioDeviceID open_device_id() {
  constexpr SDL_AudioDeviceID kFirst = 2;
  constexpr SDL_AudioDeviceID kLast = 16;
  for (SDL_AudioDeviceID id = kFirst; id <= kLast; ++id) {
    if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED) return id;
  }
  return 0;
}

struct OpenedOutput {
  std::string driver;
  std::string device;
};

OpenedOutput opened_output() {
  OpenedOutput output{"?", "default"};
  if (const char* driver = SDL_GetCurrentAudioDriver()) output.driver = driver;
  char* name = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name != nullptr) {
    output.device = name;
    SDL_free(name);
  }
  return output;
}

}  // namespace

std::shared_ptr<ClickSound> ClickSound::load(const std::string& path) {
  std::string wav;
  try {
    wav = audio::read_wav_file(path);  // bounded: no FIFO, device or hour-long file
  } catch (const std::exception& refused) {
    Mix_SetError("%s", refused.what());
    return nullptr;
  }
  Mix_Chunk* chunk =
      Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size())), 1);
  if (chunk == nullptr) {
    return nullptr;
  }
  return std::shared_ptr<ClickSound>(new ClickSound(chunk));
}

ClickSound::~ClickSound() {
  if (!click_scheduler().release(voices_)) {
    log_warning(kComponent, "Click sample still held by the mixer; kept");
    return;
  }
  Mix_FreeChunk(chunk_);
}

void ClickSound::set_volume(double volume) {
  const double v = volume > 0.0 ? std::min(volume, 1.0) : 0.0;
  const int step = static_cast<int>(std::lround(v * MIX_MAX_VOLUME));
  volume_.store(v, std::memory_order_relaxed);
  step_.store(step, std::memory_order_relaxed);
  Mix_VolumeChunk(chunk_, step);
}

void ClickSound::play() {
  // Checking for a free channel first keeps the dropped play off SDL's error path.
  if (!mixer_running() || Mix_Playing(-1) >= Mix_AllocateChannels(-1)) {
    return;
  }
  Mix_PlayChannel(-1, chunk_, 0);
}

void ClickSound::play_at(double target_perf) {
  click_scheduler().schedule(
      {&voices_, chunk_->abuf, chunk_->alen, target_perf, step_.load(std::memory_order_relaxed)});
}

bool ClickSound::is_playing() const {
  if (voices_.in_flight.load(std::memory_order_acquire) > 0) {
    return true;
  }
  if (!mixer_running()) {
    return false;
  }
  const int channels = Mix_AllocateChannels(-1);
  for (int i = 0; i < channels; ++i) {
    if (Mix_GetChunk(i) == chunk_ && Mix_Playing(i) != 0) {
      return true;
    }
  }
  return false;
}

AudioHandler::AudioHandler()
    : default_sound_file(resource_path("click.wav")),
      selected_sample_hi(default_sound_file),
      selected_sample_lo(default_sound_file),
      clock_memory_(user_config_folder() / audio::DeviceClockMemory::kFileName) {
  open_mixer();
  warm_up();
}

AudioHandler::~AudioHandler() {
  cleanup();
}

namespace {
bool buffer_from_environment = false;
}  // namespace

void AudioHandler::prepare_output() {
  // Read by libpulse each time a stream opens.
  buffer_from_environment = std::getenv("PULSE_LATENCY_MSEC") != nullptr;
  ::setenv("PULSE_LATENCY_MSEC", std::to_string(kDeviceBufferMs).c_str(), 0);
}

bool AudioHandler::buffer_set_by_environment() {
  return buffer_from_environment;
}

void AudioHandler::open_mixer() {
  const char* asked = std::getenv("SDL_AUDIODRIVER");
  const std::string driver = asked != nullptr && *asked != '\0' ? asked : "SDL's choice";
  log_debug(kComponent, "Opening sound output", {{"driver", driver}});
  if (const char* latency = std::getenv("PULSE_LATENCY_MSEC")) {
    const int ms = std::atoi(latency);
    if (ms > 0) device_buffer_ms_ = ms;
  }
  sdl_audio_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  mixer_open_ = sdl_audio_ && open_stream(driver);
  if (!mixer_open_) {
    // Silent from here on; the main window says so.
    open_error_ = SDL_GetError();
    if (open_error_.empty()) open_error_ = "unknown error";
    log_warning(kComponent, "Sound output could not be opened; clicks are silent", nullptr,
                {{"driver", driver}, {"error", open_error_}});
  }
}

bool AudioHandler::open_stream(const std::string& driver) {
  buffer_frames_ = kBufferFrames;
  if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, kBufferFrames) != 0) {
    log_debug(kComponent, "Sound output refused 44100 Hz, 256 frames; trying the defaults",
              {{"driver", driver}, {"error", Mix_GetError()}});
    buffer_frames_ = kFallbackBufferFrames;
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS,
                      kFallbackBufferFrames) != 0) {
      return false;
    }
  }
  Mix_AllocateChannels(kMixChannels);
  device_id_ = open_device_id();
  const OpenedOutput output = opened_output();
  pulse_output_ = output.driver == "pulseaudio";
  audio::StreamFormat format;
  Mix_QuerySpec(&format.rate, &format.format, &format.channels);
  rate_ = std::max(1, format.rate);
  format.device_buffer_s = device_buffer_seconds(format.rate, buffer_frames_);
  format.buffer_frames = buffer_frames_;
  output_name_ = output.driver + "/" + output.device;
  format.device_clock = output.driver != "dummy" && output.driver != "disk";
  // A stream opened again starts from the rate the last one measured.
  format.known_ppm = click_scheduler().measured_ppm();
  if (!format.known_ppm) format.known_ppm = clock_memory_.recall(output_name_);
  rate_remembered_ = format.known_ppm.has_value();
  stream_delay_s_ = pulse_output_ ? estimated_stream_delay(format.rate) : format.device_buffer_s;
  delay_measured_ = false;
  click_scheduler().start(format);
  stream_ = click_scheduler().stream_count();
  opened_at_ = perf_now();
  apply_latency();  // before the hook runs: clicks of a run go on at the run's latency
  if (pulse_output_ && !probe_)
    probe_ = std::make_unique<audio::ServerDelayProbe>(click_scheduler());
  Mix_SetPostMix(mix_scheduled_clicks, &click_scheduler());
  log_opened_output(output.driver, output.device);
  return true;
}

void AudioHandler::keep_measured_rate() {
  if (const auto ppm = click_scheduler().measured_ppm()) {
    clock_memory_.remember(output_name_, *ppm);
  }
}

void AudioHandler::reopen_output(int ms, const char* reason) {
  const int before = device_buffer_ms_;
  Mix_SetPostMix(nullptr, nullptr);  // returns once the hook has run for the last time
  Mix_CloseAudio();
  click_scheduler().suspend();
  device_buffer_ms_ = ms;
  ::setenv("PULSE_LATENCY_MSEC", std::to_string(ms).c_str(), 1);
  log_warning(
      kComponent, "Sound device buffer changed", nullptr,
      {{"from_ms", std::to_string(before)}, {"to_ms", std::to_string(ms)}, {"reason", reason}});
  mixer_open_ = open_stream("pulseaudio");
  if (!mixer_open_) {
    open_error_ = SDL_GetError();
    if (open_error_.empty()) open_error_ = "unknown error";
    click_scheduler().stop();
    log_warning(kComponent, "Sound output could not be opened again; clicks are silent", nullptr,
                {{"error", open_error_}});
  }
}

bool AudioHandler::set_device_buffer_ms(int ms) {
  ms = std::clamp(ms, kMinDeviceBufferMs, kMaxDeviceBufferMs);
  if (!mixer_open_ || !pulse_output_ || ms == device_buffer_ms_) {
    device_buffer_ms_ = ms;
    if (!mixer_open_ || !pulse_output_)
      ::setenv("PULSE_LATENCY_MSEC", std::to_string(ms).c_str(), 1);
    return false;
  }
  reopen_output(ms, "chosen in the sound settings");
  return true;
}

void AudioHandler::log_opened_output(const std::string& driver, const std::string& device) const {
  int rate = 0;
  Uint16 format = 0;
  int channels = 0;
  Mix_QuerySpec(&rate, &format, &channels);
  log_info(kComponent, "Sound output opened",
           {{"driver", driver},
            {"device", device},
            {"rate", std::to_string(rate)},
            {"channels", std::to_string(channels)},
            {"buffer_frames", std::to_string(buffer_frames_)},
            {"latency_ms", std::to_string(std::lround(output_latency_s_ * 1000.0))}});
}

std::string sound_problem_text(const SoundProblem& problem) {
  const char* key = nullptr;
  switch (problem.kind) {
    case SoundProblem::Kind::device:
      key = "sound_device_failed";
      break;
    case SoundProblem::Kind::sample_missing:
      key = "sound_sample_missing";
      break;
    case SoundProblem::Kind::sample_unreadable:
      key = "sound_sample_unreadable";
      break;
    case SoundProblem::Kind::sample_replaced:
      key = "sound_sample_replaced";
      break;
    case SoundProblem::Kind::sample_not_found:
      key = "sound_sample_not_found";
      break;
    case SoundProblem::Kind::server_lost:
      key = "sound_server_lost";
      break;
    case SoundProblem::Kind::none:
      return {};
  }
  return t(key, {{"reason", problem.reason}});
}

SoundProblem AudioHandler::problem() const {
  if (!lost_driver_.empty()) return {SoundProblem::Kind::server_lost, lost_driver_};
  if (!open_error_.empty()) return {SoundProblem::Kind::device, open_error_};
  return sample_problem_;
}

double AudioHandler::device_buffer_seconds(int rate, int buffer_frames) const {
  // The server holds what PULSE_LATENCY_MSEC asks for; other drivers keep about two periods
  // of the mix buffer's size.
  if (pulse_output_) return device_buffer_ms_ / 1000.0;
  return 2.0 * buffer_frames / rate;
}

double AudioHandler::estimated_stream_delay(int rate) const {
  if (const auto same = measured_delays_.find(device_buffer_ms_); same != measured_delays_.end()) {
    return same->second;
  }
  if (measured_delays_.empty()) return device_buffer_seconds(rate, buffer_frames_);
  const auto nearest = std::ranges::min_element(measured_delays_, {}, [this](const auto& entry) {
    return std::abs(entry.first - device_buffer_ms_);
  });
  return nearest->second * device_buffer_ms_ / std::max(1, nearest->first);
}

double AudioHandler::stream_latency() const {
  return static_cast<double>(audio::ClickScheduler::kLatencyBuffers) * buffer_frames_ / rate_ +
         stream_delay_s_;
}

void AudioHandler::apply_latency() {
  output_latency_s_ = held_latency_.value_or(stream_latency());
  click_scheduler().set_shift(output_latency_s_ - stream_latency());
}

double AudioHandler::extra_hand_over() const {
  return mixer_open_ ? std::max(0.0, -click_scheduler().shift()) : 0.0;
}

bool AudioHandler::take_measured_delay() {
  if (!mixer_open_ || !probe_) return false;
  const std::uint64_t count = probe_->measurements();
  // A run holds the delay it began with; a stream's first measurement is taken when it comes.
  if (count == taken_measurements_ || (delay_measured_ && held_latency_)) return false;
  const auto delay = probe_->delay_of(stream_);
  if (!delay) return false;
  taken_measurements_ = count;
  const bool first = !delay_measured_;
  delay_measured_ = true;
  // A delay no server has (a frame heard before it was mixed, or a second later) is no
  // measurement: the estimate stays.
  if (!(*delay > 0.0 && *delay < 1.0)) {
    if (first)
      log_warning(kComponent, "Sound server's delay out of range; the estimate stays", nullptr,
                  {{"delay_ms", std::to_string(*delay * 1000.0)}});
    return false;
  }
  if (first) {
    log_info(kComponent, "Sound server's delay measured",
             {{"buffer_ms", std::to_string(device_buffer_ms_)},
              {"delay_ms", std::to_string(*delay * 1000.0)},
              {"estimate_ms", std::to_string(stream_delay_s_ * 1000.0)}});
  } else if (std::abs(*delay - stream_delay_s_) > kDelayNoticeSeconds) {
    log_debug(kComponent, "Sound server's delay measured again",
              {{"delay_ms", std::to_string(*delay * 1000.0)},
               {"was_ms", std::to_string(stream_delay_s_ * 1000.0)}});
  }
  stream_delay_s_ = *delay;
  measured_delays_[device_buffer_ms_] = *delay;
  apply_latency();
  return true;
}

double AudioHandler::run_wait(double now) const {
  if (!mixer_open_) return 0.0;
  double wait = click_scheduler().first_click_wait(now);
  // Clicks are placed by the server's delay once it is known: a short wait for it.
  if (probe_ && !delay_measured_) wait = std::max(wait, opened_at_ + kDelayWaitSeconds - now);
  return std::max(0.0, wait);
}

void AudioHandler::log_delayed_start(double delay_s) const {
  log_info(kComponent, "First click delayed until the sound clock can keep it",
           {{"delay_ms", std::to_string(std::lround(delay_s * 1000.0))},
            {"rate_remembered", rate_remembered_ ? "yes" : "no"}});
}

void AudioHandler::begin_run() {
  if (!mixer_open_) return;
  held_latency_ = stream_latency();
  apply_latency();
  click_scheduler().begin_run();
}

void AudioHandler::end_run() {
  held_latency_.reset();
  if (!mixer_open_) return;
  click_scheduler().end_run();
  apply_latency();
  click_scheduler().drop_pending();
}

void AudioHandler::silence_clicks() {
  if (mixer_open_) click_scheduler().halt();
}

bool AudioHandler::report_stalls(bool playing) {
  const auto& clicks = click_scheduler();
  const std::uint64_t stalls = clicks.stall_count();
  const double now = perf_now();
  // One record for each stall, but on a machine too busy to feed the device at most one every
  // kStallReportSeconds, counting those since the last.
  if (stalls == stalls_reported_ || now < next_stall_report_) return false;
  log_warning(kComponent, "Sound device ran dry; later clicks moved with the stream", nullptr,
              {{"slip_ms", std::to_string(clicks.last_stall_seconds() * 1000.0)},
               {"new_stalls", std::to_string(stalls - stalls_reported_)},
               {"stalls", std::to_string(stalls)}});
  stalls_reported_ = stalls;
  next_stall_report_ = now + kStallReportSeconds;
  // A latency the system has just shown it cannot hold is no latency to keep. A stall while
  // stopped (the stream's first seconds) is no reason: instances started together would then
  // sound their clicks a step apart.
  const int largest = kDeviceBufferChoicesMs.back();
  if (!playing || !mixer_open_ || !pulse_output_ || device_buffer_ms_ >= largest) return false;
  reopen_output(std::min(largest, 2 * device_buffer_ms_), "the device ran dry");
  return true;
}

bool AudioHandler::watch_output(double now) {
  if (lost_driver_.empty()) {
    // A disconnected device is one SDL has stopped: its mixing thread no longer calls the mixer.
    if (!mixer_open_ || device_id_ == 0 ||
        SDL_GetAudioDeviceStatus(device_id_) != SDL_AUDIO_STOPPED)
      return false;
    close_lost_output();
    next_reconnect_ = now + kReconnectSeconds;
    return true;
  }
  if (now < next_reconnect_) return false;
  next_reconnect_ = now + kReconnectSeconds;
  return reconnect_output();
}

void AudioHandler::close_lost_output() {
  lost_driver_ = SDL_GetCurrentAudioDriver() != nullptr ? SDL_GetCurrentAudioDriver() : "?";
  log_warning(kComponent, "Sound server went away; clicks are silent until it returns", nullptr,
              {{"driver", lost_driver_}, {"output", output_name_}});
  Mix_SetPostMix(nullptr, nullptr);
  Mix_HaltChannel(-1);
  keep_measured_rate();  // the stream that replaces it measures afresh: the run may end first
  click_scheduler().stop();
  Mix_CloseAudio();
  mixer_open_ = false;
  // The driver's connection to its server is made when SDL's audio starts: a new one is needed.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdl_audio_ = false;
}

bool AudioHandler::reconnect_output() {
  // The same driver, whatever SDL would choose now that its server is away.
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, lost_driver_.c_str(), SDL_HINT_OVERRIDE);
  sdl_audio_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  mixer_open_ = sdl_audio_ && open_stream(lost_driver_);
  if (!mixer_open_) {
    log_debug(kComponent, "Sound server still away", {{"error", SDL_GetError()}});
    if (sdl_audio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_audio_ = false;
    return false;
  }
  stalls_reported_ = click_scheduler().stall_count();  // counted afresh for the new stream
  log_info(kComponent, "Sound server back; clicks play again", {{"driver", lost_driver_}});
  lost_driver_.clear();
  return true;
}

const audio::ClickScheduler& AudioHandler::scheduled_clicks() {
  return click_scheduler();
}

void AudioHandler::warm_up() {
  if (!wav_enabled || !is_file(default_sound_file)) {
    return;
  }
  auto sound = ClickSound::load(default_sound_file);
  if (!sound) {
    log_debug(kComponent, "Warm-up lyd feila", {{"exception", Mix_GetError()}});
    return;
  }
  sound->set_volume(0.0);
  sound->play();
  one_shots_.push_back(std::move(sound));
}

std::filesystem::path AudioHandler::sample_folder() const {
  return resource_path("Metronomes");
}

std::string AudioHandler::playable_path(const std::string& chosen) const {
  std::error_code ec;
  // Anything that is there is tried, so that a file refused as no sample is said, not skipped.
  if (!chosen.empty() && std::filesystem::exists(chosen, ec)) {
    return chosen;
  }
  return is_file(default_sound_file) ? default_sound_file : std::string();
}

ClickSoundList AudioHandler::reload_click_samples(int num_beats) {
  const SoundProblem before = sample_problem_;
  sample_problem_ = {};
  // A sample that cannot be found is a problem even while there is no beat to play it.
  if (playable_path(selected_sample_hi).empty() || playable_path(selected_sample_lo).empty()) {
    sample_problem_ = {SoundProblem::Kind::sample_missing, default_sound_file};
    if (sample_problem_ != before) {
      log_warning(kComponent, "Click sample not found; its beats are silent", nullptr,
                  {{"path", default_sound_file}});
    }
  } else {
    for (const std::string& chosen : {selected_sample_hi, selected_sample_lo}) {
      // Only a file that is not there: one that is there but no sample is refused on loading.
      std::error_code ec;
      if (chosen.empty() || std::filesystem::exists(chosen, ec)) continue;
      sample_problem_ = {SoundProblem::Kind::sample_not_found, chosen};
      if (sample_problem_ != before) {
        log_warning(kComponent, "Chosen click sample not found; the default click plays", nullptr,
                    {{"path", chosen}});
      }
      break;
    }
  }
  ClickSoundList sounds;
  if (!mixer_open_) {
    // Nothing loads without a mixer; the device problem says why.
    sounds.resize(static_cast<std::size_t>(std::max(0, num_beats)));
    return sounds;
  }
  for (int beat = 0; beat < num_beats; ++beat) {
    const std::string path = playable_path(beat == 0 ? selected_sample_hi : selected_sample_lo);
    sounds.push_back(path.empty() ? nullptr : load_or_default(path));
  }
  if (sample_problem_ != before && sample_problem_.kind == SoundProblem::Kind::sample_replaced) {
    log_warning(kComponent, "Lydfila er ikkje ei brukbar WAV-fil; standardklikket spelar i staden",
                nullptr, {{"file", sample_problem_.reason}});
  }
  return sounds;
}

std::shared_ptr<ClickSound> AudioHandler::load_or_default(const std::string& path) {
  if (auto sound = ClickSound::load(path)) return sound;
  const auto failure = sdl_failure();
  if (path != default_sound_file && is_file(default_sound_file)) {
    if (auto sound = ClickSound::load(default_sound_file)) {
      if (sample_problem_.kind == SoundProblem::Kind::none) {
        sample_problem_ = {SoundProblem::Kind::sample_replaced, path};
      }
      return sound;
    }
  }
  if (sample_problem_.kind != SoundProblem::Kind::sample_unreadable) {  // once per reload
    // A refusal of the file reader names the path itself; the decoder's failures do not.
    const std::string why = failure.what();
    sample_problem_ = {SoundProblem::Kind::sample_unreadable,
                       why.find(path) != std::string::npos ? why : path + ": " + why};
    log_error(kComponent, "Feil ved lasting av lydsamples", &failure, {{"path", path}});
  }
  return nullptr;
}

std::vector<std::string> AudioHandler::get_all_wav_files() const {
  try {
    std::vector<std::string> files;
    for (const auto& path : sorted_wav_files(sample_folder())) {
      files.push_back(path.string());
    }
    if (std::ranges::find(files, default_sound_file) == files.end()) {
      files.insert(files.begin(), default_sound_file);
    }
    return files;
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved scanning av WAV-filer", &e);
    return {default_sound_file};
  }
}

std::vector<SamplePair> AudioHandler::scan_sample_pairs() const {
  std::vector<SamplePair> pairs;
  try {
    const auto files = sorted_wav_files(sample_folder());
    std::set<std::string> paired;
    for (const auto& file : files) {
      const std::string name = file.filename().string();
      const std::string lower = to_lower(name);
      const bool is_hi = lower.find("_hi.wav") != std::string::npos;
      const bool is_lo = lower.find("_lo.wav") != std::string::npos;
      if (paired.contains(name) || (!is_hi && !is_lo)) {
        continue;
      }
      const std::string base = name.substr(0, name.size() - kSuffixLength);
      const std::string wanted = to_lower(base + (is_hi ? "_lo.wav" : "_hi.wav"));
      const auto partner = std::ranges::find_if(files, [&](const auto& other) {
        const std::string other_name = other.filename().string();
        return !paired.contains(other_name) && to_lower(other_name) == wanted;
      });
      if (partner == files.end()) {
        continue;
      }
      if (is_hi) {
        pairs.push_back({base, file.string(), partner->string()});
      } else {
        pairs.push_back({base, partner->string(), file.string()});
      }
      paired.insert(name);
      paired.insert(partner->filename().string());
    }
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved scanning av sample-par", &e);
  }
  return pairs;
}

void AudioHandler::set_samples(const std::string& hi_sample, const std::string& lo_sample) {
  selected_sample_hi = hi_sample;
  selected_sample_lo = lo_sample;
}

void AudioHandler::play_sound(int beat_index, double volume, bool is_subdivision) {
  if (!wav_enabled) {
    return;
  }
  const bool accent = !is_subdivision && beat_index == 0;
  const std::string path = playable_path(accent ? selected_sample_hi : selected_sample_lo);
  if (!path.empty() && !play_file(path, volume)) {
    const auto failure = sdl_failure();
    log_error(kComponent, "Feil ved avspilling av lyd", &failure);
  }
}

bool AudioHandler::play_file(const std::string& path, double volume) {
  const auto sound = one_shot(path, volume);
  if (sound) sound->play();
  return sound != nullptr;
}

bool AudioHandler::play_file_at(const std::string& path, double volume, double at_perf) {
  const auto sound = one_shot(path, volume);
  if (sound) sound->play_at(at_perf);
  return sound != nullptr;
}

std::shared_ptr<ClickSound> AudioHandler::one_shot(const std::string& path, double volume) {
  if (!is_file(path)) return nullptr;
  auto sound = ClickSound::load(path);
  if (!sound) return nullptr;
  sound->set_volume(volume);
  std::erase_if(one_shots_, [](const auto& s) { return !s->is_playing(); });
  one_shots_.push_back(sound);
  return sound;
}

void AudioHandler::stop_all_sounds() {
  if (mixer_open_) {
    Mix_HaltChannel(-1);
    click_scheduler().halt();
  }
}

void AudioHandler::cleanup() {
  if (cleaned_up_) {
    return;
  }
  cleaned_up_ = true;
  try {
    probe_.reset();
    stop_all_sounds();
    one_shots_.clear();
    if (mixer_open_) {
      Mix_SetPostMix(nullptr, nullptr);  // returns once the hook has run for the last time
      keep_measured_rate();
      click_scheduler().stop();
      Mix_CloseAudio();
      mixer_open_ = false;
    }
    if (sdl_audio_) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      sdl_audio_ = false;
    }
    log_info(kComponent, "Audio handler cleanup complete");
  } catch (const std::exception& e) {
    log_error(kComponent, "Feil ved audio cleanup", &e);
  }
}

}  // namespace movra
