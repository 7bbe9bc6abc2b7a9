/*
 * Sends and receives the datagrams that let instances on one computer start, stop and mute
 * together. Sending opens a fresh socket per datagram and needs no listener. Receiving runs on one
 * thread: a poll loop drains the socket, each datagram is checked and decoded, a hello is answered
 * directly, and starts, stops and mutes enter a mutex-guarded queue that a posted task applies to
 * the host. An atomic wait state settles whether an answer or the fall-back timer gets a start.
 * start_listener and stop_listener must share one thread, since the thread handle and wake
 * descriptor have no lock.
 */
#include "movra/sync/sync_manager.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "movra/engine/transport_engine.hpp"
#include "movra/utils/logger.hpp"
#include "util.hpp"

namespace movra {

namespace {

constexpr const char* kComponent = "SyncManager";
constexpr const char* kLoopback = "127.0.0.1";
// Hello answers: a burst of this many, then this many a second (a flood of hellos must not
// become a flood of answers).
constexpr double kAnswerBurst = 10.0;
constexpr double kAnswersPerSecond = 20.0;
// Accepted starts: every start silences the instance for a restart pause, so a flood of valid
// starts must not become a flood of restarts. Two instances answering one hello fit the burst.
constexpr double kStartBurst = 3.0;
constexpr double kStartsPerSecond = 1.0;
constexpr auto kLogInterval = std::chrono::seconds(1);

// A socket closed when it goes out of scope.
class Socket {
 public:
  // A failed socket() leaves fd_ at -1 instead of throwing, so callers test fd() first, while
  // errno still holds the cause.
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  // Gives the descriptor away: fd_ becomes -1, so the destructor closes nothing and the caller
  // must close it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Takes dotted addresses only and resolves no host names; inet_pton gives 1 only for a parsed
// address. The result is already in network byte order.
in_addr ipv4(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
    throw std::runtime_error("not an IPv4 address: " + text);
  }
  return address;
}

sockaddr_in group_address(const SyncConfig& config) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(config.port));
  address.sin_addr = ipv4(config.group);
  return address;
}

// The type of value sets the length handed to the kernel, so the caller's choice of int or
// unsigned char is part of the call.
template <class T>
void set_option(int fd, int level, int name, const T& value, const char* what) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) {
    throw std::system_error(errno, std::generic_category(), what);
  }
}

bool from_this_computer(const sockaddr_in& source) {
  return (ntohl(source.sin_addr.s_addr) >> 24) == 127;
}

// Unset and empty both give nullopt silently; other unusable text is logged first. For "80x" the
// parse stops at the x, so *end is not the terminator. A number too large for long is saturated by
// strtol and then fails the range check.
std::optional<int> env_whole(const char* name, int minimum, int maximum) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < minimum || value > maximum) {
    log_warning(kComponent, std::string(name) + " is not a whole number within range; ignored",
                nullptr, {{"value", text}});
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// The listening socket: bound to the group and port (so only the group's datagrams arrive),
// the group joined on the loopback interface alone, no datagrams of groups joined by other
// sockets of this process.
int open_listening_socket(const SyncConfig& config) {
  // Owns the descriptor until release(), so a throw from any step below closes it.
  Socket socket;
  if (socket.fd() < 0) throw std::system_error(errno, std::generic_category(), "socket");
  const int one = 1;
  // Must come before bind: it lets several instances on this computer hold the same group and
  // port.
  set_option(socket.fd(), SOL_SOCKET, SO_REUSEADDR, one, "SO_REUSEADDR");
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);  // where offered
  const sockaddr_in group = group_address(config);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&group), sizeof group) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind");
  }
  const unsigned char loop = 1;
  set_option(socket.fd(), IPPROTO_IP, IP_MULTICAST_LOOP, loop, "IP_MULTICAST_LOOP");
  const int zero = 0;
  set_option(socket.fd(), IPPROTO_IP, IP_MULTICAST_ALL, zero, "IP_MULTICAST_ALL");
  ip_mreq membership{};
  membership.imr_multiaddr = group.sin_addr;
  membership.imr_interface = ipv4(kLoopback);
  set_option(socket.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, membership, "joining on loopback");
  // receive_all reads until recvfrom fails, so the socket must not block; otherwise the listener
  // would hang there after the last datagram instead of returning to poll, where a stop can wake
  // it.
  const int flags = ::fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "O_NONBLOCK");
  }
  return socket.release();
}

}  // namespace

// A rejected variable acts like an unset one: with MOVRA_SYNC_PORT=70000 a warning is logged and
// the port stays MCAST_PORT.
SyncConfig SyncConfig::from_environment() {
  SyncConfig config;
  config.group = MCAST_GRP;
  config.port = env_whole("MOVRA_SYNC_PORT", 1, 65535).value_or(MCAST_PORT);
  config.ttl = env_whole("MOVRA_SYNC_TTL", 0, 1).value_or(1);
  return config;
}

// The third value of each bucket is its starting stock, so both begin full and the first burst
// passes at once.
SyncManager::SyncManager(SyncHost& host, Dispatcher& dispatcher, std::string instance_id,
                         SyncConfig config)
    : host_(host),
      dispatcher_(dispatcher),
      instance_id_(std::move(instance_id)),
      config_(std::move(config)),
      answers_{kAnswerBurst, kAnswersPerSecond, kAnswerBurst},
      starts_{kStartBurst, kStartsPerSecond, kStartBurst} {}

// The listener uses this object's members, and destroying a joinable std::thread ends the process,
// so the thread is joined first.
SyncManager::~SyncManager() {
  stop_listener();
}

// ---------------------------------------------------------------- sending

SendResult SyncManager::broadcast_hello(bool sync_all) {
  return send(sync::encode_hello(instance_id_, sync_all), "hello");
}

SendResult SyncManager::broadcast_start_on_one(double t_one_wall, double bpm,
                                               std::optional<double> cycle) {
  // No target is named, so any stopped instance may take this start; an answer to a single
  // instance's hello does name one.
  return send(sync::encode_start_on_one(t_one_wall, bpm, instance_id_, std::nullopt, cycle,
                                        host_.sync_heard_delay()),
              "start_on_one");
}

SendResult SyncManager::broadcast_stop_all() {
  return send(sync::encode_plain("stop_all", instance_id_), "stop_all");
}

SendResult SyncManager::broadcast_mute_all() {
  return send(sync::encode_plain("mute_all", instance_id_), "mute_all");
}

SendResult SyncManager::broadcast_unmute_all() {
  return send(sync::encode_plain("unmute_all", instance_id_), "unmute_all");
}

// The payload goes out as given, neither encoded nor checked.
SendResult SyncManager::_send_mcast(const std::string& payload) {
  return send(payload, "datagram");
}

// Works from the payload and constant members on a socket of its own, so concurrent calls share
// nothing that changes. Failures come back as a result, not an exception. Success means the kernel
// took the datagram, not that an instance received it.
SendResult SyncManager::send(const std::string& payload, const char* what) {
  try {
    Socket socket;
    if (socket.fd() < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const auto ttl = static_cast<unsigned char>(config_.ttl);
    set_option(socket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, ttl, "IP_MULTICAST_TTL");
    const unsigned char loop = 1;
    set_option(socket.fd(), IPPROTO_IP, IP_MULTICAST_LOOP, loop, "IP_MULTICAST_LOOP");
    // Without this the routing table would pick the interface, and listeners, which joined on
    // loopback only, would miss the datagram. It also gives the datagram the loopback source
    // address that from_this_computer asks for.
    const in_addr interface = ipv4(kLoopback);
    set_option(socket.fd(), IPPROTO_IP, IP_MULTICAST_IF, interface, "IP_MULTICAST_IF");
    const sockaddr_in group = group_address(config_);
    if (::sendto(socket.fd(), payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&group), sizeof group) < 0) {
      throw std::system_error(errno, std::generic_category(), "sendto");
    }
    return {};
  } catch (const std::exception& e) {
    log_error(kComponent, std::string("Could not send ") + what, &e);
    return {false, e.what()};
  }
}

// ---------------------------------------------------------------- receiving

void SyncManager::start_listener() {
  // A thread that ended by itself after a poll failure is still joinable, so stop_listener must
  // join it before a new listener can start.
  if (_listener_thread.joinable()) return;
  int socket_fd = -1;
  try {
    socket_fd = open_listening_socket(config_);
  } catch (const std::exception& e) {
    log_warning(kComponent, "Sync listener not started: this instance sends but is not reached", &e,
                {{"group", config_.group}, {"port", std::to_string(config_.port)}});
    return;
  }
  // Created before the thread, because listen copies the descriptor into its poll set once, at its
  // start.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    ::close(socket_fd);
    log_warning(kComponent, "Sync listener not started: no wake-up descriptor");
    return;
  }
  // Both flags are set before the thread exists; set afterwards, they could overwrite the false
  // that listen stores when it ends. Clearing stopping_ allows a start after an earlier stop.
  listening_.store(true, std::memory_order_release);
  stopping_.store(false, std::memory_order_release);
  // From here the thread owns socket_fd, and listen closes it on its way out.
  _listener_thread = std::thread([this, socket_fd] { listen(socket_fd); });
  log_debug(kComponent, "Sync listener started",
            {{"group", config_.group}, {"port", std::to_string(config_.port)}});
}

// The order matters: raise the flag, wake the poll, join, and only then close the wake descriptor,
// which the thread may be polling until it has ended.
void SyncManager::stop_listener() {
  if (!_listener_thread.joinable()) return;
  stopping_.store(true, std::memory_order_release);  // seen between two reads of a flood
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  _listener_thread.join();
  ::close(wake_fd_);
  wake_fd_ = -1;
}

void SyncManager::listen(int socket_fd) {
  pollfd fds[2] = {{socket_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stopping_.load(std::memory_order_acquire)) {
    // Waits without a timeout, so only a datagram, the wake descriptor or a signal ends the wait;
    // a signal just repeats it.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_error(kComponent, "Sync listener stopped: poll failed", nullptr,
                {{"error", std::strerror(errno)}});
      break;
    }
    // Checked before the socket, so a stop wins over datagrams that are ready at the same time.
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0) receive_all(socket_fd);
  }
  // Also reached after a poll failure, so listening() turns false even when nobody asked for a
  // stop.
  listening_.store(false, std::memory_order_release);
  ::close(socket_fd);
}

void SyncManager::receive_all(int socket_fd) {
  // One byte more than the limit makes excess length visible. With a limit of 4096, a 5000-byte
  // datagram fills 4097 bytes, MSG_TRUNC reports 5000, and the view of 4097 bytes is then refused
  // by decode as oversized.
  char buffer[sync::kMaxDatagramBytes + 1];
  while (!stopping_.load(std::memory_order_acquire)) {
    sockaddr_in source{};
    socklen_t source_len = sizeof source;
    const ssize_t n = ::recvfrom(socket_fd, buffer, sizeof buffer, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&source), &source_len);
    if (n < 0) return;  // drained (or a failed receive, which is skipped)
    // A datagram longer than the buffer (its whole length is reported) reads as oversized.
    handle_datagram(source,
                    std::string_view(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer)));
    // Counted after handling, so whoever sees the new count knows that the datagram's effect is
    // already queued or its drop recorded.
    received_.fetch_add(1, std::memory_order_acq_rel);
  }
}

// Checks the source before any parsing. Exceptions stop here, because one that left the thread
// function would end the process.
void SyncManager::handle_datagram(const sockaddr_in& source, std::string_view bytes) {
  try {
    if (!from_this_computer(source)) {
      report_drop(sync::DropReason::ForeignSource);
      return;
    }
    const sync::Decoded decoded = sync::decode(bytes);
    if (const auto* reason = std::get_if<sync::DropReason>(&decoded)) {
      report_drop(*reason);
      return;
    }
    handle(std::get<sync::Message>(decoded));
  } catch (const std::exception& e) {
    log_error(kComponent, "Error handling a sync datagram", &e);
  }
}

void SyncManager::handle(const sync::Message& message) {
  if (message.sender == instance_id_) return;  // our own, looped back
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, sync::Hello>) {
          answer_hello(body);
        } else if constexpr (std::is_same_v<T, sync::StartOnOne>) {
          accept_start(body);
        } else if constexpr (std::is_same_v<T, sync::StopAll>) {
          push_effect({Effect::Stop});
        } else if constexpr (std::is_same_v<T, sync::MuteAll>) {
          push_effect({Effect::Mute, 0.0, 0.0, 0.0, body.muted});
        } else {
          const auto now = Clock::now();
          // A fixed key, not the received kind, keeps outside input from growing the map without
          // bound.
          auto& last = last_logged_["ignored kind"];
          if (now - last >= kLogInterval) {
            last = now;
            log_debug(kComponent, "Sync datagram of an ignored kind",
                      {{"kind", body.kind.substr(0, 64)}});
          }
        }
      },
      message.body);
}

// Refills by elapsed time, capped at burst, then spends one token. At 20 a second, an empty bucket
// allows one more answer after 0.05 s; after 2 s idle the 40 earned are cut to a burst of 10. A
// refused call still keeps the fraction it earned.
bool SyncManager::TokenBucket::take(Clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - at).count();
  tokens = std::min(burst, tokens + std::max(0.0, elapsed) * per_second);
  at = now;
  if (tokens < 1.0) return false;
  tokens -= 1.0;
  return true;
}

void SyncManager::answer_hello(const sync::Hello& hello) {
  // Asked before the bucket, so an instance with no downbeat to offer spends no token.
  const auto downbeat = host_.sync_next_downbeat(kAnswerMargin);
  if (!downbeat) return;
  if (!answers_.take(Clock::now())) {
    log_limited(last_logged_, "Too many hellos; some are not answered", true);
    return;
  }
  log_debug(kComponent, "Answering a hello with the next downbeat",
            {{"from", hello.request_id.empty() ? std::string("sync-all") : hello.request_id}});
  std::optional<std::string_view> target;
  // The asker's id returns as the target, so other stopped instances ignore the answer. A sync-all
  // hello leaves it out, and any stopped instance may follow.
  if (!hello.sync_all && !hello.request_id.empty()) target = hello.request_id;
  send(sync::encode_start_on_one(downbeat->t_one_wall, downbeat->bpm, instance_id_, target,
                                 downbeat->cycle, host_.sync_heard_delay()),
       "start_on_one");
}

// A start with restart_running set skips the target and running checks but passes the same time
// window and rate limit. The tempo is clamped first because the cycle is derived from it, and the
// cycle in turn sets the width of the window.
void SyncManager::accept_start(const sync::StartOnOne& start) {
  if (!start.restart_running) {
    // Aimed at another instance, or this one runs (also while it waits for an answer): a
    // running instance keeps its phase and tempo.
    if (!start.target_id.empty() && start.target_id != instance_id_) return;
    if (host_.sync_running()) return;
  }
  // Checked before the start may claim a wait: a start not taken leaves the fall-back free.
  const double bpm = sync::clamp_bpm(start.bpm);
  const double cycle = sync::sender_cycle(start, bpm);
  // Our downbeat is heard with the sender's: the window is checked on the moved moment.
  const double t_wall = sync::own_start_time(start, host_.sync_heard_delay());
  if (!sync::accept_start_time(t_wall, cycle, TransportEngine::wall_now())) {
    report_drop(sync::DropReason::StaleTime);
    return;
  }
  if (!start_allowed()) {
    report_drop(sync::DropReason::TooManyStarts);
    return;
  }
  // The window compares wall time with wall time; the conversion comes last because the host
  // expects perf time.
  push_effect({Effect::Start, bpm, TransportEngine::wall_to_perf(t_wall), cycle});
}

// A start this instance waits for is claimed by the first accepted answer, unless the fall-back
// has claimed it; and starts come no faster than the instance can follow them.
bool SyncManager::start_allowed() {
  Wait wait = wait_.load(std::memory_order_acquire);
  // A start that comes after the fall-back is refused here before it costs a token.
  if (wait == Wait::FellBack) return false;
  if (!starts_.take(Clock::now())) return false;
  // A failed exchange reloads wait: a spurious failure tries again, while FellBack, set by the
  // timer in between, ends the loop and refuses the start. Idle and Answered pass unchanged.
  while (wait == Wait::Waiting && !wait_.compare_exchange_weak(wait, Wait::Answered)) {
  }
  return wait != Wait::FellBack;
}

void SyncManager::report_drop(sync::DropReason reason) {
  log_limited(last_logged_, std::string("Sync datagram dropped: ") + sync::drop_reason_name(reason),
              true);
}

void SyncManager::log_limited(std::map<std::string, Clock::time_point>& last,
                              const std::string& text, bool warning) {
  const auto now = Clock::now();
  // A new text is logged at once. A suppressed record leaves the stored time alone, so a steady
  // flood still yields a line each second. The map has no lock, so each thread passes its own.
  auto [it, fresh] = last.try_emplace(text, now);
  if (!fresh && now - it->second < kLogInterval) return;
  it->second = now;
  if (warning) {
    log_warning(kComponent, text);
  } else {
    log_info(kComponent, text);
  }
}

// ---------------------------------------------------------------- effects on the GUI thread

void SyncManager::push_effect(const Effect& effect) {
  std::lock_guard lock(effects_mutex_);
  // A later change of the same kind replaces a pending one; a stop also drops a pending start
  // (it would be undone at once) but keeps its tempo, a start keeps a pending stop before it.
  std::optional<double> replaced_tempo;
  // With a start at 30 pending, a stop leaves tempo 30, stop. A start at 40 then removes the tempo
  // and leaves stop, start 40. Another stop turns that into tempo 40, stop. A pending mute
  // survives all of these.
  std::erase_if(effects_, [&](const Effect& pending) {
    switch (effect.kind) {
      case Effect::Start:
      case Effect::Tempo:
        return pending.kind == Effect::Start || pending.kind == Effect::Tempo;
      case Effect::Stop:
        if (pending.kind == Effect::Start || pending.kind == Effect::Tempo) {
          replaced_tempo = pending.bpm;
        }
        return pending.kind != Effect::Mute;
      case Effect::Mute:
        return pending.kind == Effect::Mute;
    }
    return false;
  });
  if (replaced_tempo) effects_.push_back({Effect::Tempo, *replaced_tempo});
  effects_.push_back(effect);
  // One task drains everything queued, so no second is posted while one is due. The post happens
  // under the lock, so the dispatcher must not run the task inside post: drain_effects takes the
  // same mutex.
  if (drain_posted_) return;
  drain_posted_ = true;
  dispatcher_.post(0, [this] { drain_effects(); });
}

void SyncManager::drain_effects() {
  std::deque<Effect> effects;
  {
    std::lock_guard lock(effects_mutex_);
    // The swap and the flag reset share one lock, so an effect pushed later posts a new task. The
    // host is called without the lock and cannot hold up the listener.
    effects.swap(effects_);
    drain_posted_ = false;
  }
  for (const Effect& effect : effects) {
    // Caught per effect, so one that fails does not discard those behind it.
    try {
      apply(effect);
    } catch (const std::exception& e) {
      log_error(kComponent, "Error applying a sync message", &e);
    }
  }
}

void SyncManager::apply(const Effect& effect) {
  switch (effect.kind) {
    case Effect::Start:
    case Effect::Tempo: {
      if (effect.kind == Effect::Start) {
        host_.sync_start(effect.bpm, effect.t0_perf, effect.cycle);
      } else {
        host_.sync_tempo(effect.bpm);
      }
      // Only Answered returns to Idle; a wait begun since then, or a fall-back's claim, stays as
      // it is.
      Wait answered = Wait::Answered;
      wait_.compare_exchange_strong(answered, Wait::Idle);
      break;
    }
    case Effect::Stop:
      log_limited(last_applied_logged_, "Stopped by another instance", false);
      host_.sync_stop();
      break;
    case Effect::Mute:
      log_limited(last_applied_logged_,
                  effect.muted ? "Muted by another instance" : "Unmuted by another instance",
                  false);
      host_.sync_mute(effect.muted);
      break;
  }
}

// ---------------------------------------------------------------- waiting for an answer

void SyncManager::begin_waiting_for_answer() {
  wait_.store(Wait::Waiting, std::memory_order_release);
}

bool SyncManager::claim_fallback() {
  // Competes with start_allowed for the same Waiting value, so only one of them wins. The strong
  // exchange matters: a spurious failure would report an answer that never came.
  Wait waiting = Wait::Waiting;
  return wait_.compare_exchange_strong(waiting, Wait::FellBack);
}

void SyncManager::end_waiting() {
  // Needed after a fall-back too: while the state is FellBack, start_allowed refuses every start.
  wait_.store(Wait::Idle, std::memory_order_release);
}

}  // namespace movra
