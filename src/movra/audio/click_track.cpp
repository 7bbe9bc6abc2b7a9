/*
 * Renders a timeline of clicks into a mono WAV file without playing it. load_track_sample()
 * decodes a sound from memory, averages its channels, resamples it to the output rate and scales
 * it to integers. write_click_wav() turns each tick into an onset, then sums the overlapping
 * onsets one block at a time, so a long track needs only one block of output in memory. Onsets
 * point into the ClickMix, which has to outlive them.
 */
#include "movra/audio/click_track.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "movra/audio/click_scheduler.hpp"
#include "movra/audio/wav_file.hpp"
#include "movra/utils/shared_json_file.hpp"

namespace movra::audio {

namespace {

// 65536 frames, about 1.5 s at 44100 Hz; progress is reported, and can stop the render, once per
// block.
constexpr long long kBlockFrames = 1 << 16;

// A file's bytes read by libsndfile from memory.
struct MemoryFile {
  // Only a reference: the string must stay alive until sf_close().
  const std::string& bytes;
  sf_count_t at = 0;
};

sf_count_t memory_length(void* data) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(data)->bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* data) {
  auto& file = *static_cast<MemoryFile*>(data);
  const sf_count_t size = memory_length(data);
  const sf_count_t base = whence == SEEK_CUR ? file.at : whence == SEEK_END ? size : 0;
  // The position is kept within 0..size, so memory_read() never starts outside the string: with
  // 100 bytes, SEEK_END and -10 give 90, SEEK_END and +10 give 100.
  file.at = std::clamp<sf_count_t>(base + offset, 0, size);
  return file.at;
}

sf_count_t memory_read(void* out, sf_count_t count, void* data) {
  auto& file = *static_cast<MemoryFile*>(data);
  // Near the end fewer bytes than asked for are copied, and 0 at the end.
  const sf_count_t n = std::clamp<sf_count_t>(memory_length(data) - file.at, 0, count);
  std::memcpy(out, file.bytes.data() + file.at, static_cast<std::size_t>(n));
  file.at += n;
  return n;
}

sf_count_t memory_write(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t memory_tell(void* data) {
  return static_cast<MemoryFile*>(data)->at;
}

// The magnitude of the lowest sample value, 2^23 or 2^15; a depth other than 24 counts as 16.
double full_scale(int bits) {
  return bits == 24 ? 8388608.0 : 32768.0;
}

// libsndfile's int frames carry the sample in their top bits.
int shift_to_int(int bits) {
  // 16 bits move up by 16 and 24 bits by 8, so a sample of 1 becomes 65536 or 256.
  return 32 - bits;
}

std::string sndfile_error(SNDFILE* file) {
  // With a null handle libsndfile gives the error of the last failed open.
  return sf_strerror(file);
}

// Mono frames at the source rate, -1..1.
std::vector<double> decode(const std::string& bytes, const std::string& path, int& rate) {
  MemoryFile memory{bytes};
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (file == nullptr) throw std::runtime_error(path + ": " + sndfile_error(nullptr));
  std::vector<double> interleaved(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_double(file, interleaved.data(), info.frames);
  sf_close(file);
  // Sized by the frames really read, which can be fewer than the header states.
  std::vector<double> mono(static_cast<std::size_t>(std::max<sf_count_t>(0, got)));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    double sum = 0.0;
    for (int c = 0; c < info.channels; ++c) {
      sum += interleaved[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
    }
    // The average keeps the range: channels at 0.5 and 0.7 give 0.6, where a plain sum would pass
    // 1.
    mono[i] = sum / info.channels;
  }
  rate = info.samplerate;
  return mono;
}

class ClickMix {
 public:
  ClickMix(const ClickSampleFiles& files, const WavFormat& format)
      : accent_(load_or_fallback(files.accent, files.fallback, format)),
        normal_(load_or_fallback(files.normal, files.fallback, format)),
        count_in_(files.count_in.empty()
                      ? normal_
                      : load_or_fallback(files.count_in, files.fallback, format)) {}

  const TrackSample& sample(ClickSample which) const {
    switch (which) {
      case ClickSample::accent:
        return accent_;
      case ClickSample::count_in:
        return count_in_;
      case ClickSample::normal:
        break;
    }
    return normal_;
  }

 private:
  static TrackSample load_or_fallback(const std::string& path, const std::string& fallback,
                                      const WavFormat& format) {
    try {
      return load_track_sample(path, format);
    } catch (const std::exception&) {
      // Trying the same path again would not help, so the first error goes on to the caller; if
      // the fallback fails too, its own error is thrown.
      if (fallback.empty() || fallback == path) throw;
      return load_track_sample(fallback, format);
    }
  }

  // Members are initialised in this order, and count_in_ may copy normal_, so normal_ must stay
  // above it.
  TrackSample accent_;
  TrackSample normal_;
  TrackSample count_in_;
};

struct Onset {
  long long frame;
  const TrackSample* sample;
  int step;  // the mixer's volume step 0..128
};

}  // namespace

long long frame_of(double seconds, int rate) {
  return std::llround(seconds * rate);
}

TrackSample load_track_sample(const std::string& path, const WavFormat& format) {
  const std::string bytes = read_wav_file(path);
  int rate = 0;
  const std::vector<double> source = decode(bytes, path, rate);
  if (rate <= 0) throw std::runtime_error(path + ": no sample rate");
  const double scale = full_scale(format.bits);
  const auto to_int = [scale](double v) {
    // 1.0 at 16 bits scales to 32768, one past the top, and is cut to 32767; -1.0 fits as -32768.
    return static_cast<int>(std::clamp(std::lround(v * scale), -static_cast<long>(scale),
                                       static_cast<long>(scale) - 1));
  };
  TrackSample sample;
  sample.path = path;
  // An empty source must leave here: source.size() - 1 below would wrap around.
  if (rate == format.rate || source.empty()) {
    for (double v : source) sample.frames.push_back(to_int(v));
    return sample;
  }
  const double step = static_cast<double>(rate) / format.rate;
  // The last output frame lies at or before the last source frame. Going from 22050 to 44100 Hz,
  // step is 0.5 and 5 source frames give floor(4 / 0.5) + 1 = 9.
  const auto frames = static_cast<std::size_t>(std::floor((source.size() - 1) / step)) + 1;
  for (std::size_t i = 0; i < frames; ++i) {
    const double at = i * step;
    const auto left = static_cast<std::size_t>(at);
    const double frac = at - static_cast<double>(left);
    const double right = left + 1 < source.size() ? source[left + 1] : 0.0;
    sample.frames.push_back(to_int(source[left] * (1.0 - frac) + right * frac));
  }
  return sample;
}

void write_click_wav(const ClickTimeline& timeline, const ClickSampleFiles& samples,
                     const WavFormat& format, const std::filesystem::path& path,
                     const RenderProgress& progress) {
  if (format.rate != 44100 && format.rate != 48000) {
    throw std::invalid_argument("sample rate " + std::to_string(format.rate) +
                                " Hz: 44100 or 48000");
  }
  if (format.bits != 16 && format.bits != 24) {
    throw std::invalid_argument(std::to_string(format.bits) + " bits: 16 or 24");
  }
  // Loaded before replace_file() is called, so a sample that cannot be read fails before any
  // output is begun.
  const ClickMix mix(samples, format);
  std::vector<Onset> onsets;
  for (const ClickEvent& tick : timeline.ticks) {
    const int step = static_cast<int>(std::lround(tick.click_volume * kMaxVolumeStep));
    onsets.push_back({frame_of(tick.time, format.rate), &mix.sample(tick.sound), step});
  }
  const long long total = frame_of(timeline.length, format.rate);
  // The RIFF header counts the file's bytes in 32 bits.
  constexpr double kMaxWavBytes = 4294967295.0 - 1024.0;
  // One channel, so bits / 8 is the size of a frame. At 48000 Hz and 24 bits that is 144000 bytes
  // a second, and the limit comes after about 8.3 hours.
  if (static_cast<double>(total) * (format.bits / 8) > kMaxWavBytes) {
    throw std::runtime_error(std::to_string(static_cast<long long>(timeline.length)) +
                             " s of sound do not fit in a WAV file (4 GB)");
  }
  const int shift = shift_to_int(format.bits);
  const int high = static_cast<int>(full_scale(format.bits)) - 1;
  const int low = -high - 1;

  replace_file(path, [&](int fd, const std::filesystem::path& temp) {
    SF_INFO info{};
    info.samplerate = format.rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (format.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
    // SF_FALSE keeps sf_close() from closing fd, which was handed in by replace_file().
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) throw std::runtime_error(temp.string() + ": " + sndfile_error(nullptr));
    try {
      std::vector<long long> sum;  // wide: many clicks may overlap
      std::vector<int> block;
      std::size_t first = 0;  // the first onset that may still sound
      for (long long start = 0; start < total; start += kBlockFrames) {
        const long long end = std::min(total, start + kBlockFrames);
        sum.assign(static_cast<std::size_t>(end - start), 0);
        // Stops at the first onset still sounding, so finished ones behind it may remain; for
        // those, from is not below to and nothing is added.
        while (first < onsets.size() &&
               onsets[first].frame + static_cast<long long>(onsets[first].sample->frames.size()) <=
                   start) {
          ++first;
        }
        // Relies on onsets in rising frame order: the loop ends at the first one at or past the
        // block's end.
        for (std::size_t i = first; i < onsets.size() && onsets[i].frame < end; ++i) {
          const Onset& onset = onsets[i];
          const auto& frames = onset.sample->frames;
          // For a block starting at 65536, an onset at 65000 with 2000 frames gives from 65536 and
          // to 67000, and reading goes on at its frame 536.
          const long long from = std::max(start, onset.frame);
          const long long to = std::min(end, onset.frame + static_cast<long long>(frames.size()));
          for (long long f = from; f < to; ++f) {
            // As the mixer: each click at its step, cut toward zero, then summed.
            sum[static_cast<std::size_t>(f - start)] +=
                frames[static_cast<std::size_t>(f - onset.frame)] * onset.step / kMaxVolumeStep;
          }
        }
        block.resize(sum.size());
        for (std::size_t i = 0; i < sum.size(); ++i) {
          // Clipped before the shift, since a sum of loud clicks can pass the sample range and
          // would then not fit in the int.
          block[i] = static_cast<int>(std::clamp<long long>(sum[i], low, high)) << shift;
        }
        if (sf_writef_int(file, block.data(), static_cast<sf_count_t>(block.size())) !=
            static_cast<sf_count_t>(block.size())) {
          throw std::runtime_error(temp.string() + ": " + sndfile_error(file));
        }
        if (progress && !progress(static_cast<double>(end) / static_cast<double>(total))) {
          throw std::runtime_error("render stopped");
        }
      }
      sf_write_sync(file);
      if (sf_close(file) != 0) {
        // The handle is gone even when closing fails; null keeps the catch block from closing it a
        // second time.
        file = nullptr;
        throw std::runtime_error(temp.string() + ": could not finish the WAV file");
      }
    } catch (...) {
      if (file != nullptr) sf_close(file);
      throw;
    }
  });
}

}  // namespace movra::audio
