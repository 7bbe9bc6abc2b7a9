#pragma once
// An exclusive flock(2) on an open descriptor, tried until it is had or a wait has run out.
// Logs nothing: the log itself uses it.

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace movra {

// 0 when the lock is held; else the errno that stopped the tries (EWOULDBLOCK: another
// process held it for all of `wait`). Tries again every `poll`.
inline int lock_within(int fd, std::chrono::milliseconds wait, std::chrono::milliseconds poll) {
  const auto start = std::chrono::steady_clock::now();
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() - start >= wait) return error;
    std::this_thread::sleep_for(poll);
  }
  return 0;
}

}  // namespace movra
