#pragma once
// The command line after the program name: options, positional arguments and the start-up
// window geometry and theme derived from them. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movra {

struct CommandLine {
  bool simple = false;                     // "--simple" anywhere
  std::optional<std::string> preset_file;  // "--preset FILE"
  std::vector<std::string> positional;     // everything else, in order
};

// Scans the arguments after the program name. A "--preset" without a following argument
// counts as a positional argument.
CommandLine scan_command_line(const std::vector<std::string>& args_after_program_name);

// Reads the whole text as a real number and cuts it toward zero; nullopt when the text is not
// a finite number or does not fit an int.
std::optional<int> read_whole_number(std::string_view text);

// Start-up size and position of the main window in screen pixels; no position when unset.
struct WindowGeometry {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool operator==(const WindowGeometry&) const = default;
};

// Geometry from the positional arguments (x, y) and the screen size (width, height; nullopt
// when it cannot be read).
WindowGeometry startup_geometry(const std::vector<std::string>& positional,
                                std::optional<std::pair<int, int>> screen_size);

// Theme index from the third positional argument; 0 when absent, unreadable or not below
// theme_count.
int theme_index_from_args(const std::vector<std::string>& positional, int theme_count);

// Geometry text "WxH+X+Y", or "WxH" without a position.
std::string geometry_text(const WindowGeometry& geometry);

// Width and height from the part of a geometry text before its first "+"; nullopt when it
// cannot be read.
std::optional<std::pair<int, int>> geometry_size(std::string_view text);

}  // namespace movra
