#pragma once
// Click samples through SDL2_mixer: the mixer, one sound object per beat, the sample folder.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "movra/audio/click_scheduler.hpp"
#include "movra/audio/device_clock_memory.hpp"
#include "movra/audio/server_delay_probe.hpp"

struct Mix_Chunk;

namespace movra {

// One decoded sample with a volume of its own. set_volume/play are safe on the transport
// thread (no allocation, no logging); load and destruction belong to the GUI thread.
class ClickSound {
 public:
  // GUI thread: decodes a WAV file into the open mixer's format; nullptr when it cannot be
  // loaded (SDL's error text says why; the caller logs).
  static std::shared_ptr<ClickSound> load(const std::string& path);
  // GUI thread: frees the sample; a channel or scheduled click still playing it is cut off
  // (waiting up to 0.5 s for the mixing thread to let go of it; the sample is kept, and a
  // warning logged, if it does not).
  ~ClickSound();
  ClickSound(const ClickSound&) = delete;
  ClickSound& operator=(const ClickSound&) = delete;

  // Any thread: volume 0..1 (clamped, NaN gives 0); the mixer applies it in steps of 1/128 to
  // this sound's playbacks, including those already sounding.
  void set_volume(double volume);
  // Any thread: the last volume set (1.0 after loading).
  double volume() const { return volume_.load(std::memory_order_relaxed); }
  // Any thread: starts the sample on a free mixer channel now, at the start of the next mix
  // buffer; dropped when every channel is busy or the mixer is closed.
  void play();
  // One thread at a time (the transport thread), allocation-free: starts the sample at the
  // stream frame of perf time target_perf (seconds) plus the mixer's constant output latency,
  // at the volume set last; at once when that frame has already been mixed (counted as late).
  // Nothing happens while the mixer is closed.
  void play_at(double target_perf);
  // Any thread: true while some mixer channel plays this sample or a click of it is pending
  // or sounding.
  bool is_playing() const;

 private:
  explicit ClickSound(Mix_Chunk* chunk) : chunk_(chunk) {}
  Mix_Chunk* chunk_;
  std::atomic<double> volume_{1.0};
  std::atomic<int> step_{audio::kMaxVolumeStep};  // volume_ in the mixer's steps
  audio::VoiceSource voices_;
};

// Index = beat; an empty entry is a silent beat.
using ClickSoundList = std::vector<std::shared_ptr<ClickSound>>;

struct SamplePair {
  std::string name;
  std::string hi;
  std::string lo;
  bool operator==(const SamplePair&) const = default;
};

// Why clicks are silent, for the main window to say: the sound device could not be opened, or
// a beat's sample file is missing or unreadable.
struct SoundProblem {
  // sample_replaced: a chosen file is no usable WAV; its beats play the default click.
  // sample_not_found: a chosen file is not there; its beats play the default click.
  enum class Kind {
    none,
    device,
    sample_missing,
    sample_unreadable,
    sample_replaced,
    sample_not_found,
    server_lost  // the sound server went away while open; reconnecting
  };
  Kind kind = Kind::none;
  std::string reason;  // SDL's words for the device (the driver when lost), a sample's path
  bool operator==(const SoundProblem&) const = default;
};

// What the user reads about a problem, in the current language; empty for none. GUI thread.
std::string sound_problem_text(const SoundProblem& problem);

// Owns the mixer for its lifetime. Every operation belongs to the GUI thread.
class AudioHandler {
 public:
  // Device buffer asked of PulseAudio, in ms. SDL keeps only one mix buffer (5.8 ms) queued in
  // the server, so a mixing thread woken a few milliseconds late leaves the device dry and
  // every later click sounds late by the gap; a few buffers of room prevent that. Clicks are
  // placed on the sample, so the larger buffer adds a constant delay, not jitter.
  static constexpr int kDeviceBufferMs = 30;
  // The buffers the sound settings offer: low for playing along with a keyboard, high for a
  // stage. After the device ran dry the buffer in use steps up by doubling, to at most the
  // largest.
  static constexpr std::array<int, 4> kDeviceBufferChoicesMs{15, 30, 60, 120};
  static constexpr int kMinDeviceBufferMs = 10;  // what set_device_buffer_ms takes
  static constexpr int kMaxDeviceBufferMs = 250;
  // At start-up, before other threads run (it sets an environment variable): asks for that
  // device buffer, unless PULSE_LATENCY_MSEC is already set.
  static void prepare_output();

  // Opens the mixer (44.1 kHz, s16, stereo, 256 frames; then defaults; then silent) with 32
  // mixing channels, logs what was tried and what opened, and plays the silent warm-up.
  AudioHandler();
  // Runs cleanup().
  ~AudioHandler();
  AudioHandler(const AudioHandler&) = delete;
  AudioHandler& operator=(const AudioHandler&) = delete;

  // One new sound object per beat: accent file for beat 0, normal file for the rest, click.wav
  // when the chosen file is missing, and for the beats of a chosen file that is no usable WAV
  // (the problem says so); empty when click.wav will not load either. The caller owns the list
  // and publishes it. Records what made a beat silent or replaced its sample for problem().
  ClickSoundList reload_click_samples(int num_beats);
  // Full paths of the sample folder's WAV files by name, default_sound_file first.
  std::vector<std::string> get_all_wav_files() const;
  // The accent/normal pairs of the sample folder.
  std::vector<SamplePair> scan_sample_pairs() const;
  // available_pairs taken afresh from the sample folder.
  void rescan_sample_pairs() { available_pairs = scan_sample_pairs(); }
  // Sets both chosen paths (full paths); the caller reloads the click sounds.
  void set_samples(const std::string& hi_sample, const std::string& lo_sample);
  // One-off playback of the sample for a beat at volume 0..1; nothing while wav_enabled is off.
  void play_sound(int beat_index = 0, double volume = 1.0, bool is_subdivision = false);
  // One-off playback of a WAV file at volume 0..1 (previews); false when it will not load. The
  // sound is kept until the mixer has finished it.
  bool play_file(const std::string& path, double volume);
  // The same, heard at perf time at_perf plus output_latency(). Only while no other thread
  // hands clicks over (the transport is stopped).
  bool play_file_at(const std::string& path, double volume, double at_perf);
  // Stops every mixer channel and every pending or sounding scheduled click.
  void stop_all_sounds();
  // Stops all sounds and closes the mixer; later calls do nothing.
  void cleanup();
  bool mixer_open() const { return mixer_open_; }
  // The device's failure when it could not be opened, else what the last reload of the click
  // samples could not load; Kind::none when every beat has its sound.
  SoundProblem problem() const;
  // GUI thread: how long after a tick's moment its click is heard, in seconds: the clicks'
  // placement offset plus the stream's delay to the ear (as the sound server tells it, else as
  // estimated from the buffer asked for); 0 while no mixer is open. During a run, the one it
  // began with, whatever the stream does: clicks are placed to keep it. The same whether WAV
  // clicks are on or off, so that MIDI and the picture do not jump when they are switched.
  double output_latency() const { return mixer_open_ ? output_latency_s_ : 0.0; }
  // GUI thread: how much earlier than TickPath's usual lead the transport must hand ticks over
  // for the stream's clicks to be heard at the run's output latency (the stream was opened
  // again with a deeper buffer during the run); 0 otherwise.
  double extra_hand_over() const;
  // GUI thread, when a run is to begin: how long from perf time `now` until the sound can hold
  // one, in seconds (0: at once, or no stream is open). A fresh stream has not yet told the
  // device's position, nor, on its first run, its rate, nor the server its delay to the ear;
  // the delay is waited for until it is measured, at most kDelayWaitSeconds after the stream
  // opened. Ask again after the wait: a measurement may end it sooner.
  double run_wait(double now) const;
  // GUI thread: logs that the first click of a run was put off by `delay_s` for the clock.
  void log_delayed_start(double delay_s) const;
  // GUI thread, before the first tick of a run: clicks are placed afresh on the stream, and the
  // output latency is held until end_run().
  void begin_run();
  // GUI thread, at a stop: clicks handed over and not yet sounding are dropped; the output
  // latency follows the stream again.
  void end_run();
  // GUI thread, from the poll: takes the server's delay once it has been measured for the open
  // stream (once per stream: a measurement that wandered would move the clicks). True when it
  // was taken: outside a run the output latency changed; inside one, extra_hand_over() may have.
  bool take_measured_delay();
  // Any thread: every scheduled click, pending or sounding, falls silent (mute, WAV off).
  void silence_clicks();
  // GUI thread: logs a warning when the device ran dry since the last record (at most one
  // record every 10 s, with the number of times), and then steps the device buffer up (see
  // kDeviceBufferChoicesMs) so that the system can hold it, when it ran dry while `playing`.
  // True when the buffer stepped up: the stream's delay changed (outside a run so did the
  // output latency; during one, clicks keep the run's, and extra_hand_over() may change).
  bool report_stalls(bool playing);
  // GUI thread, from the poll, with the perf time: notices that the sound server went away (SDL
  // stopped the open device; a stream that only ran dry keeps going) and then closes the output
  // and says so in problem(); while it is gone, tries every kReconnectSeconds to open the output
  // again with the same driver. Clicks handed over meanwhile are dropped; MIDI and the picture go
  // on. True when the output was lost or came back (the output latency and the problem changed).
  bool watch_output(double now);
  static constexpr double kReconnectSeconds = 2.0;
  // GUI thread: the device buffer in use, in ms (what PulseAudio was asked for); 0 for a driver
  // that is asked for none.
  int device_buffer_ms() const { return pulse_output_ && mixer_open_ ? device_buffer_ms_ : 0; }
  // GUI thread: the user's choice of device buffer (clamped to the settings' range); the output
  // is opened again with it when it differs from the one in use. True when the output latency
  // changed.
  bool set_device_buffer_ms(int ms);
  // True when PULSE_LATENCY_MSEC was set before prepare_output(): it then wins over the saved
  // choice at start-up.
  static bool buffer_set_by_environment();
  // Any thread: the mixer's click scheduler (late and dropped clicks, output latency, fitted
  // rate), for reports; valid for the life of the process.
  static const audio::ClickScheduler& scheduled_clicks();

  std::string default_sound_file;
  bool wav_enabled = true;
  std::string selected_sample_hi;
  std::string selected_sample_lo;
  std::vector<SamplePair> available_pairs;

 private:
  std::filesystem::path sample_folder() const;
  // chosen when something is there (a file that is no usable sample is refused when loaded,
  // and said), else default_sound_file when that exists, else "".
  std::string playable_path(const std::string& chosen) const;
  void open_mixer();
  // Opens the stream at 44.1 kHz, s16, stereo, 256 frames, else at the mixer's defaults, and
  // starts placing clicks on it; false when neither opens.
  bool open_stream(const std::string& driver);
  // Keeps the device's rate as the open stream measured it, where the next run starts from: at
  // the end and when the server goes away (a stream opened anew measures afresh; one opened
  // again with another buffer keeps the rate measured so far).
  void keep_measured_rate();
  // Closes the stream and opens it again with a device buffer of `ms`; clicks handed over and
  // not yet sounding are placed on the new stream. Logged with the reason.
  void reopen_output(int ms, const char* reason);
  // watch_output: closes the output whose server went away (its driver kept for the next try);
  // opens it again, true when it opened.
  void close_lost_output();
  bool reconnect_output();
  void log_opened_output(const std::string& driver, const std::string& device) const;
  void warm_up();
  // A fresh sound of the file at volume, kept until it stops sounding; nullptr when it will not
  // load.
  std::shared_ptr<ClickSound> one_shot(const std::string& path, double volume);
  // A sound of path, else of the default click (the problem says which file was replaced);
  // nullptr, with the problem recorded, when neither loads.
  std::shared_ptr<ClickSound> load_or_default(const std::string& path);
  // Seconds of audio the device holds beyond the mix buffer, as asked of it.
  double device_buffer_seconds(int rate, int buffer_frames) const;
  // The open stream's delay to the ear before the server has told it: the one measured for
  // this buffer earlier, else the nearest buffer's measured delay in proportion to the buffers
  // (PulseAudio's grows a little slower than the buffer; under load, about as fast), else the
  // buffer asked for.
  double estimated_stream_delay(int rate) const;
  // The output latency of the open stream: the placement offset and its delay.
  double stream_latency() const;
  // output_latency_s_ and the clicks' shift from the held latency and the stream's.
  void apply_latency();

  static constexpr int kBufferFrames = 256;
  static constexpr int kFallbackBufferFrames = 4096;

  bool sdl_audio_ = false;  // this handler holds a reference on SDL's audio subsystem
  bool mixer_open_ = false;
  bool cleaned_up_ = false;
  int buffer_frames_ = kBufferFrames;
  double output_latency_s_ = 0.0;
  int rate_ = 44100;                                // of the open stream
  double stream_delay_s_ = 0.0;                     // the open stream's delay to the ear
  bool delay_measured_ = false;                     // stream_delay_s_ is the server's
  std::uint64_t taken_measurements_ = 0;            // the probe's count when last taken
  std::uint64_t stream_ = 0;                        // the open stream's number (MixPoint::stream)
  double opened_at_ = 0.0;                          // perf time
  std::optional<double> held_latency_;              // the run's output latency, during a run
  std::map<int, double> measured_delays_;           // by device buffer (ms), this process's
  std::unique_ptr<audio::ServerDelayProbe> probe_;  // PulseAudio only
  // How long after a stream opens the first click waits at most for the server's delay (it
  // comes some 0.3 s after the clock has settled, later on a busy machine).
  static constexpr double kDelayWaitSeconds = 3.0;
  static constexpr double kDelayNoticeSeconds = 1e-4;  // a new measurement this far off is logged
  audio::DeviceClockMemory clock_memory_;
  std::string output_name_;       // driver and device of the open mixer, for clock_memory_
  bool rate_remembered_ = false;  // the stream started from the device's rate of an earlier run
  bool pulse_output_ = false;     // PulseAudio: the device buffer is asked for
  int device_buffer_ms_ = kDeviceBufferMs;
  std::uint64_t stalls_reported_ = 0;
  double next_stall_report_ = 0.0;  // perf time
  static constexpr double kStallReportSeconds = 10.0;
  std::uint32_t device_id_ = 0;  // SDL's id of the open output, 0 when unknown
  std::string lost_driver_;      // the driver whose server went away; empty while none did
  double next_reconnect_ = 0.0;  // perf time
  std::string open_error_;       // why the device could not be opened
  SoundProblem sample_problem_;  // of the last reload
  ClickSoundList one_shots_;     // warm-up and play_sound objects, kept until they stop sounding
};

}  // namespace movra
