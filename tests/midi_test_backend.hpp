#pragma once
// A twin of the MIDI system for fault injection: ports that record what is sent to them (with
// the time), fail on demand, and note on which thread they were released.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "movra/midi/midi_backend.hpp"
#include "movra/rt/clock.hpp"

namespace movra::testing {

struct TwinMessage {
  std::chrono::steady_clock::time_point at;
  std::vector<unsigned char> bytes;
};

// One port of the twin system; shared between the test and the handler's connection.
struct TwinPort {
  mutable std::mutex mutex;
  std::vector<TwinMessage> sent;
  bool fail_sends = false;
  bool fail_close = false;
  bool released = false;
  std::thread::id released_on;
  MidiMessageSink sink;  // set while an input connection is open

  std::vector<TwinMessage> messages() const {
    std::lock_guard lock(mutex);
    return sent;
  }
  void set_failing(bool sends, bool close) {
    std::lock_guard lock(mutex);
    fail_sends = sends;
    fail_close = close;
  }
  bool was_released(std::thread::id& on) const {
    std::lock_guard lock(mutex);
    on = released_on;
    return released;
  }
  // Hands one incoming message to the open input connection, as the MIDI system's thread would.
  void deliver(const std::vector<unsigned char>& message) const {
    MidiMessageSink copy;
    {
      std::lock_guard lock(mutex);
      copy = sink;
    }
    copy(message, perf_now());
  }
};

class TwinMidiBackend final : public MidiBackend {
 public:
  // The test keeps the ports; names not added here cannot be opened.
  std::shared_ptr<TwinPort> add_port(const std::string& name) {
    auto port = std::make_shared<TwinPort>();
    ports_[name] = port;
    return port;
  }

  std::unique_ptr<MidiOutConnection> open_out(const std::string& port_name) override {
    return std::make_unique<Out>(find(port_name));
  }
  std::unique_ptr<MidiInConnection> open_in(const std::string& port_name,
                                            MidiMessageSink sink) override {
    auto port = find(port_name);
    std::lock_guard lock(port->mutex);
    port->sink = std::move(sink);
    return std::make_unique<In>(port);
  }

 private:
  struct Connection {
    explicit Connection(std::shared_ptr<TwinPort> p) : port(std::move(p)) {}
    ~Connection() {
      std::lock_guard lock(port->mutex);
      port->released = true;
      port->released_on = std::this_thread::get_id();
      port->sink = nullptr;
    }
    void close() {
      std::lock_guard lock(port->mutex);
      if (port->fail_close) throw std::runtime_error("twin close failure");
    }
    std::shared_ptr<TwinPort> port;
  };
  struct Out final : MidiOutConnection, Connection {
    using Connection::Connection;
    bool send(const unsigned char* bytes, std::size_t size) noexcept override {
      std::lock_guard lock(port->mutex);
      if (port->fail_sends) return false;
      port->sent.push_back({std::chrono::steady_clock::now(), {bytes, bytes + size}});
      return true;
    }
    std::string failure() const override { return "twin send failure"; }
    void close() override { Connection::close(); }
  };
  struct In final : MidiInConnection, Connection {
    using Connection::Connection;
    void close() override { Connection::close(); }
  };

  std::shared_ptr<TwinPort> find(const std::string& name) const {
    const auto it = ports_.find(name);
    if (it == ports_.end()) throw std::runtime_error("no twin port named " + name);
    return it->second;
  }

  std::map<std::string, std::shared_ptr<TwinPort>> ports_;
};

}  // namespace movra::testing
