/*
 * Checks the colour arithmetic on hex strings and then the theme table built from such strings.
 * The colour tests compare blends, tints, luminance and channel conversions with fixed results,
 * and expect std::invalid_argument for malformed input. The theme tests rest on the same
 * functions: hex_to_rgb serves as the validity check for theme colours and relative_luminance
 * measures how dark the backgrounds are. The last test walks the theme index round its cycle.
 */
#include "movra/utils/colour_utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "movra/model/themes.hpp"

namespace movra {
namespace {

// The results are computed while the case list is built, so an exception from one call ends the
// test before any comparison; call only labels a failure.
struct ColourCase {
  std::string call;
  std::string actual;
  std::string expected;
};

TEST(ColourUtils, BlendAndTintCutTowardsZeroWithinTheLimits) {
  // Fractions are cut, not rounded: 12% from #23000e to white gives 61.4, 30.6 and 42.92, hence
  // 3d, 1e, 2a. Channels are also limited: 128 + 2 * 127 = 382 becomes 255, and 128 - 2 * 127 =
  // -126 becomes 0.
  const std::vector<ColourCase> cases{
      {"tint_auto #23000e", tint_auto("#23000e"), "#3d1e2a"},
      {"tint_auto #ffffff", tint_auto("#ffffff"), "#e6e6e6"},
      {"tint_auto #808080", tint_auto("#808080"), "#8f8f8f"},
      {"tint_auto #c0c0c0", tint_auto("#c0c0c0"), "#c0c0c0"},
      {"tint_auto #2c3e50 0.5", tint_auto("#2c3e50", 0.5), "#959ea7"},
      {"blend_hex 12%", blend_hex("#23000e", "#ffffff"), "#3d1e2a"},
      {"blend_hex upper case", blend_hex("#FF8C00", "#000000", 0.5), "#7f4600"},
      {"blend_hex without #", blend_hex("23000e", "ffffff", 0.0), "#23000e"},
      {"blend_hex beyond target", blend_hex("#808080", "#ffffff", 2.0), "#ffffff"},
      {"blend_hex below zero", blend_hex("#808080", "#ffffff", -2.0), "#000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.call;
  }
}

TEST(ColourUtils, LuminanceAndChannelConversions) {
  EXPECT_DOUBLE_EQ(relative_luminance("#ffffff"), 1.0);
  EXPECT_DOUBLE_EQ(relative_luminance("#000000"), 0.0);
  EXPECT_NEAR(relative_luminance("#c0c0c0"), 0.527, 0.001);
  EXPECT_NEAR(relative_luminance("#808080"), 0.216, 0.001);
  EXPECT_DOUBLE_EQ(srgb_to_lin(10), 10 / 255.0 / 12.92);  // below the curve's knee: linear
  EXPECT_EQ(hex_to_rgb("#7FDBFF"), (Rgb{127, 219, 255}));
  EXPECT_EQ(hex_to_rgb("7fdbff"), (Rgb{127, 219, 255}));
  EXPECT_EQ(rgb_to_hex({127, 219, 255}), "#7fdbff");
  EXPECT_EQ(rgb_to_hex({0, 5, 255}), "#0005ff");
}

TEST(ColourUtils, MalformedInputThrows) {
  for (const char* colour : {"", "#", "#fff", "#1234567", "##123456", "#12345g", "red"}) {
    EXPECT_THROW(hex_to_rgb(colour), std::invalid_argument) << colour;
    EXPECT_THROW(tint_auto(colour), std::invalid_argument) << colour;
  }
  EXPECT_THROW(rgb_to_hex({256, 0, 0}), std::invalid_argument);
  EXPECT_THROW(rgb_to_hex({0, -1, 0}), std::invalid_argument);
  // Finite amounts outside 0 to 1 are accepted and their channels limited, but NaN and infinity
  // must throw.
  EXPECT_THROW(blend_hex("#000000", "#ffffff", std::numeric_limits<double>::quiet_NaN()),
               std::invalid_argument);
  EXPECT_THROW(blend_hex("#000000", "#ffffff", std::numeric_limits<double>::infinity()),
               std::invalid_argument);
}

// Member pointers let one loop check every listed field of a theme. A colour field added to
// ThemeRecord is checked only once it is listed here too.
constexpr std::array kThemeKeys{
    &ThemeRecord::bg,
    &ThemeRecord::fg,
    &ThemeRecord::ekg_bg,
    &ThemeRecord::ekg_wave,
    &ThemeRecord::pad_record,
    &ThemeRecord::pad_armed,
    &ThemeRecord::pad_playing,
    &ThemeRecord::pad_muted,
    &ThemeRecord::pad_muted_fg,
    &ThemeRecord::pad_empty_border,
    &ThemeRecord::queue_oneshot,
    &ThemeRecord::queue_loop,
    &ThemeRecord::delete_active,
    &ThemeRecord::border_neutral,
};

TEST(Themes, TenDarkThemesWithEveryColourValid) {
  const auto& themes = color_themes();
  // Must stop the test on failure, because fixed indices up to 9 are read below.
  ASSERT_EQ(themes.size(), 10u);
  // Holds the highest background luminance met so far, that is, the lightest background.
  double darkest_limit = 0.0;
  for (std::size_t i = 0; i < themes.size(); ++i) {
    SCOPED_TRACE("theme " + std::to_string(i));
    for (auto key : kThemeKeys) {
      EXPECT_NO_THROW(hex_to_rgb(themes[i].*key)) << themes[i].*key;
    }
    EXPECT_EQ(themes[i].ekg_bg, themes[i].bg);
    EXPECT_LT(relative_luminance(themes[i].bg), 0.35);
    darkest_limit = std::max(darkest_limit, relative_luminance(themes[i].bg));
  }
  // Exact equality works here because both sides come from the same function and the same string.
  EXPECT_EQ(darkest_limit, relative_luminance(themes[8].bg));
  EXPECT_LT(darkest_limit, 0.05);

  EXPECT_EQ(themes[0].bg, "#23000e");
  EXPECT_EQ(themes[0].ekg_wave, "#d2933f");
  EXPECT_EQ(themes[4].pad_muted, "#0074D9");
  EXPECT_EQ(themes[5].fg, "#ffcc00");
  EXPECT_EQ(themes[9].border_neutral, "#6b3d3d");
}

TEST(Themes, TenStepsReturnToTheStartTheme) {
  for (int start = 0; start < kThemeCount; ++start) {
    int index = start;
    for (int press = 0; press < kThemeCount; ++press) {
      index = next_theme_index(index);
      // An invalid index ends the test here, before it is passed to next_theme_index again.
      ASSERT_TRUE(is_theme_index(index));
    }
    EXPECT_EQ(index, start);
  }
  EXPECT_EQ(next_theme_index(9), 0);
  EXPECT_FALSE(is_theme_index(-1));
  EXPECT_FALSE(is_theme_index(kThemeCount));
}

}  // namespace
}  // namespace movra
