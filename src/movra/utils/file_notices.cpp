/*
 * Keeps a capped, process-wide list of distinct file notices and hands each newly added one to a
 * single listener. Recording and replay share one mutex, so a new listener gets a notice by replay
 * or by live call, not both.
 */
#include "movra/utils/file_notices.hpp"

#include <algorithm>
#include <mutex>

namespace movra {
namespace {

// A flood of distinct notices (a folder of hostile samples) keeps its first ones.
constexpr std::size_t kMaxNotices = 32;

struct Notices {
  std::mutex mutex;
  std::vector<FileNotice> list;
  std::function<void(const FileNotice&)> listener;
};

Notices& notices() {
  static Notices all;
  return all;
}

}  // namespace

void report_file_notice(const FileNotice& notice) {
  std::function<void(const FileNotice&)> listener;
  {
    Notices& all = notices();
    const std::lock_guard lock(all.mutex);
    if (all.list.size() >= kMaxNotices || std::ranges::find(all.list, notice) != all.list.end()) {
      return;
    }
    all.list.push_back(notice);
    // Copied under the lock but called after its release: std::mutex is not recursive, so a
    // listener that called file_notices() would otherwise block itself.
    listener = all.listener;
  }
  if (listener) listener(notice);
}

std::vector<FileNotice> file_notices() {
  Notices& all = notices();
  const std::lock_guard lock(all.mutex);
  return all.list;
}

void set_file_notice_listener(std::function<void(const FileNotice&)> listener) {
  std::vector<FileNotice> earlier;
  {
    Notices& all = notices();
    const std::lock_guard lock(all.mutex);
    all.listener = listener;
    earlier = all.list;
  }
  if (!listener) return;
  for (const auto& notice : earlier) listener(notice);
}

}  // namespace movra
