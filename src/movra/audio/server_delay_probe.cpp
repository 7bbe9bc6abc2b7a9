#include "movra/audio/server_delay_probe.hpp"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "movra/audio/click_scheduler.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"

namespace movra::audio {

namespace {

constexpr const char* kComponent = "AudioHandler";
constexpr auto kAskEvery = std::chrono::milliseconds(5);
// Measuring again while stopped: a window in about a second.
constexpr auto kAskAgainEvery = std::chrono::milliseconds(30);
constexpr auto kIdle = std::chrono::milliseconds(20);
constexpr double kRetrySeconds = 1.0;
constexpr double kConnectSeconds = 2.0;
constexpr double kAnswerSeconds = 0.5;
constexpr int kPollMicros = 2000;

// The answer to one question about the sink inputs.
struct Answer {
  bool done = false;
  bool found = false;
  std::uint32_t index = 0;
  double latency = 0.0;
};

void on_sink_input(pa_context* /*context*/, const pa_sink_input_info* info, int eol, void* user) {
  auto& answer = *static_cast<Answer*>(user);
  if (eol != 0 || info == nullptr) {
    answer.done = true;
    return;
  }
  const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
  if (pid == nullptr || std::strtol(pid, nullptr, 10) != static_cast<long>(::getpid())) return;
  // A stream opened again may briefly sit beside the old one: the newest counts.
  if (answer.found && info->index < answer.index) return;
  answer.found = true;
  answer.index = info->index;
  answer.latency = static_cast<double>(info->buffer_usec + info->sink_usec) * 1e-6;
}

// A connection to the default server, on a main loop this thread iterates.
class Connection {
 public:
  // Gives up after kConnectSeconds, or when `stop` is set.
  explicit Connection(const std::atomic<bool>& stop) : loop_(pa_mainloop_new()) {
    if (loop_ == nullptr) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Movra delay probe");
    if (context_ == nullptr ||
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return;
    }
    const double until = perf_now() + kConnectSeconds;
    while (perf_now() < until && !stop.load(std::memory_order_relaxed)) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        return;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) return;
      pa_mainloop_iterate(loop_, 0, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Connection() {
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ready() const { return ready_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }
  // This process's newest sink input's delay; none when the server did not answer or has no
  // stream of this process.
  std::optional<double> own_latency() {
    Answer answer;
    pa_operation* op = pa_context_get_sink_input_info_list(context_, on_sink_input, &answer);
    if (op == nullptr) return std::nullopt;
    // Never blocked for good: a server that went away answers nothing.
    const double until = perf_now() + kAnswerSeconds;
    while (!answer.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
           perf_now() < until) {
      if (pa_mainloop_prepare(loop_, kPollMicros) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        break;
      }
    }
    if (!answer.done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!answer.done || !answer.found) return std::nullopt;
    return answer.latency;
  }

 private:
  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

}  // namespace

std::optional<double> steady_delay(std::span<const DelaySample> samples) {
  if (samples.size() < ServerDelayProbe::kMinSamples) return std::nullopt;
  // A slow answer may have been computed anywhere in its round trip: the quicker half counts.
  std::vector<DelaySample> quick(samples.begin(), samples.end());
  const auto trip = [](const DelaySample& s) { return s.answered_at - s.asked_at; };
  const auto half = quick.begin() + static_cast<std::ptrdiff_t>((quick.size() + 1) / 2);
  std::nth_element(quick.begin(), half - 1, quick.end(),
                   [&](const auto& a, const auto& b) { return trip(a) < trip(b); });
  std::vector<double> delays;
  for (auto it = quick.begin(); it != half; ++it) {
    delays.push_back((it->asked_at + it->answered_at) / 2.0 + it->latency - it->frame_time);
  }
  // The server's count of a stream's frames lags what has been written to it now and then:
  // its answers take two levels about 3 ms apart, in a mixture that changes from window to
  // window, and the lower one is short of frames already on their way. The upper quartile
  // stays on the upper level whatever the mixture (a median jumped from one level to the
  // other), and a stray answer above it does not move it.
  std::sort(delays.begin(), delays.end());
  return delays[std::min(delays.size() - 1, 3 * delays.size() / 4)];
}

ServerDelayProbe::ServerDelayProbe(const ClickScheduler& clicks)
    : clicks_(clicks), thread_([this] { run(); }) {}

ServerDelayProbe::~ServerDelayProbe() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

std::optional<double> ServerDelayProbe::delay_of(std::uint64_t stream) const {
  if (stream == 0 || measured_stream_.load(std::memory_order_acquire) != stream) {
    return std::nullopt;
  }
  return measured_delay_.load(std::memory_order_relaxed);
}

void ServerDelayProbe::pause(double seconds) const {
  const double until = perf_now() + seconds;
  while (!stop_.load(std::memory_order_relaxed) && perf_now() < until) {
    std::this_thread::sleep_for(kIdle);
  }
}

void ServerDelayProbe::run() {
  try {
    std::optional<Connection> server;
    std::vector<DelaySample> samples;
    std::uint64_t stream = 0;
    bool held = false;
    bool said_unreachable = false;
    while (!stop_.load(std::memory_order_relaxed)) {
      const MixPoint before = clicks_.mix_point();
      if (before.stream != stream || before.held != held) {
        stream = before.stream;
        held = before.held;
        samples.clear();  // answers about another stream, or about a clock that has moved
      }
      const bool measured = measured_stream_.load(std::memory_order_relaxed) == stream;
      if (stream == 0 || !before.settled || (measured && held)) {
        std::this_thread::sleep_for(kIdle);
        continue;
      }
      if (!server || !server->ready()) {
        server.reset();
        server.emplace(stop_);
        if (!server->ready()) {
          if (!said_unreachable) {
            log_debug(kComponent, "Sound server not reachable for its delay; asked again");
            said_unreachable = true;
          }
          server.reset();
          pause(kRetrySeconds);
          continue;
        }
      }
      const double asked = perf_now();
      const std::optional<double> latency = server->own_latency();
      const double answered = perf_now();
      const MixPoint after = clicks_.mix_point();
      // Only an answer about exactly the frames the clock placed: none mixed meanwhile.
      if (latency && after.stream == before.stream && after.end_frame == before.end_frame) {
        samples.push_back({*latency, before.end_time, asked, answered});
      }
      if (samples.size() >= kWindow) {
        if (const auto delay = steady_delay(samples)) {
          measured_delay_.store(*delay, std::memory_order_relaxed);
          measured_stream_.store(stream, std::memory_order_release);
          measurements_.fetch_add(1, std::memory_order_release);
        }
        samples.clear();
      }
      std::this_thread::sleep_for(measured ? kAskAgainEvery : kAskEvery);
    }
  } catch (const std::exception& e) {
    log_error(kComponent, "Sound server delay probe failed", &e);
  }
}

}  // namespace movra::audio
