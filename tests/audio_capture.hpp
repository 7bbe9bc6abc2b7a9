#pragma once
// Capturing what SDL really mixed: SDL's disk driver writes the mixer's output as raw samples
// to a file; these helpers point it at a temporary file and find the clicks in what it wrote.
// The disk driver does not run in real time, so only order and loudness can be judged from the
// capture, never spacing.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace movra::capture {

// One click found in a capture: first loud frame and largest magnitude (0..1) until it ends.
struct Click {
  std::size_t onset_frame;
  float peak;
};

// While alive, SDL audio opened in this process goes to SDL's disk driver, writing to a fresh
// temporary file. Construct it before the mixer opens; the file is complete once the mixer has
// closed. Restores the previous driver setting and removes the file when destroyed.
class DiskCapture {
 public:
  DiskCapture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "movra-capture-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd >= 0) {
      ::close(fd);
    }
    file_ = tmpl;
    save_and_set("SDL_AUDIODRIVER", "disk", old_driver_);
    save_and_set("SDL_DISKAUDIOFILE", file_.c_str(), old_file_);
  }
  ~DiskCapture() {
    restore("SDL_AUDIODRIVER", old_driver_);
    restore("SDL_DISKAUDIOFILE", old_file_);
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }
  DiskCapture(const DiskCapture&) = delete;
  DiskCapture& operator=(const DiskCapture&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // Per-frame magnitude (0..1, the largest over the channels) of the capture, read as signed
  // 16-bit native-endian samples with `channels` interleaved channels.
  std::vector<float> magnitudes(int channels) const {
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frames = bytes.size() / (2 * static_cast<std::size_t>(channels));
    std::vector<float> mags(frames, 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
        std::int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + 2 * (f * channels + c), sizeof sample);
        mags[f] = std::max(mags[f], std::abs(static_cast<float>(sample)) / 32768.0f);
      }
    }
    return mags;
  }

 private:
  static void save_and_set(const char* name, const char* value, std::optional<std::string>& old) {
    if (const char* v = std::getenv(name)) {
      old = v;
    }
    ::setenv(name, value, 1);
  }
  static void restore(const char* name, const std::optional<std::string>& old) {
    if (old) {
      ::setenv(name, old->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::filesystem::path file_;
  std::optional<std::string> old_driver_;
  std::optional<std::string> old_file_;
};

// Clicks in a magnitude track: a click starts at a frame above `threshold` and ends once
// `quiet_frames` frames in a row stay at or below it (a decaying tone crosses zero, so one quiet
// frame does not end it).
inline std::vector<Click> detect_clicks(const std::vector<float>& magnitude, float threshold,
                                        std::size_t quiet_frames) {
  std::vector<Click> clicks;
  std::size_t quiet = quiet_frames;  // frames since the last loud one
  for (std::size_t f = 0; f < magnitude.size(); ++f) {
    if (magnitude[f] <= threshold) {
      ++quiet;
      continue;
    }
    if (quiet >= quiet_frames) {
      clicks.push_back({f, 0.0f});
    }
    quiet = 0;
    clicks.back().peak = std::max(clicks.back().peak, magnitude[f]);
  }
  return clicks;
}

}  // namespace movra::capture
