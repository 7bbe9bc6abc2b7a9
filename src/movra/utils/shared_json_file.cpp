#include "movra/utils/shared_json_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "movra/utils/bounded_file.hpp"
#include "movra/utils/file_notices.hpp"
#include "movra/utils/lock_wait.hpp"
#include "movra/utils/logger.hpp"

namespace movra {
namespace {
namespace fs = std::filesystem;

std::system_error os_failure(const std::string& what, const fs::path& path) {
  return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path result = path;
  result += suffix;
  return result;
}

constexpr const char* kComponent = "SharedJsonFile";
// How long a lock that another process holds is waited for. After that the operation goes on
// without it and says so; later ones on the same file try once without waiting until the lock
// is had again, so a process that hangs with it costs one wait, not one per read.
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockPoll = std::chrono::milliseconds(20);
constexpr auto kNoWait = std::chrono::milliseconds(0);
// A temporary file of an interrupted save is this old before it counts as left over: a save in
// progress takes milliseconds.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(1);
constexpr std::string_view kTemporaryLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Lock files whose lock another process held past kLockWait and has not been had since.
class HeldLocks {
 public:
  bool contains(const std::string& path) {
    const std::lock_guard lock(mutex_);
    return paths_.contains(path);
  }
  // True when the path was not yet known as held.
  bool insert(const std::string& path) {
    const std::lock_guard lock(mutex_);
    return paths_.insert(path).second;
  }
  void erase(const std::string& path) {
    const std::lock_guard lock(mutex_);
    paths_.erase(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

HeldLocks& held_locks() {
  static HeldLocks locks;
  return locks;
}

// An exclusive lock on "<file>.lock" for as long as it lives, when it could be had within
// kLockWait. The system drops it when the process ends, so a crashed instance never leaves it
// held.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    const fs::path lock_path = with_suffix(file, ".lock");
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd_ < 0) throw os_failure("cannot create the lock file", lock_path);
    // Once the wait ran out for a lock file, later saves do not wait again until it is had.
    const bool wait = !held_locks().contains(lock_path);
    const int failed = lock_within(fd_, wait ? kLockWait : kNoWait, kLockPoll);
    if (failed == EWOULDBLOCK) {
      ::close(fd_);
      fd_ = -1;
      went_on_without(lock_path, file);
      return;
    }
    if (failed != 0) {
      errno = failed;
      const std::system_error failure = os_failure("cannot lock", lock_path);
      ::close(fd_);
      throw failure;
    }
    held_locks().erase(lock_path);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  static void went_on_without(const fs::path& lock_path, const fs::path& file) {
    if (!held_locks().insert(lock_path)) return;  // said when the wait ran out
    log_warning(kComponent, "Another process holds the lock of this file; going on without it",
                nullptr,
                {{"file", file.string()},
                 {"waited_ms", std::to_string(std::chrono::milliseconds(kLockWait).count())}});
    report_file_notice({FileNotice::Kind::lock_held, file.string(), {}});
  }

  int fd_ = -1;
};

// A name that mkostemp gives beside file: its name, a dot and six letters or digits.
bool is_temporary_of(const std::string& name, const std::string& file_name) {
  constexpr std::size_t kLetters = 6;
  if (name.size() != file_name.size() + 1 + kLetters || !name.starts_with(file_name + ".")) {
    return false;
  }
  return name.find_first_not_of(kTemporaryLetters, file_name.size() + 1) == std::string::npos;
}

// The object in text; throws BrokenJsonFile when it holds something else.
SharedJsonFile::Object parse_object(const std::string& text) {
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    throw BrokenJsonFile("the file is blank", true);
  }
  auto parsed = SharedJsonFile::Object::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw BrokenJsonFile("the file holds no valid JSON", false);
  if (!parsed.is_object()) throw BrokenJsonFile("the top level is not a JSON object", false);
  return parsed;
}

void write_all(int fd, const std::string& text, const fs::path& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw os_failure("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

SharedJsonFile::SharedJsonFile(fs::path path, std::optional<fs::path> fallback)
    : path_(std::move(path)), fallback_(std::move(fallback)) {}

SharedJsonFile::Object SharedJsonFile::read() const {
  std::optional<FileLock> lock;
  std::error_code ec;
  if (fs::is_directory(path_.parent_path(), ec)) {
    try {
      lock.emplace(path_);
    } catch (const std::system_error&) {
      // A folder we may not write: nobody can replace the file there, so read it unlocked.
    }
  }
  return read_locked();
}

void SharedJsonFile::update(const std::function<void(Object&)>& change,
                            const std::function<void(const BrokenJsonFile&)>& broken) const {
  fs::create_directories(path_.parent_path());
  const FileLock lock(path_);
  Object object = Object::object();
  try {
    object = read_locked();
  } catch (BrokenJsonFile& failure) {
    if (!failure.blank()) {
      move_aside(failure);
      if (broken) broken(failure);
    }
  }
  change(object);
  write_locked(object);
}

SharedJsonFile::Object SharedJsonFile::read_locked() const {
  try {
    if (const auto text = read_regular_file(path_, kMaxJsonFileBytes)) return parse_object(*text);
  } catch (const RefusedFile& refused) {
    // Kept as it is: a write would replace it, so it fails too.
    report_file_notice({FileNotice::Kind::refused, path_.string(), refused.reason()});
    throw;
  }
  if (!fallback_) return Object::object();
  try {
    if (const auto text = read_regular_file(*fallback_, kMaxJsonFileBytes)) {
      return parse_object(*text);
    }
  } catch (const BrokenJsonFile&) {
  } catch (const RefusedFile& refused) {
    log_warning(kComponent, "Older settings file refused; not read", &refused);
    report_file_notice({FileNotice::Kind::refused, fallback_->string(), refused.reason()});
  }
  return Object::object();
}

void SharedJsonFile::remove_stale_temporaries() const {
  const std::string name = path_.filename().string();
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(path_.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& entry = it->path();
    std::error_code entry_ec;
    if (!is_temporary_of(entry.filename().string(), name) ||
        !fs::is_regular_file(fs::symlink_status(entry, entry_ec))) {
      continue;
    }
    const auto written = fs::last_write_time(entry, entry_ec);
    if (entry_ec || now - written < kStaleTemporaryAge) continue;
    if (fs::remove(entry, entry_ec)) {
      log_info(kComponent, "Removed a temporary file left by an interrupted save",
               {{"file", entry.string()}});
    }
  }
}

void SharedJsonFile::move_aside(BrokenJsonFile& failure) const {
  const fs::path bad = with_suffix(path_, ".bad");
  if (::rename(path_.c_str(), bad.c_str()) != 0) throw os_failure("cannot move aside", path_);
  failure = BrokenJsonFile(failure.what(), false, bad);
}

void replace_file_text(const fs::path& path, const std::string& text) {
  replace_file(path, [&text](int fd, const fs::path& temp) { write_all(fd, text, temp); });
}

void replace_file(const fs::path& path,
                  const std::function<void(int fd, const fs::path& temp)>& write) {
  std::string temp = with_suffix(path, ".XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw os_failure("cannot create a temporary file beside", path);
  bool closed = false;
  try {
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    write(fd, temp);
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) throw os_failure("cannot flush", temp);
    closed = true;
    if (::close(fd) != 0) throw os_failure("cannot close", temp);
  } catch (...) {
    if (!closed) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::system_error failure = os_failure("cannot rename a temporary file over", path);
    ::unlink(temp.c_str());
    throw failure;
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void SharedJsonFile::write_locked(const Object& object) const {
  replace_file_text(path_, object.dump(2, ' ', false, Object::error_handler_t::replace));
}

}  // namespace movra
