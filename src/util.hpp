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
// the data folder of the source tree when it exists, else the working folder.
std::filesystem::path resource_folder();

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
