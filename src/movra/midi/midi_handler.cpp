#include "movra/midi/midi_handler.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "movra/midi/rtmidi_backend.hpp"
#include "movra/rt/clock.hpp"
#include "movra/utils/dispatcher.hpp"
#include "movra/utils/logger.hpp"

namespace movra {
namespace {

using namespace std::chrono_literals;
using Clock = TimedNoteSender::Clock;
using Note = TimedNoteSender::Note;
using Sweep = MidiOutPort::Sweep;

constexpr const char* kComponent = "MidiHandler";
constexpr const char* kHubComponent = "Metronome";  // the shutdown sweep is the hub's step
constexpr const char* kListingComponent = "MidiUiManager";

constexpr int kChannels = 16;
constexpr int kNotes = 128;

constexpr double kDefaultCpm = 120.0;
constexpr double kNoteShareOfCycle = 0.1;
constexpr double kMinNoteMs = 20.0;
constexpr double kMaxNoteMs = 150.0;
constexpr double kSafetyMarginMs = 10.0;
constexpr double kMinNoteOffDelayMs = 5.0;
// Notes handed over and not yet sent: at the densest pattern (853 ticks a second) handed over
// 150 ms ahead, about 130 wait at once.
constexpr std::size_t kNoteQueueCapacity = 1024;
// Port commands waiting for the sender, and reports waiting for the GUI thread.
constexpr std::size_t kCommandCapacity = 256;
constexpr std::size_t kReportCapacity = 2 * MidiHandler::kMaxOutPorts;

constexpr auto kPanicPause = 10ms;
// Longest wait for the sender to finish a port's sweeps: the shutdown sweep takes about 0.8 s.
constexpr auto kSweepTimeout = 5s;
constexpr auto kCommandRetry = 1ms;
constexpr auto kListingCacheLife = 2000ms;
constexpr auto kListingPause = 10ms;

std::uint8_t midi_data(int value, int max) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, max));
}

}  // namespace

MidiHandler::MidiHandler(MidiHandlerHost host)
    : MidiHandler(host, std::make_unique<RtMidiBackend>()) {}

MidiHandler::MidiHandler(MidiHandlerHost host, std::unique_ptr<MidiBackend> backend)
    : host_(host),
      backend_(std::move(backend)),
      commands_(kCommandCapacity),
      sender_reports_(kReportCapacity),
      sender_(std::make_unique<TimedNoteSender>(
          kNoteQueueCapacity, [this](std::span<const Note> notes, Clock::time_point now) {
            return _send_due(notes, now);
          })) {
  reports_.reserve(kReportCapacity);
}

MidiHandler::~MidiHandler() {
  sender_->stop();           // nothing is sent from here on
  active_midi_ins_.clear();  // input callbacks end before input_callback_ goes
}

void MidiHandler::set_input_callback(MidiInputCallback callback) {
  input_callbacks_.push_back(std::make_unique<const MidiInputCallback>(std::move(callback)));
  input_callback_.store(input_callbacks_.back().get(), std::memory_order_release);
}

// Ports are opened and closed outside midi_lock (opening or closing a port can take long);
// only the map changes are made under it. All opens and closes come from the GUI thread.

bool MidiHandler::open_midi_out_port(const std::string& port_name, std::string* failure) {
  take_sender_reports();
  {
    std::lock_guard lock(midi_lock);
    if (active_midi_outs_.contains(port_name)) return true;
  }
  try {
    {
      std::lock_guard lock(midi_lock);
      if (active_midi_outs_.size() >= kMaxOutPorts) {
        throw std::runtime_error("no more than " + std::to_string(kMaxOutPorts) +
                                 " MIDI outputs can be open at once");
      }
    }
    auto port = std::make_unique<MidiOutPort>(backend_->open_out(port_name));
    MidiOutPort* handed = port.get();
    {
      std::lock_guard lock(midi_lock);
      active_midi_outs_.emplace(port_name, std::move(port));
      selected_midi_out_ports.insert(port_name);
      _out_ports_changed_locked();
    }
    _command({PortCommand::Attach, Sweep::EndSounding, handed});
    sender_->poke();
    log_info(kComponent, "Opened MIDI out: " + port_name);
    return true;
  } catch (const std::exception& e) {
    log_error(kComponent, "Could not open MIDI out " + port_name, &e);
    if (failure) *failure = e.what();
    return false;
  }
}

bool MidiHandler::open_midi_in_port(const std::string& port_name, std::string* failure) {
  std::uint32_t port_id = 0;
  {
    std::lock_guard lock(midi_lock);
    if (active_midi_ins_.contains(port_name)) return true;
    port_id = static_cast<std::uint32_t>(input_port_names_.size());
    input_port_names_.push_back(port_name);
  }
  try {
    auto connection = backend_->open_in(port_name, _input_sink(port_name, port_id));
    std::lock_guard lock(midi_lock);
    active_midi_ins_.emplace(port_name, std::move(connection));
    selected_midi_in_ports.insert(port_name);
    return true;
  } catch (const std::exception& e) {
    if (failure) *failure = e.what();
    return false;
  }
}

std::string MidiHandler::input_port_name(std::uint32_t port_id) const {
  std::lock_guard lock(midi_lock);
  return port_id < input_port_names_.size() ? input_port_names_[port_id] : std::string();
}

MidiMessageSink MidiHandler::_input_sink(const std::string& port_name, std::uint32_t port_id) {
  return [this, port_name, port_id](const std::vector<unsigned char>& message, double at_perf) {
    try {
      const MidiInputCallback* callback = input_callback_.load(std::memory_order_acquire);
      if (callback == nullptr || !*callback) return;
      try {
        (*callback)(port_id, message, at_perf);
      } catch (const std::exception& e) {
        log_error(kComponent, "Error delivering MIDI message from " + port_name, &e);
      }
    } catch (const std::exception& e) {
      log_error(kComponent, "MIDI input callback error on " + port_name, &e);
    } catch (...) {
    }
  };
}

bool MidiHandler::close_midi_out_port(const std::string& port_name) {
  take_sender_reports();
  OutPortMap closing;
  {
    std::lock_guard lock(midi_lock);
    auto node = active_midi_outs_.extract(port_name);
    if (node.empty()) return false;
    selected_midi_out_ports.erase(port_name);
    _out_ports_changed_locked();
    closing.insert(std::move(node));
  }
  _close_out_ports(closing, false);
  return closing.empty();  // a port that could not be closed cleanly is left in it
}

// The silent close of every port in `closing`: the sender sends (after CC 123 on every channel
// when notes_off_first) note-offs for the port's sounding notes (forgotten instead when
// notes_off_first) and CC 123 and CC 120 on every channel, and hands the port back; then it
// is closed here. Ports whose close failed stay in `closing`, already released.
void MidiHandler::_close_out_ports(OutPortMap& closing, bool notes_off_first) {
  if (closing.empty()) return;
  std::vector<MidiOutPort*> ports;
  for (auto& [name, port] : closing) {
    ports.push_back(port.get());
    if (notes_off_first) {
      _command({PortCommand::QueueSweep, Sweep::AllNotesOff, port.get()});
      _command({PortCommand::QueueSweep, Sweep::ForgetSounding, port.get()});
    }
    _command({PortCommand::QueueSweep, Sweep::EndSounding, port.get()});
    _command({PortCommand::QueueSweep, Sweep::Panic, port.get()});
    _command({PortCommand::Detach, Sweep::EndSounding, port.get()});
  }
  sender_->poke();
  if (!_await(ports, Clock::now() + kSweepTimeout)) {
    // The sender may still use what it has not handed back: kept until the handler goes.
    for (auto it = closing.begin(); it != closing.end();) {
      const bool back = std::ranges::any_of(
          reports_, [&](const PortReport& report) { return report.port == it->second.get(); });
      if (back) {
        ++it;
        continue;
      }
      log_error(kComponent, "MIDI out " + it->first + " was not handed back in time");
      abandoned_.push_back(std::move(it->second));
      it = closing.erase(it);
    }
  }
  std::erase_if(reports_, [&](const PortReport& report) {
    return std::ranges::find(ports, report.port) != ports.end();
  });
  std::this_thread::sleep_for(kPanicPause);  // receivers act before the ports go
  for (auto it = closing.begin(); it != closing.end();) {
    const std::string& port_name = it->first;
    MidiOutPort& port = *it->second;
    if (notes_off_first && port.sweep_failed(Sweep::AllNotesOff)) {
      log_error(kComponent, "Error sending all notes off to " + port_name);
    }
    if (port.sweep_failed(Sweep::EndSounding)) {
      log_warning(kComponent, "Could not send note-offs to " + port_name);
    }
    if (port.sweep_failed(Sweep::Panic)) {
      log_warning(kComponent, "Could not send panic messages to " + port_name);
    }
    try {
      port.connection().close();
      log_info(kComponent, "Closed MIDI out: " + port_name,
               {{"stopped_notes", std::to_string(port.stopped_notes())},
                {"late_notes", std::to_string(port.late_count())}});
      it = closing.erase(it);
    } catch (const std::exception& e) {
      log_error(kComponent,
                (notes_off_first ? "Error closing MIDI out port " : "Error closing MIDI out ") +
                    port_name,
                &e);
      it->second.reset();  // released all the same
      ++it;
    }
  }
}

bool MidiHandler::close_midi_in_port(const std::string& port_name) {
  InPortMap::node_type node;
  {
    std::lock_guard lock(midi_lock);
    node = active_midi_ins_.extract(port_name);
    selected_midi_in_ports.erase(port_name);
  }
  try {
    _close_in_port(port_name, node.empty() ? nullptr : node.mapped().get());
    return true;
  } catch (const std::exception& e) {
    log_error(kComponent, "Error closing MIDI in " + port_name, &e);
    return false;
  }
}

void MidiHandler::_close_in_port(const std::string& port_name, MidiInConnection* connection) {
  if (connection) connection->close();
  log_info(kComponent, "Closed MIDI in: " + port_name);
}

void MidiHandler::send_midi_note(int note, int velocity, int channel,
                                 std::optional<double> duration_ms, std::optional<double> at_perf) {
  if (!any_out_open_.load(std::memory_order_acquire)) return;
  const double cpm =
      host_.bpm_value ? host_.bpm_value->load(std::memory_order_relaxed) : kDefaultCpm;
  Note handed;
  handed.due = at_perf && std::isfinite(*at_perf) ? perf_to_steady(*at_perf) : Clock::now();
  handed.off_delay = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(note_off_delay_ms(duration_ms, cpm)));
  handed.channel = midi_data(channel, kChannels - 1);
  handed.note = midi_data(note, kNotes - 1);
  handed.velocity = midi_data(velocity, kNotes - 1);
  sender_->hand_over(handed);
}

// ---------------------------------------------------------------- the sender thread

// At a moment: the port commands handed over, then on every port the note-offs due, what the
// pace allows of its sweeps and the note-ons due. Returns the next moment of any port.
Clock::time_point MidiHandler::_send_due(std::span<const Note> notes, Clock::time_point now) {
  _take_commands();
  Clock::time_point next = Clock::time_point::max();
  Clock::duration lead{};
  bool reported = false;
  for (std::size_t i = 0; i < live_count_;) {
    MidiOutPort& port = *live_[i];
    port.end_notes_due(now);
    port.run_sweeps(now);  // asked for before these notes' moments came
    for (const Note& note : notes) {
      // A port on its way to close takes no new notes: one struck after its last sweep would
      // sound on.
      if (sender_->current(note) && !port.detach_requested) {
        // A note handed over late sounds its full length from when it leaves.
        port.strike(note.channel, note.note, note.velocity, note.due,
                    std::max(note.due, now) + note.off_delay);
      }
    }
    lead = std::max(lead, port.lead());
    std::optional<PortReport::Kind> report;
    if (port.failed()) {
      report = PortReport::Failed;
    } else if (!port.sweeping() && port.detach_requested) {
      report = PortReport::Detached;
    } else if (!port.sweeping() && port.notify_requested) {
      port.notify_requested = false;
      _report(PortReport::Swept, &port);
      reported = true;
    }
    if (report) {
      live_[i] = live_[--live_count_];  // the sender no longer touches it
      _report(*report, &port);
      reported = true;
      continue;
    }
    next = std::min(next, port.next_moment());
    ++i;
  }
  sender_->set_lead(lead);
  const std::uint64_t overflow = sender_->overflow_count();
  if (overflow != overflow_seen_) {
    overflow_seen_ = overflow;
    reported = true;
  }
  if (reported) {
    reported_.notify();
    if (host_.dispatcher) host_.dispatcher->wake();
  }
  return next;
}

void MidiHandler::_take_commands() {
  PortCommand command;
  while (commands_.pop(command)) {
    if (command.kind == PortCommand::Attach) {
      if (live_count_ < live_.size()) live_[live_count_++] = command.port;  // room: see open
      continue;
    }
    for (std::size_t i = 0; i < live_count_; ++i) {
      MidiOutPort& port = *live_[i];
      if (command.port != nullptr && command.port != &port) continue;
      switch (command.kind) {
        case PortCommand::QueueSweep:
          port.queue_sweep(command.sweep);
          break;
        case PortCommand::Detach:
          port.detach_requested = true;
          break;
        case PortCommand::Notify:
          port.notify_requested = true;
          break;
        case PortCommand::Attach:
          break;
      }
    }
  }
}

void MidiHandler::_report(PortReport::Kind kind, MidiOutPort* port) noexcept {
  sender_reports_.push({kind, port});  // room for two reports of every port
}

// ---------------------------------------------------------------- the GUI thread's side

void MidiHandler::_command(PortCommand command) {
  // The sender empties the queue at every wake-up; a full queue is waited out.
  while (!commands_.push(command)) {
    sender_->poke();
    std::this_thread::sleep_for(kCommandRetry);
  }
}

void MidiHandler::_sweep_every_port(std::initializer_list<Sweep> sweeps) {
  if (!any_out_open_.load(std::memory_order_acquire)) return;
  for (const Sweep sweep : sweeps) _command({PortCommand::QueueSweep, sweep, nullptr});
  sender_->poke();
}

void MidiHandler::_collect_reports() {
  PortReport report;
  while (sender_reports_.pop(report)) reports_.push_back(report);
}

// Waits until the sender has handed back or reported every one of ports; false at the deadline.
bool MidiHandler::_await(const std::vector<MidiOutPort*>& ports, Clock::time_point deadline) {
  while (true) {
    const std::uint32_t seen = reported_.value();
    _collect_reports();
    const bool all = std::ranges::all_of(ports, [&](MidiOutPort* port) {
      return std::ranges::any_of(reports_,
                                 [&](const PortReport& report) { return report.port == port; });
    });
    if (all) return true;
    if (Clock::now() >= deadline) return false;
    reported_.wait(seen, deadline);
  }
}

void MidiHandler::take_sender_reports() {
  _collect_reports();
  std::vector<std::pair<std::string, std::unique_ptr<MidiOutPort>>> failed;
  {
    std::lock_guard lock(midi_lock);
    for (const PortReport& report : reports_) {
      if (report.kind != PortReport::Failed) continue;
      const auto it = std::ranges::find_if(
          active_midi_outs_, [&](const auto& entry) { return entry.second.get() == report.port; });
      if (it == active_midi_outs_.end()) continue;
      selected_midi_out_ports.erase(it->first);
      auto node = active_midi_outs_.extract(it);
      failed.emplace_back(node.key(), std::move(node.mapped()));
    }
    _out_ports_changed_locked();
  }
  reports_.clear();
  for (auto& [name, port] : failed) {
    log_warning(kComponent, "MIDI port " + name + " error, removing", nullptr,
                {{"error", port->connection().failure()}});
    port.reset();  // released here, on the GUI thread
  }
  const std::uint64_t refused = sender_->overflow_count();
  if (refused != overflow_reported_) {
    log_warning(kComponent, "MIDI send queue full, notes dropped", nullptr,
                {{"dropped", std::to_string(refused - overflow_reported_)}});
    overflow_reported_ = refused;
  }
}

void MidiHandler::_out_ports_changed_locked() {
  any_out_open_.store(!active_midi_outs_.empty(), std::memory_order_release);
}

void MidiHandler::cancel_all_note_timers() {
  sender_->drop_pending();
  _sweep_every_port({Sweep::EndSounding});
}

void MidiHandler::drop_pending_notes() {
  sender_->drop_pending();
}

std::uint64_t MidiHandler::overflowed_note_count() const {
  return sender_->overflow_count();
}

std::uint64_t MidiHandler::late_note_count() const {
  std::lock_guard lock(midi_lock);
  std::uint64_t late = 0;
  for (const auto& [name, port] : active_midi_outs_) late += port->late_count();
  return late;
}

void MidiHandler::all_notes_off_all_ports() {
  _sweep_every_port({Sweep::AllNotesOff});
}

void MidiHandler::silence_all_ports_for_shutdown() {
  sender_->drop_pending();
  take_sender_reports();
  std::vector<std::string> names;
  std::vector<MidiOutPort*> ports;
  {
    std::lock_guard lock(midi_lock);
    for (auto& [name, port] : active_midi_outs_) {
      names.push_back(name);
      ports.push_back(port.get());
    }
  }
  if (ports.empty()) return;
  for (const std::string& name : names) {
    log_debug(kHubComponent, "Sender note-off til " + name + "...");
  }
  _sweep_every_port({Sweep::EndSounding, Sweep::Blanket});
  _command({PortCommand::Notify, Sweep::EndSounding, nullptr});
  sender_->poke();
  const auto began = Clock::now();
  const bool done = _await(ports, began + kSweepTimeout);
  const auto took_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  // A port that failed meanwhile is reported here and released by take_sender_reports.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const bool swept = std::ranges::any_of(reports_, [&](const PortReport& report) {
      return report.port == ports[i] && report.kind == PortReport::Swept;
    });
    if (swept && !ports[i]->sweep_failed(Sweep::Blanket)) {
      log_debug(kHubComponent, "Note-off sendt til " + names[i], {{"ms", std::to_string(took_ms)}});
    } else {
      log_error(kHubComponent, "Feil ved sending av note-off til " + names[i]);
    }
  }
  if (!done) log_error(kComponent, "The shutdown sweep did not finish in time");
  take_sender_reports();
}

void MidiHandler::disable_all_midi_out() {
  try {
    sender_->drop_pending();
    take_sender_reports();
    OutPortMap closing;
    {
      std::lock_guard lock(midi_lock);
      closing.swap(active_midi_outs_);
      selected_midi_out_ports.clear();
      _out_ports_changed_locked();
    }
    _close_out_ports(closing, true);
    if (host_.chosen_out_ports) host_.chosen_out_ports->clear();
  } catch (const std::exception& e) {
    log_error(kComponent, "Error disabling MIDI out ports", &e);
  }
}

void MidiHandler::disable_all_midi_in() {
  try {
    InPortMap closing;
    {
      std::lock_guard lock(midi_lock);
      closing.swap(active_midi_ins_);
      selected_midi_in_ports.clear();
    }
    while (!closing.empty()) {
      auto node = closing.extract(closing.begin());
      try {
        _close_in_port(node.key(), node.mapped().get());
      } catch (const std::exception& e) {
        log_error(kComponent, "Error closing MIDI in port " + node.key(), &e);
      }
    }
    if (host_.chosen_in_ports) host_.chosen_in_ports->clear();
  } catch (const std::exception& e) {
    log_error(kComponent, "Error disabling MIDI in ports", &e);
  }
}

void MidiHandler::cleanup() {
  try {
    log_info(kComponent, "MIDI handler cleanup starting...");
    disable_all_midi_out();
    disable_all_midi_in();
    log_info(kComponent, "MIDI handler cleanup complete");
  } catch (const std::exception& e) {
    log_error(kComponent, "Error in MIDI handler cleanup", &e);
  }
}

std::set<std::string> MidiHandler::open_out_port_names() const {
  std::lock_guard lock(midi_lock);
  std::set<std::string> names;
  for (const auto& [name, port] : active_midi_outs_) names.insert(name);
  return names;
}

std::set<std::string> MidiHandler::open_in_port_names() const {
  std::lock_guard lock(midi_lock);
  std::set<std::string> names;
  for (const auto& [name, port] : active_midi_ins_) names.insert(name);
  return names;
}

double MidiHandler::note_off_delay_ms(std::optional<double> duration_ms, double cpm) {
  double duration = 0.0;
  if (duration_ms) {
    duration = *duration_ms;
  } else {
    const double cycle_ms = 60.0 / (cpm > 0.0 ? cpm : kDefaultCpm) * 1000.0;
    duration = std::clamp(cycle_ms * kNoteShareOfCycle, kMinNoteMs, kMaxNoteMs);
  }
  return std::max(kMinNoteOffDelayMs, duration - kSafetyMarginMs);
}

// ---------------------------------------------------------------- port listing

namespace {

// The process-wide listing cache; everything in it is guarded by enumeration_lock.
struct PortListingCache {
  std::mutex enumeration_lock;
  MidiPortLists lists;
  std::optional<Clock::time_point> taken;
  std::atomic<std::uint64_t> enumerations{0};
};

PortListingCache& port_listing_cache() {
  static PortListingCache cache;
  return cache;
}

}  // namespace

MidiPortLists safe_get_midi_ports(bool force_refresh) {
  PortListingCache& cache = port_listing_cache();
  std::lock_guard lock(cache.enumeration_lock);
  try {
    const Clock::time_point now = Clock::now();
    if (!force_refresh && cache.taken && now - *cache.taken < kListingCacheLife) {
      return cache.lists;
    }
    cache.enumerations.fetch_add(1, std::memory_order_relaxed);
    MidiPortLists fresh;
    try {
      fresh.outputs = list_midi_output_names();
    } catch (const std::exception& e) {
      log_error(kListingComponent, std::string("Kunne ikke hente MIDI ut-porter: ") + e.what());
      fresh.complete = false;
    }
    std::this_thread::sleep_for(kListingPause);
    try {
      fresh.inputs = list_midi_input_names();
    } catch (const std::exception& e) {
      log_error(kListingComponent, std::string("Kunne ikke hente MIDI inn-porter: ") + e.what());
      fresh.complete = false;
    }
    cache.lists = fresh;
    cache.taken = Clock::now();
    return fresh;
  } catch (const std::exception& e) {
    log_error(kListingComponent, std::string("MIDI port enumeration failed: ") + e.what());
    return cache.lists;
  }
}

std::uint64_t midi_port_enumeration_count() {
  return port_listing_cache().enumerations.load(std::memory_order_relaxed);
}

}  // namespace movra
