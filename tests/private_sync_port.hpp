#pragma once
// Every test binary syncs on a port of its own (a free one at its start) with a time-to-live of
// 0, so parallel test runs and a user's running instances never hear each other and no
// datagram leaves this computer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class PrivateSyncPort {
 public:
  PrivateSyncPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    ::setenv("MOVRA_SYNC_PORT", std::to_string(port_).c_str(), 1);
    ::setenv("MOVRA_SYNC_TTL", "0", 1);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
};
