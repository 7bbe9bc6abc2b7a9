#pragma once
// A small JSON object in a file that several instances of the program read and write at once.
// Every read-change-write holds an exclusive lock on "<file>.lock" from the read to the rename,
// so two saves never mix; the new text goes to a temporary file of its own in the same folder,
// flushed to disk, then renamed over the file, so a reader sees the old or the new file, never
// a part. Reading never changes the file; a file that holds no JSON object is moved aside to
// "<file>.bad" before a write replaces it, so a broken file is never lost silently. The file
// is read through the bounded reader: one that is no regular file or larger than
// kMaxJsonFileBytes is refused, kept as it is and never replaced (the window learns of it). A
// lock that another process holds is waited for two seconds; then the operation goes on
// without it, logged and told to the window.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace movra {

// The file holds something other than a JSON object: nothing but white space (blank), text
// that is not JSON, or another JSON value. bad_path: where a write moved it aside (empty when
// it was not moved).
class BrokenJsonFile : public std::runtime_error {
 public:
  BrokenJsonFile(const std::string& reason, bool blank, std::filesystem::path bad_path = {})
      : std::runtime_error(reason), blank_(blank), bad_path_(std::move(bad_path)) {}
  bool blank() const { return blank_; }
  const std::filesystem::path& bad_path() const { return bad_path_; }

 private:
  bool blank_;
  std::filesystem::path bad_path_;
};

// Replaces the file at path by text: written to a temporary file of its own in the same folder,
// flushed to disk, then renamed over it (keeping its permissions), so a reader sees the old or
// the new file, never a part. Throws std::exception when it cannot; the file then stays as it
// was.
void replace_file_text(const std::filesystem::path& path, const std::string& text);
// The same for any content: write puts it into the open temporary file (its descriptor, left
// open, and its path) and throws when it cannot.
void replace_file(const std::filesystem::path& path,
                  const std::function<void(int fd, const std::filesystem::path& temp)>& write);

class SharedJsonFile {
 public:
  using Object = nlohmann::ordered_json;

  // path: the file. fallback: read instead while the file does not exist (an older place of
  // the same settings); never written.
  explicit SharedJsonFile(std::filesystem::path path,
                          std::optional<std::filesystem::path> fallback = std::nullopt);

  // The file's object under the lock; an empty object when neither the file nor the fallback
  // exists (a fallback that holds no object or is refused counts as absent). Throws
  // BrokenJsonFile when the file holds no object, RefusedFile when it is refused,
  // std::exception when it cannot be read.
  Object read() const;

  // Under the lock from the read to the rename: reads the object as read() does, lets change
  // edit it, and writes it with two-space indentation. A file that holds no object counts as
  // empty; unless it was blank it is first moved aside to "<file>.bad" and broken, when given,
  // learns of it. Throws RefusedFile for a refused file and std::exception when the file
  // cannot be written; it then stays as it was (or lies at "<file>.bad").
  void update(const std::function<void(Object&)>& change,
              const std::function<void(const BrokenJsonFile&)>& broken = {}) const;

  // Removes the temporary files that saves interrupted by a kill left beside the file (its
  // name, a dot and six letters or digits, untouched for a minute); each removal is logged.
  void remove_stale_temporaries() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  Object read_locked() const;
  void move_aside(BrokenJsonFile& failure) const;
  void write_locked(const Object& object) const;

  std::filesystem::path path_;
  std::optional<std::filesystem::path> fallback_;
};

}  // namespace movra
