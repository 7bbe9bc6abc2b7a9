/*
 * Parses colour texts into integer channels, computes on those and formats the result back to
 * text. Text input passes through hex_to_rgb, so the luminance, blend and tint functions pass on
 * its exception. tint_auto only picks a target and a strength by luminance and leaves the mixing
 * to blend_hex.
 */
#include "movra/utils/colour_utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace movra {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

Rgb hex_to_rgb(std::string_view colour) {
  const std::string_view digits = colour.starts_with('#') ? colour.substr(1) : colour;
  if (digits.size() != 6) {
    throw std::invalid_argument("not a #rrggbb colour: " + std::string(colour));
  }
  Rgb rgb{};
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // Channel i takes digits 2i and 2i + 1, high one first: "fa" gives 15 * 16 + 10 = 250.
    const int high = hex_digit(digits[2 * i]);
    const int low = hex_digit(digits[2 * i + 1]);
    if (high < 0 || low < 0) {
      throw std::invalid_argument("not a #rrggbb colour: " + std::string(colour));
    }
    rgb[i] = high * 16 + low;
  }
  return rgb;
}

std::string rgb_to_hex(const Rgb& rgb) {
  if (std::any_of(rgb.begin(), rgb.end(), [](int c) { return c < 0 || c > 255; })) {
    throw std::invalid_argument("colour channel outside 0..255");
  }
  // Seven characters and the closing NUL; the range check above keeps each channel to two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

double srgb_to_lin(int channel) {
  const double c = channel / 255.0;
  // The curve is a straight line near black: channel 10 (0.039) is divided, channel 11 (0.043)
  // takes the power.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relative_luminance(std::string_view colour) {
  const Rgb rgb = hex_to_rgb(colour);
  return 0.2126 * srgb_to_lin(rgb[0]) + 0.7152 * srgb_to_lin(rgb[1]) + 0.0722 * srgb_to_lin(rgb[2]);
}

std::string blend_hex(std::string_view background, std::string_view target, double amount) {
  const Rgb from = hex_to_rgb(background);
  const Rgb to = hex_to_rgb(target);
  Rgb blended{};
  for (std::size_t i = 0; i < blended.size(); ++i) {
    // From 0 towards 255 by 0.12 gives 30.6, cut to 30.
    const double value = std::trunc(from[i] + (to[i] - from[i]) * amount);
    // Must come before the cast: clamp lets a NaN through, and converting that to int is
    // undefined.
    if (!std::isfinite(value)) {
      throw std::invalid_argument("blend amount gives no finite colour");
    }
    blended[i] = static_cast<int>(std::clamp(value, 0.0, 255.0));
  }
  return rgb_to_hex(blended);
}

std::string tint_auto(std::string_view background, double amount) {
  const double luminance = relative_luminance(background);
  if (luminance < 0.35) {
    return blend_hex(background, "#ffffff", amount);
  }
  if (luminance > 0.85) {
    return blend_hex(background, "#000000", amount * 0.8);
  }
  return blend_hex(background, "#ffffff", amount * 0.08);
}

}  // namespace movra
