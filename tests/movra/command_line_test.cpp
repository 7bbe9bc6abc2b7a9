#include "movra/command_line.hpp"

#include <gtest/gtest.h>

namespace movra {
namespace {

constexpr int kThemes = 10;
const std::pair<int, int> kScreen{1920, 1080};

struct StartCase {
  std::vector<std::string> args;
  bool simple;
  std::optional<std::string> preset;
  std::vector<std::string> positional;
  WindowGeometry geometry;
  int theme;
};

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
    EXPECT_EQ(startup_geometry(line.positional, kScreen), c.geometry);
    EXPECT_EQ(theme_index_from_args(line.positional, kThemes), c.theme);
  }
}

TEST(CommandLine, UnknownScreenSizeGivesTheFixedWindow) {
  EXPECT_EQ(startup_geometry({"1"}, std::nullopt), (WindowGeometry{1200, 900, 50, 50}));
  EXPECT_EQ(startup_geometry({"1", "2"}, std::nullopt), (WindowGeometry{880, 750, 1, 2}));
}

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
  EXPECT_EQ(geometry_size("880x750+100+200"), (std::pair{880, 750}));
  EXPECT_EQ(geometry_size("1x1"), (std::pair{1, 1}));
  for (const char* bad : {"", "880", "x750+1+1", "880x+1+1", "ax750", "+50+50"}) {
    EXPECT_EQ(geometry_size(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace movra
