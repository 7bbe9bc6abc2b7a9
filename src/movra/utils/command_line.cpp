/*
 * Turns argument texts into start-up values and messages without acting on them. scan_command_line
 * sorts the arguments into options and positionals, and the other functions interpret that result.
 * The scan itself reports no errors: an option lacking its value stays among the positionals,
 * where render_options or argument_warnings words the complaint. argument_warnings repeats the
 * tests of startup_geometry and theme_index_from_args, so a change to what those accept must be
 * made there too.
 */
#include "movra/utils/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace movra {

namespace {

constexpr int kPositionedWidth = 880;
constexpr int kPositionedHeight = 750;
constexpr int kScreenMarginWidth = 100;
constexpr int kScreenMarginHeight = 150;
constexpr int kUnknownScreenWidth = 1200;
constexpr int kUnknownScreenHeight = 900;
constexpr int kDefaultOffset = 50;
constexpr std::string_view kPresetOption = "--preset";
constexpr std::string_view kRenderOption = "--render";
constexpr std::string_view kCyclesOption = "--cycles";
constexpr std::string_view kRateOption = "--rate";
constexpr std::string_view kBitsOption = "--bits";

bool is_render_option(std::string_view arg) {
  return arg == kRenderOption || arg == kCyclesOption || arg == kRateOption || arg == kBitsOption;
}

// Only text is folded to lower case, so suffix must already be lower case: "TAKE.WAV" matches
// ".wav". The folding covers ASCII letters alone and does not depend on the locale.
bool ends_with_lower(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // Blank text ends here; past this point a last non-space character exists, so the length below
  // cannot wrap.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Strict reading: the number must fill the whole text and fit an int. "12a", "8.5", "+5", an empty
// text and surrounding spaces all give nullopt, so callers that allow spaces trim first.
std::optional<int> read_int(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

CommandLine scan_command_line(const std::vector<std::string>& args_after_program_name) {
  CommandLine result;
  const auto& args = args_after_program_name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") {
      result.help = true;
    } else if (args[i] == "--version") {
      result.version = true;
    } else if (args[i] == "--simple") {
      result.simple = true;
    } else if (args[i] == kPresetOption && i + 1 < args.size()) {
      // The next argument is the value whatever it looks like, and the increment keeps the loop
      // from scanning it again. If the option is repeated, the last value stands.
      result.preset_file = args[++i];
    } else if (is_render_option(args[i]) && i + 1 < args.size()) {
      const std::string_view option = args[i];
      // Binds to the field the option fills; the last branch can only be --bits, because
      // is_render_option admits just these four.
      std::optional<std::string>& value = option == kRenderOption   ? result.render_file
                                          : option == kCyclesOption ? result.cycles
                                          : option == kRateOption   ? result.rate
                                                                    : result.bits;
      value = args[++i];
    } else {
      // An option that needs a value but is the last argument also lands here.
      result.positional.push_back(args[i]);
    }
  }
  return result;
}

// The search through the positionals finds an option left without its value, such as a final
// "--cycles".
bool CommandLine::render_requested() const {
  return render_file || cycles || rate || bits ||
         std::ranges::any_of(positional, [](const std::string& a) { return is_render_option(a); });
}

std::variant<RenderOptions, std::string> render_options(const CommandLine& command_line) {
  const auto quoted = [](const std::string& arg) { return "'" + arg + "'"; };
  // Checked first, so that a final "--render" is told it needs a value rather than that --render
  // is missing. Only the first positional is named.
  if (!command_line.positional.empty()) {
    const std::string& arg = command_line.positional.front();
    if (is_render_option(arg) || arg == kPresetOption) return "Option " + arg + " needs a value";
    return "Argument " + quoted(arg) + " has no place in a render";
  }
  if (command_line.simple) return std::string("Option --simple has no place in a render");
  if (!command_line.render_file)
    return std::string("Options --cycles, --rate and --bits need --render FILE");
  RenderOptions options;
  options.file = *command_line.render_file;
  if (ends_with_lower(options.file, ".mid")) {
    options.midi = true;
  } else if (!ends_with_lower(options.file, ".wav")) {
    return "File " + quoted(options.file) + " must end in .wav or .mid";
  }
  if (!command_line.cycles) return std::string("Option --render needs --cycles N");
  // Spaces around the number are allowed, but a fraction is not; the message quotes the text as it
  // was given.
  const auto cycles = read_int(trim(*command_line.cycles));
  if (!cycles || *cycles < 1 || *cycles > kMaxRenderCycles) {
    return "Cycles " + quoted(*command_line.cycles) + " is not a whole number from 1 to " +
           std::to_string(kMaxRenderCycles);
  }
  options.cycles = *cycles;
  if (command_line.rate) {
    const auto rate = read_int(trim(*command_line.rate));
    // An empty optional differs from every number, so unreadable text gets the same message as a
    // wrong rate, and the value below is present.
    if (rate != 44100 && rate != 48000) {
      return "Rate " + quoted(*command_line.rate) + " is not 44100 or 48000";
    }
    options.rate = *rate;
  }
  if (command_line.bits) {
    const auto bits = read_int(trim(*command_line.bits));
    if (bits != 16 && bits != 24) return "Bits " + quoted(*command_line.bits) + " is not 16 or 24";
    options.bits = *bits;
  }
  return options;
}

// Used for window positions and the theme, where fractions are tolerated: "12.7" gives 12, "-3.9"
// gives -3 and "1e3" gives 1000, while "50px" gives nullopt.
std::optional<int> read_whole_number(std::string_view text) {
  text = trim(text);
  // from_chars takes no leading '+'; a sign after it stays unreadable.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", which the last test turns away.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  const double whole = std::trunc(value);
  // Compared as doubles before the cast, since converting an out-of-range double to int is
  // undefined.
  if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(whole);
}

WindowGeometry startup_geometry(const std::vector<std::string>& positional,
                                std::optional<std::pair<int, int>> screen_size) {
  // Two or more positionals fix the size, even when the position is unusable. x and y count only
  // together: "100 abc" leaves both unset.
  if (positional.size() >= 2) {
    const auto x = read_whole_number(positional[0]);
    const auto y = read_whole_number(positional[1]);
    if (x && y) {
      return {kPositionedWidth, kPositionedHeight, x, y};
    }
    return {kPositionedWidth, kPositionedHeight, std::nullopt, std::nullopt};
  }
  if (!screen_size) {
    return {kUnknownScreenWidth, kUnknownScreenHeight, kDefaultOffset, kDefaultOffset};
  }
  // A 1920 x 1080 screen gives a window of 1820 x 930 at 50, 50.
  return {screen_size->first - kScreenMarginWidth, screen_size->second - kScreenMarginHeight,
          kDefaultOffset, kDefaultOffset};
}

std::vector<std::string> argument_warnings(const std::vector<std::string>& positional,
                                           int theme_count) {
  std::vector<std::string> warnings;
  const auto quoted = [](const std::string& arg) { return "'" + arg + "'"; };
  // An option the scan did not take is named as such, whatever place it then holds.
  const auto warn = [&](std::size_t i, std::string text) {
    const std::string& arg = positional[i];
    if (arg == kPresetOption) {
      // The scan consumes --preset whenever an argument follows, so one among the positionals
      // stood last.
      text = "Option --preset needs a file after it: no preset is loaded";
    } else if (arg.starts_with("--")) {
      text = "Unknown option " + quoted(arg) + ": ignored";
    }
    warnings.push_back(std::move(text));
  };
  if (positional.size() == 1) {
    warn(0, "Argument " + quoted(positional[0]) + " ignored: a window position needs both x and y");
  }
  if (positional.size() >= 2) {
    // Each coordinate is judged alone, so two bad ones give two lines.
    for (std::size_t i = 0; i < 2; ++i) {
      if (!read_whole_number(positional[i])) {
        warn(i, std::string("Window ") + (i == 0 ? "x " : "y ") + quoted(positional[i]) +
                    " is not a number: the window is placed by the system");
      }
    }
  }
  if (positional.size() >= 3) {
    const auto index = read_whole_number(positional[2]);
    // Must stay the opposite of the test in theme_index_from_args, or the warning and the theme
    // used would disagree.
    if (!index || *index < 0 || *index >= theme_count) {
      warn(2, "Theme " + quoted(positional[2]) + " is not a number from 0 to " +
                  std::to_string(theme_count - 1) + ": theme 0");
    }
  }
  // The first three places belong to x, y and the theme.
  for (std::size_t i = 3; i < positional.size(); ++i) {
    warn(i, "Argument " + quoted(positional[i]) + " ignored: nothing takes it");
  }
  return warnings;
}

WindowGeometry fit_to_screens(WindowGeometry geometry, const std::vector<ScreenArea>& areas,
                              const ScreenArea& primary) {
  // The size is cut before the position is touched: the clamps below need a window no larger than
  // the primary area, or their upper limit would fall under the lower one. An empty primary area
  // changes nothing.
  if (primary.width > 0 && primary.height > 0) {
    geometry.width = std::min(geometry.width, primary.width);
    geometry.height = std::min(geometry.height, primary.height);
  }
  if (!geometry.x || !geometry.y || primary.width <= 0 || primary.height <= 0) return geometry;
  const auto holds_corner = [&](const ScreenArea& area) {
    // Right and bottom edges are exclusive: an area at 0 of width 1920 holds x 1919 but not 1920.
    return *geometry.x >= area.x && *geometry.x - area.x < area.width && *geometry.y >= area.y &&
           *geometry.y - area.y < area.height;
  };
  if (std::ranges::any_of(areas, holds_corner)) return geometry;
  // With a primary area of 1920 x 1080 at 0, 0, a window of 880 x 750 at 5000, 100 moves to 1040,
  // 100: x is limited to 1920 - 880, and y already fits.
  geometry.x = std::clamp(*geometry.x, primary.x, primary.x + primary.width - geometry.width);
  geometry.y = std::clamp(*geometry.y, primary.y, primary.y + primary.height - geometry.height);
  return geometry;
}

int theme_index_from_args(const std::vector<std::string>& positional, int theme_count) {
  if (positional.size() < 3) {
    return 0;
  }
  const auto index = read_whole_number(positional[2]);
  return (index && *index >= 0 && *index < theme_count) ? *index : 0;
}

std::string geometry_text(const WindowGeometry& geometry) {
  std::string text = std::to_string(geometry.width) + "x" + std::to_string(geometry.height);
  if (geometry.x && geometry.y) {
    // The plus is written before negative values too: x -5 and y 10 give "+-5+10". geometry_size
    // relies on it to find where the size ends.
    text += "+" + std::to_string(*geometry.x) + "+" + std::to_string(*geometry.y);
  }
  return text;
}

std::optional<std::pair<int, int>> geometry_size(std::string_view text) {
  // Without a "+" the find gives npos and the whole text is taken as the size.
  const std::string_view size = text.substr(0, text.find('+'));
  const auto separator = size.find('x');
  if (separator == std::string_view::npos) {
    return std::nullopt;
  }
  const auto width = read_int(size.substr(0, separator));
  const auto height = read_int(size.substr(separator + 1));
  if (!width || !height) {
    return std::nullopt;
  }
  return std::pair{*width, *height};
}

}  // namespace movra
