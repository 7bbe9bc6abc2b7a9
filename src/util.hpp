#pragma once
// Small shared helpers: where data files are found, the sync group, MIDI value conversions
// and the process identity.

#include <filesystem>
#include <string>
#include <string_view>

namespace movra {

inline constexpr const char* MCAST_GRP = "239.255.0.1";
inline constexpr int MCAST_PORT = 50055;

// The program's version, "major.minor.patch".
const char* app_version();

// The folder of the data files shipped with the program: MOVRA_RESOURCE_DIR when set, else
// the first folder find_resource_folder() finds for the running executable, else the working
// folder.
std::filesystem::path resource_folder();

// The data folder of a program whose executable lies in exe_folder: "data" beside it, then the
// installed data folder relative to it (share/movra beside its bin folder), then compiled_in
// (the source tree's data folder); the first of them that is a folder, or empty.
std::filesystem::path find_resource_folder(const std::filesystem::path& exe_folder,
                                           const std::filesystem::path& compiled_in);

// The folder the preset dialogs start in: "lagratakter" in the resource folder when that can
// be written, else "lagratakter" in the user's data folder ($XDG_DATA_HOME/movra when that is
// an absolute path, else .local/share/movra in the home folder).
std::filesystem::path preset_folder();

// preset_folder() for a shipped folder and a per-user one: the shipped folder when writable,
// else the per-user folder, made on first use and then filled with copies of the shipped
// presets (a preset the user deletes later is not brought back). The shipped folder when the
// per-user one cannot be made.
std::filesystem::path preset_folder_in(const std::filesystem::path& shipped, bool shipped_writable,
                                       const std::filesystem::path& per_user);

// Full path of a data file shipped with the program. Prints "Resource not found: <path>" on
// standard output when it does not exist, and returns the path all the same.
std::string resource_path(std::string_view relative);

// The user's home folder: $HOME (%USERPROFILE% on Windows), else the account's home folder;
// empty when neither is known.
std::filesystem::path home_folder();

// The folder of the program's settings files: "gandrel" in $XDG_CONFIG_HOME when that is an
// absolute path, else in ".config" of the home folder; empty when the home folder is unknown.
std::filesystem::path user_config_folder();

// 0..1 volume shown as a MIDI value 1..127 (half to even); 1 for NaN.
int float_to_midi(double v);
// MIDI value 1..127 back to a 0..1 volume; 0.0 for NaN.
double midi_to_float(double m);
// Note name such as "C4" for 60 and "C-1" for 0.
std::string midi_to_note_name(int m);

// A random version-4 UUID in canonical 36-character form.
std::string make_instance_id();

}  // namespace movra
