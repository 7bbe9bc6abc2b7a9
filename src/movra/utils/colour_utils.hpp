#pragma once
// Colour arithmetic on "#rrggbb" texts (either case, the "#" optional on input) and on channel
// triples 0 .. 255: relative luminance, blending and the hover tint. Pure functions; any thread.

#include <array>
#include <string>
#include <string_view>

namespace movra {

// Red, green, blue, each 0 .. 255.
using Rgb = std::array<int, 3>;

// The three channels of a colour text; throws std::invalid_argument unless the text (less one
// leading "#") is exactly six hexadecimal digits.
Rgb hex_to_rgb(std::string_view colour);

// "#" and the channels as two-digit lower-case hexadecimal; throws std::invalid_argument for a
// channel outside 0 .. 255.
std::string rgb_to_hex(const Rgb& rgb);

// A channel 0 .. 255 as linear light 0 .. 1 (the sRGB transfer curve).
double srgb_to_lin(int channel);

// WCAG 2 relative luminance 0 .. 1 of a colour text; throws as hex_to_rgb.
double relative_luminance(std::string_view colour);

// Each channel moved amount of the way from background towards target, cut towards zero and
// limited to 0 .. 255. Throws std::invalid_argument for a bad colour or a non-finite result.
std::string blend_hex(std::string_view background, std::string_view target, double amount = 0.12);

// A discreet hover tint of background: towards white when it is dark (luminance below 0.35),
// towards black by amount x 0.8 when it is light (above 0.85), else a trace (amount x 0.08)
// towards white. Throws as blend_hex.
std::string tint_auto(std::string_view background, double amount = 0.12);

}  // namespace movra
