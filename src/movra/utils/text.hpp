#pragma once
// Small text helpers shared by the layers.

#include <algorithm>
#include <cctype>
#include <string>

namespace movra {

// ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
inline std::string to_lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace movra
