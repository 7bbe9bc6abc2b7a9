/*
 * Checks how program arguments become start options, a window geometry, a theme and warnings,
 * mostly through tables of inputs and expected results. The raw arguments go through
 * scan_command_line, which takes out the options it knows; its positional list then feeds
 * startup_geometry and theme_index_from_args, which read x, y and theme by their place in it.
 * argument_warnings takes the same kind of list and words what could not be used. Number reading,
 * fitting a window to the screens and the geometry text are tested on their own.
 */
#include "movra/utils/command_line.hpp"

#include <gtest/gtest.h>

namespace movra {
namespace {

// Valid theme indexes run from 0 to kThemes - 1, so 9 is accepted while 12 falls back to 0.
constexpr int kThemes = 10;
const std::pair<int, int> kScreen{1920, 1080};

// args is the raw input and the other fields are what must come out of it. An empty preset means
// no file was given; empty x and y in geometry mean no position could be read.
struct StartCase {
  std::vector<std::string> args;
  bool simple;
  std::optional<std::string> preset;
  std::vector<std::string> positional;
  WindowGeometry geometry;
  int theme;
};

// The first two positional arguments count as a pair: with both given the window is 880x750, and
// if either is unreadable, as in "abc" "10", x and y both stay empty. With fewer than two the size
// is the screen less 100 by 150, so 1920x1080 gives 1820x930 at 50,50. A --preset with nothing
// after it stays positional, and as third argument it is then an unreadable theme, giving 0.
TEST(CommandLine, ArgumentsGiveOptionsGeometryAndTheme) {
  const std::vector<StartCase> cases{
      {{"100", "200", "3"}, false, {}, {"100", "200", "3"}, {880, 750, 100, 200}, 3},
      {{"10.7", "20.2"}, false, {}, {"10.7", "20.2"}, {880, 750, 10, 20}, 0},
      {{"-3.7", "1e2"}, false, {}, {"-3.7", "1e2"}, {880, 750, -3, 100}, 0},
      {{"5"}, false, {}, {"5"}, {1820, 930, 50, 50}, 0},
      {{}, false, {}, {}, {1820, 930, 50, 50}, 0},
      {{"10", "10", "12"}, false, {}, {"10", "10", "12"}, {880, 750, 10, 10}, 0},
      {{"10", "10", "2.9"}, false, {}, {"10", "10", "2.9"}, {880, 750, 10, 10}, 2},
      {{"10", "10", "-1"}, false, {}, {"10", "10", "-1"}, {880, 750, 10, 10}, 0},
      {{"--simple", "10", "10"}, true, {}, {"10", "10"}, {880, 750, 10, 10}, 0},
      {{"10", "--simple", "10"}, true, {}, {"10", "10"}, {880, 750, 10, 10}, 0},
      {{"10", "10", "--preset"}, false, {}, {"10", "10", "--preset"}, {880, 750, 10, 10}, 0},
      {{"--preset", "a.json", "10", "10", "4"},
       false,
       "a.json",
       {"10", "10", "4"},
       {880, 750, 10, 10},
       4},
      {{"abc", "10", "1"}, false, {}, {"abc", "10", "1"}, {880, 750, {}, {}}, 1},
      {{"10", "nan"}, false, {}, {"10", "nan"}, {880, 750, {}, {}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine line = scan_command_line(c.args);
    EXPECT_EQ(line.simple, c.simple);
    EXPECT_EQ(line.preset_file, c.preset);
    EXPECT_EQ(line.positional, c.positional);
    // Takes the scanned list, not c.args: in "--simple 10 10" the option would otherwise stand in
    // the place of x.
    EXPECT_EQ(startup_geometry(line.positional, kScreen), c.geometry);
    EXPECT_EQ(theme_index_from_args(line.positional, kThemes), c.theme);
  }
}

// -h is no short form of --help. Unknown flags keep their order among the positional arguments,
// which is how argument_warnings can name them later.
TEST(CommandLine, HelpAndVersionAreOptionsAndOtherFlagsArePositional) {
  const CommandLine line = scan_command_line({"--version", "--bogus", "--help", "-h", "5"});
  EXPECT_TRUE(line.help);
  EXPECT_TRUE(line.version);
  EXPECT_EQ(line.positional, (std::vector<std::string>{"--bogus", "-h", "5"}));
}

// Warnings follow the order of the arguments, and one cause gives one warning: "--bogus 20" is
// reported as an unknown option, without a second line about an unreadable x.
TEST(CommandLine, EachUnreadableArgumentIsNamedInOneWarning) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
      {{}, {}},
      {{"10", "20", "9"}, {}},
      {{"5"}, {"Argument '5' ignored: a window position needs both x and y"}},
      {{"--bogus", "20"}, {"Unknown option '--bogus': ignored"}},
      {{"--frobnicate"}, {"Unknown option '--frobnicate': ignored"}},
      {{"10", "20", "--preset"}, {"Option --preset needs a file after it: no preset is loaded"}},
      {{"10", ""}, {"Window y '' is not a number: the window is placed by the system"}},
      {{"10", "20", "12"}, {"Theme '12' is not a number from 0 to 9: theme 0"}},
      {{"10", "20", "blue", "x", "y"},
       {"Theme 'blue' is not a number from 0 to 9: theme 0",
        "Argument 'x' ignored: nothing takes it", "Argument 'y' ignored: nothing takes it"}},
  };
  for (const auto& [positional, warnings] : cases) {
    EXPECT_EQ(argument_warnings(positional, kThemes), warnings)
        << ::testing::PrintToString(positional);
  }
}

// The primary area limits the height even for a window on the second one: at 2000,300 the height
// still drops from 750 to 600. A window that must move is clamped into the primary area, x to
// 0..1024-880=144 and y to 0..600-600=0, so 1000000000,-500 becomes 144,0. The one at -500,100
// moves too, although its right edge would reach 380.
TEST(CommandLine, AWindowThatWouldShowNowhereIsMovedOntoTheScreen) {
  const ScreenArea primary{0, 0, 1024, 600};
  const ScreenArea right{1024, 0, 1280, 1024};
  const std::vector<ScreenArea> both{primary, right};
  struct Case {
    WindowGeometry wanted;
    WindowGeometry fitted;
  };
  for (const Case& c : std::vector<Case>{
           {{880, 750, 100, 20}, {880, 600, 100, 20}},      // taller than the screen
           {{880, 750, 2000, 300}, {880, 600, 2000, 300}},  // on the second screen
           {{880, 750, 1000000000, -500}, {880, 600, 144, 0}},
           {{880, 750, -500, 100}, {880, 600, 0, 0}},
           {{880, 750, {}, {}}, {880, 600, {}, {}}},
           {{924, 450, 50, 50}, {924, 450, 50, 50}},
       }) {
    EXPECT_EQ(fit_to_screens(c.wanted, both, primary), c.fitted) << geometry_text(c.wanted);
  }
  // An unknown desktop changes nothing.
  EXPECT_EQ(fit_to_screens({880, 750, -5000, 0}, {}, {}), (WindowGeometry{880, 750, -5000, 0}));
}

TEST(CommandLine, UnknownScreenSizeGivesTheFixedWindow) {
  EXPECT_EQ(startup_geometry({"1"}, std::nullopt), (WindowGeometry{1200, 900, 50, 50}));
  EXPECT_EQ(startup_geometry({"1", "2"}, std::nullopt), (WindowGeometry{880, 750, 1, 2}));
}

// Text is read as a decimal number and cut toward zero. Blanks around it are accepted; trailing
// characters, hex, a double sign, nan, infinities and values beyond int, such as 1e300, give no
// value.
TEST(CommandLine, WholeNumberReading) {
  for (const auto& [text, value] :
       std::vector<std::pair<std::string, std::optional<int>>>{{"10.7", 10},
                                                               {"-0.5", 0},
                                                               {"+4", 4},
                                                               {" 12 ", 12},
                                                               {"1e2", 100},
                                                               {"abc", {}},
                                                               {"", {}},
                                                               {"nan", {}},
                                                               {"inf", {}},
                                                               {"-inf", {}},
                                                               {"10x", {}},
                                                               {"0x10", {}},
                                                               {"+-1", {}},
                                                               {"1e300", {}}}) {
    EXPECT_EQ(read_whole_number(text), value) << '"' << text << '"';
  }
}

TEST(CommandLine, GeometryText) {
  EXPECT_EQ(geometry_text({880, 750, 100, 200}), "880x750+100+200");
  EXPECT_EQ(geometry_text({880, 750, {}, {}}), "880x750");
  // Reading back needs both width and height but no position, and a position alone is not enough.
  EXPECT_EQ(geometry_size("880x750+100+200"), (std::pair{880, 750}));
  EXPECT_EQ(geometry_size("1x1"), (std::pair{1, 1}));
  for (const char* bad : {"", "880", "x750+1+1", "880x+1+1", "ax750", "+50+50"}) {
    EXPECT_EQ(geometry_size(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace movra
