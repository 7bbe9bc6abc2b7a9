#pragma once
// The command line after the program name: options, positional arguments and the start-up
// window geometry and theme derived from them. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace movra {

struct CommandLine {
  bool help = false;                       // "--help" anywhere: print the usage and end
  bool version = false;                    // "--version" anywhere: print the version and end
  bool simple = false;                     // "--simple" anywhere
  std::optional<std::string> preset_file;  // "--preset FILE"
  // A click track rendered without a window: "--render FILE", "--cycles N", "--rate HZ",
  // "--bits B", each as given.
  std::optional<std::string> render_file;
  std::optional<std::string> cycles;
  std::optional<std::string> rate;
  std::optional<std::string> bits;
  std::vector<std::string> positional;  // everything else, in order

  // Any of the render options is there, with its value or without.
  bool render_requested() const;
};

// What a render from the command line writes.
struct RenderOptions {
  std::string file;
  bool midi = false;  // FILE ends in ".mid" (else ".wav")
  int cycles = 0;
  int rate = 44100;
  int bits = 16;
  bool operator==(const RenderOptions&) const = default;
};

inline constexpr int kMaxRenderCycles = 10000;

// The render the command line asks for, or the reason it cannot be done: "--render FILE" with
// FILE ending in .wav or .mid, "--cycles N" (1..kMaxRenderCycles), "--rate 44100|48000",
// "--bits 16|24"; "--preset FILE" may choose the set-up; nothing else has a place.
std::variant<RenderOptions, std::string> render_options(const CommandLine& command_line);

// Scans the arguments after the program name. A "--preset" without a following argument
// counts as a positional argument, and so does any other unknown option.
CommandLine scan_command_line(const std::vector<std::string>& args_after_program_name);

// One line for each positional argument that cannot be read as what its place asks for (x and
// y as numbers, the theme as an index below theme_count) or that has no place, naming it and
// what is done instead.
std::vector<std::string> argument_warnings(const std::vector<std::string>& positional,
                                           int theme_count);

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

// A rectangle of the desktop in screen pixels (a screen's area free of panels).
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The geometry made to fit the desktop: its size no larger than the primary area, and a
// position whose top-left corner lies on none of the areas (so that no part of the window, or
// not its title, would show) moved so that the window lies within the primary area.
WindowGeometry fit_to_screens(WindowGeometry geometry, const std::vector<ScreenArea>& areas,
                              const ScreenArea& primary);

// Theme index from the third positional argument; 0 when absent, unreadable or not below
// theme_count.
int theme_index_from_args(const std::vector<std::string>& positional, int theme_count);

// Geometry text "WxH+X+Y", or "WxH" without a position.
std::string geometry_text(const WindowGeometry& geometry);

// Width and height from the part of a geometry text before its first "+"; nullopt when it
// cannot be read.
std::optional<std::pair<int, int>> geometry_size(std::string_view text);

}  // namespace movra
