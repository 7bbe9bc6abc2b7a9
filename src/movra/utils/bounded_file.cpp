/*
 * Turns a path into its contents: open it once, judge the descriptor, then read at explicit
 * offsets until the file ends or the bound is passed. The descriptor has one owner at a time, and
 * -1 marks an object that has given it away. Absence is reported as nullopt, while refusals leave
 * as RefusedFile carrying the path.
 */
#include "movra/utils/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace movra {
namespace fs = std::filesystem;

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

constexpr std::size_t kChunk = std::size_t{64} << 10;

std::string size_text(std::uint64_t bytes) {
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The base class is initialised before path_, so the message reads path before the move empties
// it.
RefusedFile::RefusedFile(fs::path path, const std::string& reason)
    : std::runtime_error(reason + ": " + path.string()), path_(std::move(path)), reason_(reason) {}

std::optional<RegularFile> RegularFile::open(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once; O_NOCTTY: a terminal named
  // here never becomes ours.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT means absent, which includes a symbolic link to nothing; a denied permission,
    // for example, is a refusal.
    if (errno == ENOENT) return std::nullopt;
    throw RefusedFile(path, std::string("cannot open (") + std::strerror(errno) + ")");
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string reason = S_ISREG(info.st_mode) ? "cannot be examined" : kind_of(info.st_mode);
    ::close(fd);
    throw RefusedFile(path, reason);
  }
  return RegularFile(fd, static_cast<std::uint64_t>(info.st_size), path);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RegularFile::read_at(std::uint64_t offset, std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  // pread may deliver less than asked, so each round continues at done; an interrupted call is
  // repeated at the same place.
  while (done < count) {
    const ssize_t n =
        ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RefusedFile(path_, std::string("cannot read (") + std::strerror(errno) + ")");
    // Zero is the end of the file: the result is cut to done bytes, not treated as an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

std::string RegularFile::read_all(std::size_t max_bytes) const {
  // Refuses a file already too large before any memory is set aside for it.
  if (size_ > max_bytes) {
    throw RefusedFile(path_, "larger than " + size_text(max_bytes) + " (" + size_text(size_) + ")");
  }
  // Read to the end, not to the size seen at opening: a file that grew past the bound since
  // is refused too.
  std::string bytes = read_at(0, static_cast<std::size_t>(size_));
  while (bytes.size() <= max_bytes) {
    // Asks for at most one byte past the bound. With max_bytes 100 and 100 bytes read, it asks for
    // 1: nothing more returns the text, one more ends the loop and reaches the throw.
    const std::string more = read_at(bytes.size(), std::min(kChunk, max_bytes + 1 - bytes.size()));
    if (more.empty()) return bytes;
    bytes += more;
  }
  throw RefusedFile(path_, "larger than " + size_text(max_bytes));
}

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  const auto file = RegularFile::open(path);
  if (!file) return std::nullopt;
  return file->read_all(max_bytes);
}

}  // namespace movra
