#include "private_jack.hpp"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace movra::bench {

bool PrivateJack::start(const std::filesystem::path& dir, int period_frames, bool realtime,
                        NoteOnSink on_note_on) {
  const std::string name = "movra-bench-" + std::to_string(::getpid());
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  ::setenv("MOVRA_MIDI_API", "jack", 1);
  if (!server_.spawn(
          {"jackd", realtime ? "--realtime" : "--no-realtime", "-P", "80", "-n", name, "-d",
           "dummy", "-r", std::to_string(kRate), "-p", std::to_string(period_frames)},
          (dir / "jackd.out").string()) ||
      !run_command({"jack_wait", "-s", name, "-w", "-t", "5"}, (dir / "jackwait.out").string())) {
    return false;
  }
  on_note_on_ = std::move(on_note_on);
  try {
    in_ = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "movra-bench-rx");
    in_->setCallback(
        [](double, std::vector<unsigned char>* message, void* self) {
          if (message->size() == 3 && (message->at(0) & 0xF0) == 0x90 && message->at(2) > 0) {
            static_cast<PrivateJack*>(self)->on_note_on_(*message);
          }
        },
        this);
    in_->openVirtualPort("in");
  } catch (const RtMidiError&) {
    return false;
  }
  return true;
}

void PrivateJack::stop() {
  in_.reset();
  server_.stop();
}

}  // namespace movra::bench
