#include "movra/midi/jack_midi_ports.hpp"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "movra/midi/midi_status.hpp"
#include "movra/midi/rtmidi_backend.hpp"
#include "movra/rt/spsc_ring.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Messages on their way from the sender to the process cycle, and messages the cycle keeps for
// a later cycle. At the densest pattern (853 notes a second, each with its note-off) about 40
// wait for a period of 1024 frames; a shutdown sweep adds 16 every 6 ms.
constexpr std::size_t kRingSize = 4096;
constexpr std::size_t kHeldSize = 1024;
// Beyond one period: room for the sender's wake-up and for a cycle that starts early against
// the server's estimate of its start (a loaded machine, a server catching up after a missed
// cycle): half a period, and never less than this.
constexpr Clock::duration kMinLeadMargin = 2ms;
// Longest wait at close for messages handed over to leave.
constexpr Clock::duration kCloseWait = 1s;
constexpr Clock::duration kClosePoll = 2ms;

// A message and its moment (ticks of Clock). at_once: sent by a sweep, not a timed note.
struct TimedMessage {
  Clock::rep moment = 0;
  bool at_once = false;
  std::uint8_t size = 0;
  std::array<std::uint8_t, 3> bytes{};
};

bool is_note_on(const TimedMessage& m) {
  return m.size == 3 && (m.bytes[0] & 0xF0) == midi_status::kNoteOn && m.bytes[2] > 0;
}

// The steady clock's ticks less JACK's clock's (microseconds), now. JACK keeps its own
// monotonic clock; both are read back to back, so the difference is good to a microsecond.
Clock::rep steady_less_jack() {
  const Clock::rep steady = Clock::now().time_since_epoch().count();
  const auto jack =
      std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(jack_get_time()));
  return steady - jack.count();
}

Clock::rep ticks_of_usecs(jack_time_t usecs) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(usecs)).count();
}

// One client of the default server with one MIDI port of this process, active and connected
// to `other`. The owner sets the callbacks through `setup` before it activates.
class JackClient {
 public:
  template <class Setup>
  JackClient(const std::string& other, bool output, Setup&& setup) {
    jack_status_t status{};
    client_ = jack_client_open(midi_client_name().c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) throw std::runtime_error("cannot reach the JACK server");
    try {
      port_ =
          jack_port_register(client_, own_midi_port_name(output).c_str(), JACK_DEFAULT_MIDI_TYPE,
                             output ? JackPortIsOutput : JackPortIsInput, 0);
      if (port_ == nullptr) throw std::runtime_error("cannot make a JACK MIDI port");
      jack_port_t* target = jack_port_by_name(client_, other.c_str());
      const bool fits =
          target != nullptr && std::string(jack_port_type(target)) == JACK_DEFAULT_MIDI_TYPE &&
          (jack_port_flags(target) & (output ? JackPortIsInput : JackPortIsOutput)) != 0;
      if (!fits) {
        throw std::runtime_error(std::string("no MIDI ") + (output ? "output" : "input") +
                                 " port named " + other);
      }
      setup(client_, port_);
      if (jack_activate(client_) != 0) throw std::runtime_error("cannot activate JACK client");
      const std::string own = jack_port_name(port_);
      const int connected = output ? jack_connect(client_, own.c_str(), other.c_str())
                                   : jack_connect(client_, other.c_str(), own.c_str());
      if (connected != 0) throw std::runtime_error("cannot connect to " + other);
    } catch (...) {
      jack_client_close(client_);
      throw;
    }
  }
  ~JackClient() { close_now(); }
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  // Ends the process callbacks and closes the client; false when JACK reports a failure.
  bool close_now() {
    if (client_ == nullptr) return true;
    jack_client_t* client = std::exchange(client_, nullptr);
    return jack_client_close(client) == 0;
  }
  jack_client_t* get() const { return client_; }

 private:
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
};

class JackMidiOut final : public MidiOutConnection {
 public:
  explicit JackMidiOut(const std::string& target)
      : client_(target, true, [this](jack_client_t* client, jack_port_t* port) {
          port_ = port;
          store_period(jack_get_buffer_size(client), jack_get_sample_rate(client));
          jack_set_process_callback(client, &JackMidiOut::process, this);
          jack_on_shutdown(client, &JackMidiOut::server_gone, this);
        }) {}

  bool send(const unsigned char* bytes, std::size_t size) noexcept override {
    return send_at(bytes, size, Clock::time_point::min());
  }

  bool send_at(const unsigned char* bytes, std::size_t size,
               Clock::time_point moment) noexcept override {
    if (gone_.load(std::memory_order_acquire)) {
      failure_ = Failure::ServerGone;
      return false;
    }
    if (size == 0) return true;
    TimedMessage message;
    message.at_once = moment == Clock::time_point::min();
    message.moment = (message.at_once ? Clock::now() : moment).time_since_epoch().count();
    message.size = static_cast<std::uint8_t>(std::min(size, message.bytes.size()));
    std::copy_n(bytes, message.size, message.bytes.begin());
    if (!ring_.push(message)) {
      failure_ = Failure::RingFull;
      return false;
    }
    handed_.fetch_add(1, std::memory_order_release);
    return true;
  }

  std::string failure() const override {
    switch (failure_) {
      case Failure::ServerGone:
        return "the JACK server has gone";
      case Failure::RingFull:
        return "too many MIDI messages waiting for JACK";
      case Failure::None:
        break;
    }
    return {};
  }

  Clock::duration lead() const noexcept override {
    const Clock::duration period(period_.load(std::memory_order_relaxed));
    return period + std::max<Clock::duration>(period / 2, kMinLeadMargin);
  }

  std::uint64_t late_count() const noexcept override {
    return late_.load(std::memory_order_relaxed);
  }

  // Waits (a second at most) until every message handed over has left, then closes.
  void close() override {
    const auto deadline = Clock::now() + kCloseWait;
    while (!gone_.load(std::memory_order_acquire) &&
           written_.load(std::memory_order_acquire) != handed_.load(std::memory_order_acquire) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(kClosePoll);
    }
    if (!client_.close_now()) throw std::runtime_error("closing the JACK client failed");
  }

 private:
  enum class Failure : std::uint8_t { None, ServerGone, RingFull };

  void store_period(jack_nframes_t frames, jack_nframes_t rate) {
    if (rate == 0) return;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / rate));
    period_.store(period.count(), std::memory_order_relaxed);
  }

  static int process(jack_nframes_t frames, void* self) noexcept {
    static_cast<JackMidiOut*>(self)->run_cycle(frames);
    return 0;
  }

  static void server_gone(void* self) {
    static_cast<JackMidiOut*>(self)->gone_.store(true, std::memory_order_release);
  }

  // Takes what the sender handed over; a message sent at once ends what waits before it.
  void take_handed_over() {
    TimedMessage message;
    while (held_count_ < held_.size() && ring_.pop(message)) {
      if (message.at_once) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < held_count_; ++i) {
          TimedMessage waiting = held_[i];
          if (waiting.moment > message.moment) {
            if (is_note_on(waiting)) {
              written_.fetch_add(1, std::memory_order_release);  // dropped: never leaves
              continue;
            }
            waiting.moment = message.moment;
          }
          held_[kept++] = waiting;
        }
        held_count_ = kept;
      }
      held_[held_count_++] = message;
    }
  }

  // Writes every held message due before the next cycle on its nearest frame, in time order
  // (messages on one frame in the order they were handed over); the rest stays held. A message
  // within half a frame before the cycle is on its first frame, not late.
  void run_cycle(jack_nframes_t frames) noexcept {
    void* buffer = jack_port_get_buffer(port_, frames);
    jack_midi_clear_buffer(buffer);
    take_handed_over();
    if (held_count_ == 0 || frames == 0) return;

    jack_nframes_t first_frame = 0;
    jack_time_t begin_us = 0, next_us = 0;
    float period_us = 0.0F;
    const bool timed =
        jack_get_cycle_times(client_.get(), &first_frame, &begin_us, &next_us, &period_us) == 0 &&
        next_us > begin_us;
    Clock::rep begin = 0, length = 1, half_frame = 0;
    if (timed) {
      const Clock::rep offset = steady_less_jack();
      begin = ticks_of_usecs(begin_us) + offset;
      length = ticks_of_usecs(next_us - begin_us);
      half_frame = length / (2 * static_cast<Clock::rep>(frames));
      period_.store(length, std::memory_order_relaxed);
    }

    std::size_t due_count = 0;
    for (std::size_t i = 0; i < held_count_; ++i) {
      const TimedMessage& message = held_[i];
      jack_nframes_t frame = 0;
      if (timed && message.moment >= begin + length - half_frame) continue;  // a later cycle's
      if (timed && message.moment >= begin - half_frame) {
        const Clock::rep from_begin = std::max<Clock::rep>(message.moment - begin, 0);
        frame = static_cast<jack_nframes_t>((from_begin * frames + length / 2) / length);
      } else if (!message.at_once && is_note_on(message)) {
        late_.fetch_add(1, std::memory_order_relaxed);
      }
      // Insertion keeps the order of messages on one frame.
      std::size_t at = due_count;
      while (at > 0 && due_[at - 1].frame > frame) {
        due_[at] = due_[at - 1];
        --at;
      }
      due_[at] = {static_cast<std::uint16_t>(i), std::min(frame, frames - 1)};
      ++due_count;
    }

    std::size_t sent = 0;
    for (; sent < due_count; ++sent) {
      const TimedMessage& message = held_[due_[sent].index];
      if (jack_midi_event_write(buffer, due_[sent].frame, message.bytes.data(), message.size) !=
          0) {
        break;  // the port's buffer is full: the rest goes next cycle
      }
      held_[due_[sent].index].size = 0;  // marks it written
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held_count_; ++i) {
      if (held_[i].size != 0) held_[kept++] = held_[i];
    }
    held_count_ = kept;
    written_.fetch_add(sent, std::memory_order_release);
  }

  struct Due {
    std::uint16_t index;
    jack_nframes_t frame;
  };

  jack_port_t* port_ = nullptr;
  std::atomic<Clock::rep> period_{0};
  std::atomic<std::uint64_t> late_{0};
  std::atomic<bool> gone_{false};
  std::atomic<std::uint64_t> handed_{0};   // sender thread
  std::atomic<std::uint64_t> written_{0};  // process thread: written or dropped
  Failure failure_ = Failure::None;        // sender thread; read once the port is handed back
  SpscRing<TimedMessage, kRingSize> ring_;
  // Process thread only:
  std::array<TimedMessage, kHeldSize> held_{};
  std::size_t held_count_ = 0;
  std::array<Due, kHeldSize> due_{};
  JackClient client_;  // last: its callbacks use everything above
};

class JackMidiIn final : public MidiInConnection {
 public:
  JackMidiIn(const std::string& source, MidiMessageSink sink)
      : sink_(std::move(sink)),
        client_(source, false, [this](jack_client_t* client, jack_port_t* port) {
          port_ = port;
          raw_client_ = client;
          jack_set_process_callback(client, &JackMidiIn::process, this);
        }) {}

  void close() override {
    if (!client_.close_now()) throw std::runtime_error("closing the JACK client failed");
  }

 private:
  static int process(jack_nframes_t frames, void* self) noexcept {
    static_cast<JackMidiIn*>(self)->run_cycle(frames);
    return 0;
  }

  void run_cycle(jack_nframes_t frames) noexcept {
    void* buffer = jack_port_get_buffer(port_, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    if (count == 0) return;
    const jack_nframes_t first = jack_last_frame_time(raw_client_);
    const Clock::rep offset = steady_less_jack();
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      if (event.size == 0 || event.size > 3) continue;
      const std::uint8_t status = event.buffer[0];
      if (status == 0xF0 || status == 0xF8 || status == 0xFE) continue;
      message_.assign(event.buffer, event.buffer + event.size);  // within its capacity
      const Clock::rep at =
          ticks_of_usecs(jack_frames_to_time(raw_client_, first + event.time)) + offset;
      try {
        sink_(message_, std::chrono::duration<double>(Clock::duration(at)).count());
      } catch (...) {
        // the sink must not throw; one that does loses this message only
      }
    }
  }

  MidiMessageSink sink_;
  std::vector<unsigned char> message_ = std::vector<unsigned char>(3);  // process thread
  jack_port_t* port_ = nullptr;
  jack_client_t* raw_client_ = nullptr;
  JackClient client_;  // last: its callbacks use everything above
};

}  // namespace

std::unique_ptr<MidiOutConnection> open_jack_midi_out(const std::string& target) {
  return std::make_unique<JackMidiOut>(target);
}

std::unique_ptr<MidiInConnection> open_jack_midi_in(const std::string& source,
                                                    MidiMessageSink sink) {
  return std::make_unique<JackMidiIn>(source, std::move(sink));
}

}  // namespace movra
