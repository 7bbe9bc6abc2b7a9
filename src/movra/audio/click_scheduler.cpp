/*
 * Adds clicks to the stream's buffers at the frame of their moment. schedule() pushes a request
 * into a ring; mix() feeds the sample clock, drains the ring through place() into voices, and
 * carries each voice from buffer to buffer until its bytes run out. An accepted click holds one
 * count in its source's in_flight until finish() or drop_unstarted() gives it back, which is what
 * release() waits for. start(), suspend() and stop() change the mixing thread's plain state, so
 * mix() must not run beside them.
 */
#include "movra/audio/click_scheduler.hpp"

#include <SDL_audio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace movra::audio {

void ClickScheduler::start(const StreamFormat& format) {
  if (running() && !suspended_) return;  // the mixer was opened again while open: same stream
  format_ = format;
  // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes a frame; the floor of 1 keeps mix() from
  // dividing by zero.
  frame_bytes_ =
      std::max(1, format.channels * static_cast<int>(SDL_AUDIO_BITSIZE(format.format)) / 8);
  clock_ = SampleClock(static_cast<double>(format.rate), format.device_buffer_s, format.known_ppm,
                       format.device_clock);
  // Frames count from 0 again, so last_start_ goes back too: start_frame() never goes below it,
  // and an old value would hold new clicks back.
  frames_mixed_ = 0;
  last_start_ = 0;
  latency_.store(std::int64_t{kLatencyBuffers} * std::max(1, format.buffer_frames),
                 std::memory_order_relaxed);
  rate_.store(static_cast<double>(format.rate), std::memory_order_relaxed);
  ready_at_.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
  ++stream_;
  if (suspended_) {
    suspended_ = false;
    replace_ = true;
    // The clock was just replaced, so the total so far becomes the base to which mix() adds the
    // new clock's stalls.
    stalls_before_ = stalls_.load(std::memory_order_relaxed);
    return;
  }
  stalls_before_ = 0;
  late_.store(0, std::memory_order_relaxed);
  dropped_.store(0, std::memory_order_relaxed);
  stalls_.store(0, std::memory_order_relaxed);
  last_stall_.store(0.0, std::memory_order_relaxed);
  measured_ppm_.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
  halt_.store(false, std::memory_order_relaxed);
  drop_pending_.store(false, std::memory_order_relaxed);
  snap_.store(false, std::memory_order_relaxed);
  held_.store(false, std::memory_order_relaxed);
  running_.store(true, std::memory_order_release);
}

void ClickScheduler::stop() {
  running_.store(false, std::memory_order_release);
  suspended_ = false;
  drop_all();
}

void ClickScheduler::suspend() {
  if (!running()) return;
  suspended_ = true;
  for (Voice& voice : voices_) {
    // A click already partly mixed ends with its stream; voices with nothing played stay and get a
    // new frame from mix().
    if (voice.active && voice.played > 0) finish(voice);
  }
}

bool ClickScheduler::schedule(const ClickRequest& request) {
  if (!running()) return false;
  // Counted before the push: the mixing thread may pop and finish the click at once, and its
  // decrement must not come before this increment.
  request.source->in_flight.fetch_add(1, std::memory_order_relaxed);
  if (!queue_.push(request)) {
    request.source->in_flight.fetch_sub(1, std::memory_order_release);
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

std::optional<double> ClickScheduler::measured_ppm() const {
  const double ppm = measured_ppm_.load(std::memory_order_relaxed);
  if (std::isnan(ppm)) return std::nullopt;
  return ppm;
}

double ClickScheduler::first_click_wait(double now) const {
  if (!running()) return 0.0;
  double ready = ready_at_.load(std::memory_order_relaxed);
  if (std::isnan(ready)) {
    // No buffer mixed yet: the stream starts about now.
    ready = now + SampleClock::ready_after_start(format_.known_ppm, format_.device_clock);
  }
  return std::max(0.0, ready - now);
}

bool ClickScheduler::release(VoiceSource& source, double timeout_s) const {
  source.cancelled.store(true, std::memory_order_release);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // The acquire load pairs with the release decrement: once it reads 0, the mixing thread is done
  // with the sample.
  while (source.in_flight.load(std::memory_order_acquire) > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ClickScheduler::mix(std::uint8_t* stream, int len, double now) {
  const int frames = len / frame_bytes_;
  if (frames <= 0) return;
  const std::int64_t first = frames_mixed_;
  const std::int64_t end = first + frames;
  frames_mixed_ = end;
  const bool held = held_.load(std::memory_order_acquire);
  // The exchange stands first so that it runs every time; behind !held it could be skipped, and
  // the left-over request would snap the clock later, in the middle of a run.
  if (snap_.exchange(false, std::memory_order_acq_rel) || !held) clock_.snap();
  clock_.on_buffer(now, first, frames);
  rate_.store(clock_.rate(), std::memory_order_relaxed);
  if (const auto ppm = clock_.measured_ppm()) measured_ppm_.store(*ppm, std::memory_order_relaxed);
  ready_at_.store(*clock_.ready_at(), std::memory_order_relaxed);
  // Left out when a reader holds the slot: the next buffer brings it up to date.
  mix_point_.try_store(
      {stream_, end, clock_.time_at(static_cast<double>(end)), clock_.settled(), held});
  if (stalls_before_ + clock_.stalls() != stalls_.load(std::memory_order_relaxed)) {
    last_stall_.store(clock_.last_stall_seconds(), std::memory_order_relaxed);
    stalls_.store(stalls_before_ + clock_.stalls(), std::memory_order_release);
  }
  if (replace_) {
    // Clicks placed on the stream before it was opened again: their frames are the old one's.
    replace_ = false;
    for (Voice& voice : voices_) {
      if (voice.active) voice.start = start_frame(voice.click, first);
    }
  }
  // Both drops come before the ring is emptied into voices, so they also take clicks not yet
  // placed.
  if (halt_.exchange(false, std::memory_order_acq_rel)) drop_all();
  if (drop_pending_.exchange(false, std::memory_order_acq_rel)) drop_unstarted();

  ClickRequest click;
  while (queue_.pop(click)) place(click, first);

  for (Voice& voice : voices_) {
    if (!voice.active) continue;
    if (voice.click.source->cancelled.load(std::memory_order_acquire)) {
      finish(voice);
      continue;
    }
    if (voice.start >= end) continue;
    // With first 1000, 256 frames of 4 bytes and a start at 1100, offset is 100 and room 156 * 4 =
    // 624 bytes. In the next buffer the start lies behind, so offset is 0 and the sample goes on
    // at played.
    const auto offset = static_cast<std::uint32_t>(std::max<std::int64_t>(0, voice.start - first));
    const auto room = (static_cast<std::uint32_t>(frames) - offset) * frame_bytes_;
    const std::uint32_t bytes = std::min(room, voice.click.bytes - voice.played);
    SDL_MixAudioFormat(stream + offset * frame_bytes_, voice.click.pcm + voice.played,
                       format_.format, bytes, voice.click.volume);
    voice.played += bytes;
    if (voice.played >= voice.click.bytes) finish(voice);
  }
}

std::int64_t ClickScheduler::start_frame(const ClickRequest& click, std::int64_t first_frame) {
  const double at = clock_.frame_at(click.target + shift_.load(std::memory_order_relaxed));
  std::int64_t start =
      std::isfinite(at) ? std::llround(at) + latency_.load(std::memory_order_relaxed) : first_frame;
  start = std::max(start, last_start_);  // clicks start in the order they were handed over
  if (start < first_frame) {
    start = first_frame;
    late_.fetch_add(1, std::memory_order_relaxed);
  }
  last_start_ = start;
  return start;
}

void ClickScheduler::place(const ClickRequest& click, std::int64_t first_frame) {
  const std::int64_t start = start_frame(click, first_frame);

  Voice* slot = nullptr;
  for (Voice& voice : voices_) {
    if (!voice.active) {
      slot = &voice;
      break;
    }
    if (slot == nullptr || voice.start < slot->start) slot = &voice;
  }
  if (slot->active) finish(*slot);  // every voice busy: the one that started first makes room
  *slot = Voice{click, start, 0, true};
}

// Call it only on an active voice, as a second call would lower the count twice. The source is not
// touched after the decrement, since its owner may then free it.
void ClickScheduler::finish(Voice& voice) {
  voice.active = false;
  voice.click.source->in_flight.fetch_sub(1, std::memory_order_release);
}

void ClickScheduler::drop_all() {
  drop_unstarted();
  for (Voice& voice : voices_) {
    if (voice.active) finish(voice);
  }
}

// Requests still in the ring have no voice, so their count is given back here directly; played ==
// 0 marks placed voices that have added no sound yet.
void ClickScheduler::drop_unstarted() {
  ClickRequest click;
  while (queue_.pop(click)) click.source->in_flight.fetch_sub(1, std::memory_order_release);
  for (Voice& voice : voices_) {
    if (voice.active && voice.played == 0) finish(voice);
  }
}

}  // namespace movra::audio
