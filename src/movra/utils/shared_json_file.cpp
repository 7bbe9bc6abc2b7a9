#include "movra/utils/shared_json_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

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

// An exclusive lock on "<file>.lock" for as long as it lives. The system drops it when the
// process ends, so a crashed instance never leaves it held.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) {
    const fs::path lock_path = with_suffix(file, ".lock");
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw os_failure("cannot create the lock file", lock_path);
    int result = 0;
    do {
      result = ::flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const std::system_error failure = os_failure("cannot lock", lock_path);
      ::close(fd_);
      throw failure;
    }
  }
  ~FileLock() { ::close(fd_); }  // closing releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw os_failure("cannot open", path);
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw os_failure("cannot read", path);
  return text.str();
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
  std::error_code ec;
  if (fs::exists(path_, ec)) return parse_object(read_text(path_));
  if (fallback_ && fs::is_regular_file(*fallback_, ec)) {
    try {
      return parse_object(read_text(*fallback_));
    } catch (const BrokenJsonFile&) {
    }
  }
  return Object::object();
}

void SharedJsonFile::move_aside(BrokenJsonFile& failure) const {
  const fs::path bad = with_suffix(path_, ".bad");
  if (::rename(path_.c_str(), bad.c_str()) != 0) throw os_failure("cannot move aside", path_);
  failure = BrokenJsonFile(failure.what(), false, bad);
}

void SharedJsonFile::write_locked(const Object& object) const {
  const std::string text = object.dump(2, ' ', false, Object::error_handler_t::replace);
  std::string temp = with_suffix(path_, ".XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw os_failure("cannot create a temporary file beside", path_);
  bool closed = false;
  try {
    struct stat old {};
    const mode_t mode = ::stat(path_.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    write_all(fd, text, temp);
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) throw os_failure("cannot flush", temp);
    closed = true;
    if (::close(fd) != 0) throw os_failure("cannot close", temp);
  } catch (...) {
    if (!closed) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    const std::system_error failure = os_failure("cannot rename a temporary file over", path_);
    ::unlink(temp.c_str());
    throw failure;
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace movra
