#pragma once
// The piano keyboard's geometry: 88 keys from A0 (note 21) to C8 (note 108) laid out on a
// drawing surface, which key lies under a point, and how long a key stays lit. Pure maths, no
// Qt; the keyboard window paints from it.

#include <vector>

namespace movra {

struct PianoKey {
  int note = 0;
  bool black = false;
  int white_index = 0;  // white keys: 0..51 from the left; black keys: the white key before
  // The key's rectangle in surface pixels, left/top inclusive, right/bottom exclusive.
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct PianoLayout {
  static constexpr int kLowestNote = 21;
  static constexpr int kHighestNote = 108;
  static constexpr int kWhiteKeys = 52;
  static constexpr int kMargin = 30;  // left of the first key and above every key
  // White keys shrink with the surface down to this width, so no key is ever cut off at the
  // window's edge (the keyboard window is never narrow enough to reach it).
  static constexpr int kMinWhiteWidth = 12;
  // The narrowest surface on which every key keeps its least width.
  static constexpr int kMinSurfaceWidth = kWhiteKeys * kMinWhiteWidth + 2 * kMargin;

  int white_width = 0;
  int white_height = 0;
  int black_width = 0;
  int black_height = 0;
  // White keys first, then the black keys, which lie on top of them.
  std::vector<PianoKey> keys;

  // The keys on a surface w x h pixels; none while w or h is at most 1.
  static PianoLayout for_surface(int w, int h);
  // The topmost key under (x, y), if any.
  const PianoKey* key_at(int x, int y) const;
  const PianoKey* key_of(int note) const;
};

// Whether a note is a white key (pitch classes C D E F G A B).
bool is_white_note(int note);

// How long (ms) a key stays lit at a tempo: 15 % of the cycle, within 80..300; 150 when the
// tempo is not a positive number.
int key_flash_ms(double cpm);

}  // namespace movra
