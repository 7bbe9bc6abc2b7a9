/*
 * Lays the keys out in one pass over the notes and answers lookups by searching the resulting
 * list. White keys are appended as they are met, while black ones wait in a second list and go in
 * last. The point lookup relies on that order.
 */
#include "movra/picture/piano_layout.hpp"

#include <algorithm>
#include <cmath>

namespace movra {

namespace {

constexpr double kFlashShare = 0.15;
constexpr int kMinFlashMs = 80;
constexpr int kMaxFlashMs = 300;
constexpr int kDefaultFlashMs = 150;

// White keys of these pitch classes have a black key after them.
bool black_follows(int note) {
  const int pc = note % 12;
  return pc == 0 || pc == 2 || pc == 5 || pc == 7 || pc == 9;
}

}  // namespace

bool is_white_note(int note) {
  // The second modulo brings negative notes into 0..11: -1 gives 11, a white key.
  const int pc = ((note % 12) + 12) % 12;
  return pc == 0 || pc == 2 || pc == 4 || pc == 5 || pc == 7 || pc == 9 || pc == 11;
}

PianoLayout PianoLayout::for_surface(int w, int h) {
  PianoLayout layout;
  if (w <= 1 || h <= 1) return layout;
  // Integer division leaves spare pixels at the right: w = 700 gives 640 / 52 = 12.
  const int W = std::max(kMinWhiteWidth, (w - 2 * kMargin) / kWhiteKeys);
  const int H = std::max(60, std::min(120, h - 80));
  layout.white_width = W;
  layout.white_height = H;
  layout.black_width = static_cast<int>(W * 0.7);
  layout.black_height = static_cast<int>(H * 0.65);
  std::vector<PianoKey> black;
  int i = 0;
  for (int note = kLowestNote; note <= kHighestNote; ++note) {
    if (!is_white_note(note)) continue;
    const int left = i * W + kMargin;
    layout.keys.push_back({note, false, i, left, kMargin, left + W - 2, kMargin + H});
    if (black_follows(note) && note + 1 <= kHighestNote) {
      const int centre = (i + 1) * W + kMargin;
      // Centred on the boundary between two white keys: with W = 12 the first black key is 8 wide,
      // from 38 to 46.
      const int bl = centre - layout.black_width / 2;
      black.push_back(
          {note + 1, true, i, bl, kMargin, bl + layout.black_width, kMargin + layout.black_height});
    }
    ++i;
  }
  layout.keys.insert(layout.keys.end(), black.begin(), black.end());
  return layout;
}

const PianoKey* PianoLayout::key_at(int x, int y) const {
  // Backwards, so that a black key wins over the white one beneath it.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if (x >= it->left && x < it->right && y >= it->top && y < it->bottom) return &*it;
  }
  return nullptr;
}

const PianoKey* PianoLayout::key_of(int note) const {
  const auto it = std::ranges::find(keys, note, &PianoKey::note);
  return it == keys.end() ? nullptr : &*it;
}

int key_flash_ms(double cpm) {
  if (!std::isfinite(cpm) || cpm <= 0.0) return kDefaultFlashMs;
  // 120 cpm gives 75 ms, which the clamp raises to 80.
  const double ms = 60000.0 / cpm * kFlashShare;
  return static_cast<int>(std::clamp(ms, double{kMinFlashMs}, double{kMaxFlashMs}));
}

}  // namespace movra
