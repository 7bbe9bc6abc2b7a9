#pragma once
// The narrow seam between the MIDI handler and a MIDI system: open ports by name, send bytes,
// receive messages. RtMidiBackend is the real one; tests put a twin in its place.

#include <cstddef>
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
  // GUI thread, once no other thread sends on the port: what the last failed send reported.
  virtual std::string failure() const = 0;
  // GUI or scheduler thread: closes the port (waits until sent messages have left). Throws on
  // failure.
  virtual void close() = 0;
};

// Receives every message of one input port, on the MIDI system's thread. Must not throw.
using MidiMessageSink = std::function<void(const std::vector<unsigned char>& message)>;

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
