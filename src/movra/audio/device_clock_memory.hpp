#pragma once
// How far each sound device's clock ran off its stated rate, against perf time, when last
// measured: kept between runs in "sound_clock.json" in the user's configuration folder, so that
// a fresh stream places its first clicks at the device's own rate instead of one guessed from a
// few seconds of stamps. A device's clock hardly changes between runs; the stream's own fit
// takes over within seconds when it has. GUI thread; several instances share the file.

#include <filesystem>
#include <optional>
#include <string>

#include "movra/utils/shared_json_file.hpp"

namespace movra::audio {

class DeviceClockMemory {
 public:
  static constexpr const char* kFileName = "sound_clock.json";

  // Removes what interrupted saves left beside the file.
  explicit DeviceClockMemory(std::filesystem::path path);

  // The device's rate off its stated rate in ppm; none when it was never measured or the file
  // cannot be read (logged).
  std::optional<double> recall(const std::string& device) const;
  // Keeps the device's measured rate beside the others' (false for a rate no working device
  // has). False, logged, when the file cannot be written; a file that holds no JSON object is kept
  // as "<file>.bad" and replaced.
  bool remember(const std::string& device, double ppm) const;

 private:
  SharedJsonFile file_;
};

}  // namespace movra::audio
