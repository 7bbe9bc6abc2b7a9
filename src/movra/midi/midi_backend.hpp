#pragma once
// The narrow seam between the MIDI handler and a MIDI system: open ports by name, send bytes,
// receive messages. RtMidiBackend is the real one; tests put a twin in its place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace movra {

// One open output port. Owned by the handler; destroying it releases the port (may block, so
// never on the transport thread).
class MidiOutConnection {
 public:
  virtual ~MidiOutConnection() = default;
  // Any one thread at a time, allocation-free and never throwing: sends one message. False when
  // the port reports a failure, which failure() then describes.
  virtual bool send(const unsigned char* bytes, std::size_t size) noexcept = 0;
  // The same for a message due at `moment` (time_point::min(): at once). A port that places
  // messages on their moment itself takes them up to lead() ahead; any other sends at once.
  virtual bool send_at(const unsigned char* bytes, std::size_t size,
                       std::chrono::steady_clock::time_point /*moment*/) noexcept {
    return send(bytes, size);
  }
  // Any thread: how long before its moment a message is to be handed to send_at.
  virtual std::chrono::steady_clock::duration lead() const noexcept { return {}; }
  // Any thread: note-ons whose moment had passed when the port could place them, since it
  // opened.
  virtual std::uint64_t late_count() const noexcept { return 0; }
  // GUI thread, once no other thread sends on the port: what the last failed send reported.
  virtual std::string failure() const = 0;
  // GUI or scheduler thread: closes the port (waits until sent messages have left). Throws on
  // failure.
  virtual void close() = 0;
};

// Receives every message of one input port, on the MIDI system's thread, with the perf time
// (seconds) at which it came in. Must not throw.
using MidiMessageSink =
    std::function<void(const std::vector<unsigned char>& message, double at_perf)>;

// One open input port; the sink is called until close() returns or the object is destroyed.
class MidiInConnection {
 public:
  virtual ~MidiInConnection() = default;
  // GUI thread: closes the port. Throws on failure.
  virtual void close() = 0;
};

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  // GUI thread: opens the output port whose listed name is exactly port_name. Throws on failure.
  virtual std::unique_ptr<MidiOutConnection> open_out(const std::string& port_name) = 0;
  // GUI thread: opens the input port whose listed name is exactly port_name. Throws on failure.
  virtual std::unique_ptr<MidiInConnection> open_in(const std::string& port_name,
                                                    MidiMessageSink sink) = 0;
};

}  // namespace movra
