// midi_pair_count <client-name> [source-port ...]: a JACK MIDI receiver that checks that every
// note-on is followed by its own note-off. It connects each source port to its input, runs until
// SIGINT or SIGTERM and prints, per channel and note, every note-on of a note still sounding and
// every note-off of a note that does not sound (with the seconds since the start, and whether
// the server missed a cycle since that note's previous event: JACK drops the MIDI of a cycle
// whose clients did not finish), then the totals: note-ons, note-offs, pairs, re-strikes, stray
// note-offs, notes left sounding, cycles missed, and the faults with no missed cycle in between.
//
// The process callback only copies events into a ring; the main thread does the counting.

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

struct Event {
  std::uint64_t frame;  // the event's frame on the server's clock
  std::uint64_t xruns;  // cycles the server had missed by then
  std::uint8_t bytes[3];
};

std::atomic<bool> stopping{false};
std::atomic<std::uint64_t> xruns{0};
jack_port_t* input = nullptr;
jack_ringbuffer_t* ring = nullptr;
std::atomic<std::uint64_t> lost{0};

int process(jack_nframes_t frames, void* arg) {
  auto* client = static_cast<jack_client_t*>(arg);
  void* buffer = jack_port_get_buffer(input, frames);
  const jack_nframes_t start = jack_last_frame_time(client);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t in;
    if (jack_midi_event_get(&in, buffer, i) != 0 || in.size != 3) continue;
    Event event{start + in.time,
                xruns.load(std::memory_order_relaxed),
                {in.buffer[0], in.buffer[1], in.buffer[2]}};
    if (jack_ringbuffer_write_space(ring) < sizeof event) {
      lost.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&event), sizeof event);
  }
  return 0;
}

struct Counts {
  std::array<bool, 16 * 128> sounding{};
  std::array<std::uint64_t, 16 * 128> xruns_at_last{};  // per note, at its previous event
  std::uint64_t ons = 0, offs = 0, pairs = 0, restrikes = 0, strays = 0, unexplained = 0;
  std::uint64_t first_frame = 0;
  bool started = false;

  void take(const Event& e, double rate) {
    const int kind = e.bytes[0] & 0xF0;
    const bool on = kind == 0x90 && e.bytes[2] > 0;
    const bool off = kind == 0x80 || (kind == 0x90 && e.bytes[2] == 0);
    if (!on && !off) return;
    if (!started) {
      started = true;
      first_frame = e.frame;
    }
    const double at = static_cast<double>(e.frame - first_frame) / rate;
    const int channel = e.bytes[0] & 0x0F;
    const int note = e.bytes[1];
    const auto index = static_cast<std::size_t>(channel * 128 + note);
    bool& sounds = sounding[index];
    const bool missed = e.xruns != xruns_at_last[index];
    xruns_at_last[index] = e.xruns;
    const auto fault = [&](const char* what) {
      if (!missed) ++unexplained;
      std::printf("%9.4f s  %s ch %2d note %3d (%s)\n", at, what, channel + 1, note,
                  missed ? "a cycle was missed since its previous event" : "no cycle missed");
    };
    if (on) {
      ++ons;
      if (sounds) {
        ++restrikes;
        fault("note-on of a sounding note, ");
      }
      sounds = true;
    } else {
      ++offs;
      if (sounds) {
        ++pairs;
      } else {
        ++strays;
        fault("note-off of a silent note,  ");
      }
      sounds = false;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: midi_pair_count <client-name> [source-port ...]\n");
    return 2;
  }
  jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
  if (client == nullptr) {
    std::fprintf(stderr, "midi_pair_count: no JACK server\n");
    return 1;
  }
  ring = jack_ringbuffer_create(1 << 20);
  input = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (input == nullptr || ring == nullptr) {
    std::fprintf(stderr, "midi_pair_count: cannot make the input port\n");
    return 1;
  }
  jack_set_process_callback(client, process, client);
  jack_set_xrun_callback(
      client,
      [](void*) {
        xruns.fetch_add(1, std::memory_order_relaxed);
        return 0;
      },
      nullptr);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "midi_pair_count: cannot activate\n");
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    if (jack_connect(client, argv[i], jack_port_name(input)) != 0) {
      std::fprintf(stderr, "midi_pair_count: cannot connect %s\n", argv[i]);
    }
  }
  std::signal(SIGINT, [](int) { stopping = true; });
  std::signal(SIGTERM, [](int) { stopping = true; });
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const double rate = jack_get_sample_rate(client);
  Counts counts;
  const auto drain = [&] {
    Event event;
    while (jack_ringbuffer_read_space(ring) >= sizeof event) {
      jack_ringbuffer_read(ring, reinterpret_cast<char*>(&event), sizeof event);
      counts.take(event, rate);
    }
  };
  while (!stopping) {
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  jack_deactivate(client);
  drain();
  jack_client_close(client);

  std::size_t left = 0;
  for (bool sounds : counts.sounding) left += sounds ? 1 : 0;
  std::printf(
      "note-ons %llu, note-offs %llu, pairs %llu, re-strikes %llu, stray note-offs %llu, "
      "left sounding %zu, events lost %llu, cycles missed %llu, faults with no cycle missed "
      "%llu\n",
      static_cast<unsigned long long>(counts.ons), static_cast<unsigned long long>(counts.offs),
      static_cast<unsigned long long>(counts.pairs),
      static_cast<unsigned long long>(counts.restrikes),
      static_cast<unsigned long long>(counts.strays), left,
      static_cast<unsigned long long>(lost.load()), static_cast<unsigned long long>(xruns.load()),
      static_cast<unsigned long long>(counts.unexplained));
  return 0;
}
