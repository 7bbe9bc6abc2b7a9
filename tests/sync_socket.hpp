#pragma once
// A peer on the test's private sync port: sends raw datagrams to the group through the loopback
// interface (time-to-live 0, so nothing leaves this computer), optionally from another local
// address, and receives what instances send there.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "movra/sync/sync_manager.hpp"

namespace movra::testing {

class SyncSocket {
 public:
  SyncSocket() : config_(SyncConfig::from_environment()) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    const sockaddr_in group = group_address(config_);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&group), sizeof group);
    ip_mreq membership{};
    membership.imr_multiaddr = group.sin_addr;
    ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    const int zero = 0;
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
    const unsigned char ttl = 0;
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                 sizeof membership.imr_interface);
  }
  ~SyncSocket() { ::close(fd_); }
  SyncSocket(const SyncSocket&) = delete;
  SyncSocket& operator=(const SyncSocket&) = delete;

  // Sends bytes to the group on loopback, from source_address (a local address) when given.
  static bool send(std::string_view bytes, const char* source_address = nullptr) {
    const SyncConfig config = SyncConfig::from_environment();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (source_address != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, source_address, &source.sin_addr);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        ::close(fd);
        return false;
      }
    }
    const unsigned char ttl = 0;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    in_addr loopback{};
    ::inet_pton(AF_INET, "127.0.0.1", &loopback);
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    const sockaddr_in group = group_address(config);
    const bool sent =
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                 sizeof group) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return sent;
  }

  // Sends bytes to the group from this socket (a flood need not open a socket for each).
  bool send_raw(std::string_view bytes) {
    const sockaddr_in group = group_address(config_);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                    sizeof group) == static_cast<ssize_t>(bytes.size());
  }

  // The next datagram, or nullopt when none came within timeout.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[8192];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  // The next datagram whose text holds `part`, skipping others.
  std::optional<std::string> receive_containing(
      std::string_view part, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto datagram = receive(left);
      if (!datagram || datagram->find(part) != std::string::npos) return datagram;
    }
  }

  // An IPv4 address of this computer outside 127.0.0.0/8, when it has one.
  static std::optional<std::string> non_loopback_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
      const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
      found = text;
    }
    ::freeifaddrs(list);
    return found;
  }

 private:
  static sockaddr_in group_address(const SyncConfig& config) {
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<std::uint16_t>(config.port));
    ::inet_pton(AF_INET, config.group.c_str(), &group.sin_addr);
    return group;
  }

  SyncConfig config_;
  int fd_ = -1;
};

}  // namespace movra::testing
