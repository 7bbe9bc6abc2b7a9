#pragma once
// The ten colour themes and the rules for the current theme index. Constant data and pure
// functions; any thread. Colours are "#" plus six hexadecimal digits of either case.

#include <array>
#include <string_view>

namespace movra {

struct ThemeRecord {
  std::string_view bg;                // every window, frame, label, canvas and card
  std::string_view fg;                // label text, push-button face
  std::string_view ekg_bg;            // EKG window and circle canvas
  std::string_view ekg_wave;          // EKG line and palette base
  std::string_view pad_record;        // riff pad while recording
  std::string_view pad_armed;         // riff pad while armed; next-in-queue blink
  std::string_view pad_playing;       // riff pad while playing
  std::string_view pad_muted;         // filled riff pad that is not playing
  std::string_view pad_muted_fg;      // text on such a pad
  std::string_view pad_empty_border;  // border of an empty riff pad
  std::string_view queue_oneshot;     // one-shot queue button while on
  std::string_view queue_loop;        // loop queue button while on
  std::string_view delete_active;     // delete button of the pad window while on
  std::string_view border_neutral;    // neutral outline of the pad window's round buttons
};

inline constexpr int kThemeCount = 10;

// The themes, indexed 0 .. kThemeCount - 1; fixed for the life of the program.
const std::array<ThemeRecord, kThemeCount>& color_themes();

// True for an index that may become current (0 .. kThemeCount - 1); any other index leaves the
// current theme as it is.
constexpr bool is_theme_index(int index) {
  return index >= 0 && index < kThemeCount;
}

// The theme after a valid index, the last one wrapping to 0.
constexpr int next_theme_index(int index) {
  return (index + 1) % kThemeCount;
}

}  // namespace movra
