/*
 * Locates the program's data, preset and settings folders, converts between volumes, MIDI values
 * and note names, and makes random instance ids. resource_folder() is the base that
 * resource_path() and preset_folder() build on, and home_folder() stands in for the XDG variables
 * in both per-user folders. Nothing is cached: the environment and the disk are looked at again on
 * every call. Existence checks take an error_code, so a path that cannot be examined counts as
 * absent and the next choice is tried.
 */
#include "util.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <vector>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace movra {
namespace fs = std::filesystem;

const char* app_version() {
  return MOVRA_VERSION;
}

fs::path find_resource_folder(const fs::path& exe_folder, const fs::path& compiled_in) {
  std::vector<fs::path> candidates;
  if (!exe_folder.empty()) {
    candidates.push_back(exe_folder / "data");
    // Joined and tidied as text, without touching the disk: an executable in /usr/bin gives
    // /usr/share/movra.
    candidates.push_back((exe_folder / MOVRA_EXE_TO_DATA).lexically_normal());
  }
  candidates.push_back(compiled_in);
  for (const fs::path& folder : candidates) {
    std::error_code ec;
    if (!folder.empty() && fs::is_directory(folder, ec)) return folder;
  }
  return {};
}

fs::path resource_folder() {
  // An empty variable counts as unset; a set one is returned without checking that the folder
  // exists.
  if (const char* dir = std::getenv("MOVRA_RESOURCE_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the empty executable folder leaves the compiled-in folder as the
  // one candidate.
  fs::path found = find_resource_folder(ec ? fs::path() : exe.parent_path(), MOVRA_DATA_DIR);
  if (!found.empty()) return found;
  return fs::current_path(ec);
}

fs::path preset_folder_in(const fs::path& shipped, bool shipped_writable,
                          const fs::path& per_user) {
  if (shipped_writable) return shipped;
  std::error_code ec;
  // Returning before the copy loop is what keeps presets the user deleted from coming back.
  if (fs::is_directory(per_user, ec)) return per_user;
  // True when the folder was newly made, so the copying below happens once, at its creation.
  if (!fs::create_directories(per_user, ec) || ec) return shipped;
  for (const fs::directory_entry& entry : fs::directory_iterator(shipped, ec)) {
    // An error code of its own for each entry: a preset that cannot be copied is passed over and
    // the rest still follow.
    std::error_code copy_ec;
    if (entry.is_regular_file(copy_ec)) {
      fs::copy_file(entry.path(), per_user / entry.path().filename(),
                    fs::copy_options::skip_existing, copy_ec);
    }
  }
  return per_user;
}

fs::path preset_folder() {
  const fs::path shipped = resource_folder() / "lagratakter";
  fs::path data_home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME");
      xdg != nullptr && fs::path(xdg).is_absolute()) {
    data_home = xdg;
  } else if (const fs::path home = home_folder(); !home.empty()) {
    data_home = home / ".local" / "share";
  }
#if defined(_WIN32)
  const bool writable = true;
#else
  const bool writable = ::access(shipped.c_str(), W_OK) == 0;
#endif
  if (data_home.empty()) return shipped;
  return preset_folder_in(shipped, writable, data_home / "movra" / "lagratakter");
}

fs::path home_folder() {
#if defined(_WIN32)
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  if (home != nullptr && *home != '\0') {
    return home;
  }
#if !defined(_WIN32)
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
#endif
  return {};
}

fs::path user_config_folder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
      xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "gandrel";
  }
  const fs::path home = home_folder();
  return home.empty() ? fs::path() : home / ".config" / "gandrel";
}

std::string resource_path(std::string_view relative) {
  const std::string path = (resource_folder() / fs::path(relative)).string();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    const std::string line = "Resource not found: " + path + "\n";
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
  }
  return path;
}

int float_to_midi(double v) {
  if (std::isnan(v)) {
    return 1;
  }
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  const double midi = std::nearbyint(v * 126.0) + 1.0;
  // Clamped while still a double, so a huge v cannot overflow the int. 0.25 gives 31.5, rounded to
  // 32, so 33; 0.5 gives 64.
  return static_cast<int>(std::clamp(midi, 1.0, 127.0));
}

double midi_to_float(double m) {
  if (std::isnan(m)) {
    return 0.0;
  }
  // Undoes the scaling of float_to_midi: 64 gives 63 / 126 = 0.5. Values outside 1..127 end at 0
  // or 1.
  return std::clamp((m - 1.0) / 126.0, 0.0, 1.0);
}

std::string midi_to_note_name(int m) {
  static constexpr std::array<const char*, 12> kNames{"C",  "C#", "D",  "D#", "E",  "F",
                                                      "F#", "G",  "G#", "A",  "A#", "B"};
  // C++ remainders take the sign of m, so 12 is added to keep the index in 0..11: -1 gives 11, and
  // the octave (-1 - 11) / 12 - 1 = -2, so "B-2".
  const int pitch_class = ((m % 12) + 12) % 12;
  const int octave = (m - pitch_class) / 12 - 1;  // division rounding down
  return std::string(kNames[pitch_class]) + std::to_string(octave);
}

std::string make_instance_id() {
  std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  // Four random words fill the 16 bytes, lowest byte of each word first.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) {
      bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
    // hyphens make the 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    // Two digits and the terminating zero that snprintf writes.
    std::array<char, 3> hex{};
    std::snprintf(hex.data(), hex.size(), "%02x", bytes[i]);
    text += hex.data();
  }
  return text;
}

}  // namespace movra
