#pragma once
// Reading a file that anyone may have put in the program's way: it is opened without blocking
// (a FIFO without a writer, a device), taken only when it is a regular file, and read up to a
// bound that fits its kind, so that no read hangs the program or swells it. The checks are made
// on the open file, never on its name, so a file swapped in between cannot slip past them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace movra {

// Settings, language and sound clock files, presets: small JSON texts.
inline constexpr std::size_t kMaxJsonFileBytes = std::size_t{4} << 20;

// A file that exists but is not read: not a regular file, larger than its bound, unreadable, or
// (for a sample) not a sound the program takes. what() names the reason and the path.
class RefusedFile : public std::runtime_error {
 public:
  RefusedFile(std::filesystem::path path, const std::string& reason);
  const std::filesystem::path& path() const { return path_; }
  // The reason alone, without the path.
  const std::string& reason() const { return reason_; }

 private:
  std::filesystem::path path_;
  std::string reason_;
};

// An open regular file, read by position. Moves, never copies; closes when it goes.
class RegularFile {
 public:
  // Opens path for reading without blocking; nullopt when nothing is there. Throws RefusedFile
  // when it is not a regular file (a symbolic link counts as what it points to) or cannot be
  // opened.
  static std::optional<RegularFile> open(const std::filesystem::path& path);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // Size when opened, in bytes.
  std::uint64_t size() const { return size_; }
  // Up to count bytes from offset (fewer at the end of the file). Throws RefusedFile on a
  // read error.
  std::string read_at(std::uint64_t offset, std::size_t count) const;
  // The whole file; throws RefusedFile when it holds more than max_bytes (grown since it was
  // opened included).
  std::string read_all(std::size_t max_bytes) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  RegularFile(int fd, std::uint64_t size, std::filesystem::path path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::filesystem::path path_;
};

// The whole regular file at path, at most max_bytes; nullopt when nothing is there. Throws
// RefusedFile otherwise.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes);

}  // namespace movra
