/*
 * Lists and opens the system's MIDI ports through RtMidi, and hands the opening to the JACK code
 * when choose_midi_api picks JACK. Listing and opening each make an RtMidi object of their own,
 * attach an ErrorTrap and run the calls that follow through it, so that a reported error fails the
 * call it belongs to. A port is looked up by name at the moment of opening, since an index means
 * something only in the current listing.
 */
#include "movra/midi/rtmidi_backend.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "movra/midi/jack_midi_ports.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/logger.hpp"

namespace movra {
namespace {

constexpr const char* kComponent = "MidiHandler";
// Longer than any JACK process cycle that may still run when an output port is closed.
constexpr std::chrono::milliseconds kJackCycleGrace{50};

// Takes RtMidi's error reports for one RtMidi object. A report made while one of our calls runs
// becomes that call's failure; any other report (from RtMidi's own threads) is logged.
class ErrorTrap {
 public:
  // Debug warnings are dropped before the armed check, so they neither fail a call nor reach the
  // log. When several reports come during one call, the last one's text is kept.
  static void report(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    auto& trap = *static_cast<ErrorTrap*>(self);
    if (!trap.armed_.load(std::memory_order_acquire)) {
      log_warning(kComponent, "RtMidi: " + text);
      return;
    }
    std::lock_guard lock(trap.mutex_);
    trap.type_ = type;
    trap.text_ = text;
    trap.caught_.store(true, std::memory_order_release);
  }

  // Runs call, then throws what RtMidi reported during it. Allocation-free when nothing is.
  template <class Call>
  void run(Call&& call) {
    if (attempt(std::forward<Call>(call))) return;
    std::lock_guard lock(mutex_);
    throw RtMidiError(text_, type_);
  }

  // Runs call; false when RtMidi reported a failure during it (text() then says what). Throws
  // nothing, allocates nothing when nothing is reported.
  template <class Call>
  bool attempt(Call&& call) noexcept {
    // Cleared before arming, so an old failure cannot be taken for one of this call. text_ is left
    // as it was, so text() tells about this call only after a false result.
    caught_.store(false, std::memory_order_relaxed);
    armed_.store(true, std::memory_order_release);
    bool threw = false;
    try {
      call();
    } catch (...) {
      threw = true;
    }
    armed_.store(false, std::memory_order_release);
    if (threw && !caught_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      text_ = "RtMidi failed";  // RtMidi throws only for a report with no callback set
      caught_.store(true, std::memory_order_release);
    }
    return !caught_.load(std::memory_order_acquire);
  }

  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::atomic<bool> armed_{false};
  std::atomic<bool> caught_{false};
  mutable std::mutex mutex_;
  RtMidiError::Type type_ = RtMidiError::UNSPECIFIED;
  std::string text_;
};

// Each query runs under the trap, so one failing name throws and the caller does not get a
// shortened list whose indexes no longer match the ports.
std::vector<std::string> port_names(RtMidi& midi, ErrorTrap& trap) {
  unsigned int count = 0;
  trap.run([&] { count = midi.getPortCount(); });
  std::vector<std::string> names;
  names.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    trap.run([&] { names.push_back(midi.getPortName(i)); });
  }
  return names;
}

// When two ports share a name the lower index wins; no match throws, which makes the connection's
// constructor fail.
unsigned int find_port(RtMidi& midi, ErrorTrap& trap, const std::string& port_name,
                       std::string_view direction) {
  const std::vector<std::string> names = port_names(midi, trap);
  for (unsigned int i = 0; i < names.size(); ++i) {
    if (names[i] == port_name) return i;
  }
  throw std::runtime_error("no MIDI " + std::string(direction) + " port named " + port_name);
}

template <class Midi>
std::vector<std::string> list_names() {
  ErrorTrap trap;  // outlives midi, whose destructor may still report
  Midi midi(choose_midi_api(), midi_client_name());
  midi.setErrorCallback(&ErrorTrap::report, &trap);
  return port_names(midi, trap);
}

class RtMidiOutConnection final : public MidiOutConnection {
 public:
  explicit RtMidiOutConnection(const std::string& port_name)
      : out_(choose_midi_api(), midi_client_name()) {
    out_.setErrorCallback(&ErrorTrap::report, &trap_);
    const unsigned int index = find_port(out_, trap_, port_name, "output");
    trap_.run([&] { out_.openPort(index, own_midi_port_name(true)); });
  }

  bool send(const unsigned char* bytes, std::size_t size) noexcept override {
    return trap_.attempt([&] { out_.sendMessage(bytes, size); });
  }

  std::string failure() const override { return trap_.text(); }

  ~RtMidiOutConnection() override {
    try {
      // Runs even after close(), since closing a closed port does nothing; the exception is caught
      // because none may leave a destructor.
      trap_.run([&] { close_before_destroying(out_); });
    } catch (const std::exception& e) {
      log_warning(kComponent, "Closing a MIDI output failed", &e);
    }
  }

  void close() override {
    trap_.run([&] { out_.closePort(); });
  }

 private:
  // Declared before out_ and so destroyed after it: out_ holds a pointer to the trap until it is
  // gone.
  ErrorTrap trap_;
  RtMidiOut out_;
};

class RtMidiInConnection final : public MidiInConnection {
 public:
  RtMidiInConnection(const std::string& port_name, MidiMessageSink sink)
      : sink_(std::move(sink)), in_(choose_midi_api(), midi_client_name()) {
    in_.setErrorCallback(&ErrorTrap::report, &trap_);
    // Set before the port opens, so that no message arrives without a receiver. RtMidi keeps this
    // as a raw pointer, so the object must stay where it is.
    in_.setCallback(&RtMidiInConnection::deliver, this);
    const unsigned int index = find_port(in_, trap_, port_name, "input");
    trap_.run([&] { in_.openPort(index, own_midi_port_name(false)); });
  }

  void close() override {
    trap_.run([&] { in_.closePort(); });
  }

 private:
  static void deliver(double /*delta_seconds*/, std::vector<unsigned char>* message, void* self) {
    // Stamped with the clock at delivery; RtMidi's own delta is not used.
    static_cast<RtMidiInConnection*>(self)->sink_(*message, perf_now());
  }

  MidiMessageSink sink_;  // declared first: in_ stops calling it before it goes
  ErrorTrap trap_;
  RtMidiIn in_;
};

}  // namespace

std::string own_midi_port_name(bool output) {
  return std::string(output ? "Movra Out " : "Movra In ") + std::to_string(::getpid());
}

void close_before_destroying(RtMidiOut& out) {
  out.closePort();  // nothing when the port is closed already
  // Waits under JACK even when the port was closed earlier, so a caller there is held up for 50
  // ms.
  if (out.getCurrentApi() == RtMidi::UNIX_JACK) std::this_thread::sleep_for(kJackCycleGrace);
}

std::string without_alsa_address(const std::string& port_name) {
  // Needs a space, digits, a colon and digits at the very end: "Synth MIDI 1 24:0" becomes "Synth
  // MIDI 1", whose last number stays because no colon follows it. Static, so the pattern is
  // compiled once.
  static const std::regex address(R"( \d+:\d+$)");
  return std::regex_replace(port_name, address, "");
}

// With process id 4321, "Movra:Movra Out 4321 128:0" loses its address, then the client up to the
// first colon, and "Movra Out 4321" matches. The client is not compared, so MOVRA_MIDI_CLIENT
// makes no difference here.
bool is_own_midi_port(const std::string& port_name) {
  const std::string name = without_alsa_address(port_name);
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  const std::string port = name.substr(colon + 1);
  return port == own_midi_port_name(true) || port == own_midi_port_name(false);
}

std::string midi_client_name() {
  const char* name = std::getenv("MOVRA_MIDI_CLIENT");
  return name != nullptr && *name != '\0' ? std::string(name) : std::string("Movra");
}

RtMidi::Api choose_midi_api() {
  if (const char* forced = std::getenv("MOVRA_MIDI_API")) {
    const std::string_view value(forced);
    if (value == "alsa") return RtMidi::LINUX_ALSA;
    if (value == "jack") return RtMidi::UNIX_JACK;
  }
  // The error_code form does not throw: a check that fails counts as no device and gives JACK.
  std::error_code error;
  return std::filesystem::exists("/dev/snd/seq", error) ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

void log_midi_system() {
  const char* forced = std::getenv("MOVRA_MIDI_API");
  // Must accept the same words as choose_midi_api, or the log would call a forced choice ignored.
  const bool readable = forced != nullptr &&
                        (std::string_view(forced) == "alsa" || std::string_view(forced) == "jack");
  if (forced != nullptr && !readable) {
    log_warning(kComponent,
                std::string("MOVRA_MIDI_API='") + forced + "' is neither alsa nor jack: ignored");
  }
  const std::string api = choose_midi_api() == RtMidi::LINUX_ALSA ? "alsa" : "jack";
  log_info(kComponent, "MIDI system " + api,
           {{"forced", readable ? "yes" : "no"}, {"client", midi_client_name()}});
}

std::vector<std::string> list_midi_output_names() {
  return list_names<RtMidiOut>();
}

std::vector<std::string> list_midi_input_names() {
  return list_names<RtMidiIn>();
}

std::unique_ptr<MidiOutConnection> RtMidiBackend::open_out(const std::string& port_name) {
  if (choose_midi_api() == RtMidi::UNIX_JACK) return open_jack_midi_out(port_name);
  return std::make_unique<RtMidiOutConnection>(port_name);
}

std::unique_ptr<MidiInConnection> RtMidiBackend::open_in(const std::string& port_name,
                                                         MidiMessageSink sink) {
  if (choose_midi_api() == RtMidi::UNIX_JACK) return open_jack_midi_in(port_name, std::move(sink));
  return std::make_unique<RtMidiInConnection>(port_name, std::move(sink));
}

}  // namespace movra
