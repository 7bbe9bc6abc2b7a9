#pragma once
// A setlist: a named, ordered list of preset files, kept as a JSON file of its own beside the
// presets:
//
//   { "name": "Friday", "presets": ["telespringar.json", "/elsewhere/reel.json"] }
//
// An entry that is not absolute lies in the setlist's own folder. The file is written through
// a temporary file renamed over it, and it is outside input when read: bounded, and refused
// whole (with the reason) when it is not such an object; a refused file is never written over
// by the reading.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movra {

struct Setlist {
  static constexpr std::size_t kMaxEntries = 500;
  static constexpr std::size_t kMaxNameBytes = 200;
  // The ending of a setlist's file name (a preset file ends in ".json" alone).
  static constexpr const char* kFileEnding = ".setlist.json";

  std::string name;
  std::vector<std::filesystem::path> presets;
  // The control changes that step to the next and the previous entry (none: no controller).
  std::optional<int> next_cc;
  std::optional<int> previous_cc;
  bool operator==(const Setlist&) const = default;
};

// The file's text; entries inside folder are written relative to it.
std::string setlist_text(const Setlist& list, const std::filesystem::path& folder);

// What reading a setlist gave: the list, or (none) why it was refused.
struct SetlistRead {
  std::optional<Setlist> list;
  std::string error;
};

// A setlist from its text; relative entries are taken to lie in folder.
SetlistRead parse_setlist_text(std::string_view text, const std::filesystem::path& folder);
// A setlist file; the error names the path.
SetlistRead read_setlist_file(const std::filesystem::path& path);
// Writes the list to path (a temporary file renamed over it); throws std::exception when it
// cannot, and the file then stays as it was.
void write_setlist_file(const Setlist& list, const std::filesystem::path& path);

}  // namespace movra
