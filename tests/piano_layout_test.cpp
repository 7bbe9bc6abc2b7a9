// The piano keyboard's layout without a display: key sizes by surface, which key a point hits,
// and how long a key stays lit.
#include "movra/picture/piano_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace movra {
namespace {

TEST(PianoLayout, KeySizesFollowTheSurfaceWithinTheirLimits) {
  struct Case {
    int w, h, white_w, white_h, black_w, black_h;
  };
  for (const Case c : {Case{1060, 300, 19, 120, 13, 78},  // (1060 - 60) / 52: all keys fit
                       Case{1360, 130, 25, 60, 17, 39},   // too low: the least height
                       Case{1160, 180, 21, 100, 14, 65},
                       Case{500, 200, 12, 120, 8, 78}}) {  // the least width: no narrower
    const PianoLayout layout = PianoLayout::for_surface(c.w, c.h);
    EXPECT_EQ(layout.white_width, c.white_w) << c.w;
    EXPECT_EQ(layout.white_height, c.white_h) << c.h;
    EXPECT_EQ(layout.black_width, c.black_w) << c.w;
    EXPECT_EQ(layout.black_height, c.black_h) << c.h;
    ASSERT_EQ(layout.keys.size(), 88u);
    EXPECT_EQ(layout.keys.front().note, 21);  // A0 at the left margin
    EXPECT_EQ(layout.keys.front().left, 30);
    EXPECT_EQ(layout.keys[51].note, 108);  // C8, the last white key, on the surface
    EXPECT_LE(layout.keys[51].right, std::max(c.w, PianoLayout::kMinSurfaceWidth));
  }
  EXPECT_TRUE(PianoLayout::for_surface(1, 300).keys.empty());
  EXPECT_TRUE(PianoLayout::for_surface(1060, 0).keys.empty());
}

TEST(PianoLayout, ABlackKeyLiesOnTopOfItsWhiteNeighbours) {
  const PianoLayout layout = PianoLayout::for_surface(1060, 300);
  const PianoKey* c4 = layout.key_of(60);
  const PianoKey* cs4 = layout.key_of(61);
  ASSERT_TRUE(c4 && cs4);
  EXPECT_TRUE(cs4->black);
  const int seam = (c4->white_index + 1) * 19 + 30;  // between C4 and D4
  EXPECT_EQ(layout.key_at(seam, 40)->note, 61) << "upper half: the black key";
  EXPECT_EQ(layout.key_at(seam - 9, 140)->note, 60) << "below the black key: C4";
  EXPECT_EQ(layout.key_at(seam + 9, 140)->note, 62) << "below the black key: D4";
  EXPECT_EQ(layout.key_at(5, 40), nullptr);
  EXPECT_EQ(layout.key_at(seam, 30 + 120 + 5), nullptr) << "under the keys";
  // None after E and B, none past C8: 36 black keys.
  EXPECT_EQ(std::ranges::count_if(layout.keys, &PianoKey::black), 36);
  EXPECT_EQ(layout.key_of(109), nullptr);
}

TEST(PianoLayout, KeysStayLitForAShareOfTheCycleWithinLimits) {
  EXPECT_EQ(key_flash_ms(40.0), 225);
  EXPECT_EQ(key_flash_ms(20.0), 300);
  EXPECT_EQ(key_flash_ms(200.0), 80);
  EXPECT_EQ(key_flash_ms(0.0), 150);
}

}  // namespace
}  // namespace movra
