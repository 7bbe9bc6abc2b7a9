/*
 * Decides from a WAV file's header alone whether the sound is short enough and of a playable kind,
 * and only then hands back the file's bytes. read_wav_file walks the chunk list with small bounded
 * reads, parse_format turns the format chunk into a Format, and seconds_of combines that with the
 * size of the data chunk into a duration. A failed check throws before read_all is reached, so the
 * order of the steps is what keeps a refused file's sound out of memory.
 */
#include "movra/audio/wav_file.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "movra/utils/bounded_file.hpp"

namespace movra::audio {
namespace {

constexpr std::size_t kRiffHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kFmtBytesRead = 20;  // up to the ADPCM samples per block
// A WAV file holds a handful of chunks; a file of thousands is no sample.
constexpr int kMaxChunks = 256;
constexpr std::uint32_t kMinRate = 1000;
constexpr std::uint32_t kMaxRate = 192000;
constexpr std::uint16_t kMaxChannels = 8;

enum FormatTag : std::uint16_t {
  kPcm = 0x0001,
  kMsAdpcm = 0x0002,
  kFloat = 0x0003,
  kALaw = 0x0006,
  kMuLaw = 0x0007,
  kImaAdpcm = 0x0011,
  kExtensible = 0xFFFE,
};

// Works from the highest byte down, shifting eight bits each round: the bytes 44 AC 00 00 give
// 0xAC44, which is 44100. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended into the higher bits. The caller makes sure that at + width lies within the text
// and that width is at most 4.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t samples_per_block = 0;  // ADPCM only
};

// A chunk under 16 bytes gives back the zeroed Format, whose zero channels seconds_of then turns
// down. The samples per block sit at offset 18, so they are read only when all 20 bytes came in.
Format parse_format(std::string_view fmt) {
  Format format;
  if (fmt.size() < 16) return format;
  format.tag = static_cast<std::uint16_t>(little_endian(fmt, 0, 2));
  format.channels = static_cast<std::uint16_t>(little_endian(fmt, 2, 2));
  format.rate = little_endian(fmt, 4, 4);
  format.block_align = static_cast<std::uint16_t>(little_endian(fmt, 12, 2));
  if (fmt.size() >= kFmtBytesRead) {
    format.samples_per_block = static_cast<std::uint16_t>(little_endian(fmt, 18, 2));
  }
  return format;
}

// Seconds of sound that data_bytes hold in this format; nullopt for a format the mixer does
// not decode or that cannot be.
std::optional<double> seconds_of(const Format& format, std::uint64_t data_bytes) {
  if (format.channels == 0 || format.channels > kMaxChannels || format.rate < kMinRate ||
      format.rate > kMaxRate || format.block_align == 0) {
    return std::nullopt;
  }
  double frames = 0.0;
  switch (format.tag) {
    case kPcm:
    case kFloat:
    case kALaw:
    case kMuLaw:
    case kExtensible:
      // block_align is the size of one frame across all channels here: 176400 bytes at 4 bytes a
      // frame are 44100 frames, one second at 44100 Hz. A trailing partial frame is dropped.
      frames = static_cast<double>(data_bytes / format.block_align);
      break;
    case kMsAdpcm:
    case kImaAdpcm: {
      if (format.samples_per_block == 0) return std::nullopt;
      // Rounds up so that a cut-off last block counts as a whole one: 1025 bytes in blocks of 512
      // make 3 blocks. The estimate therefore errs towards too long, not too short.
      const std::uint64_t blocks = (data_bytes + format.block_align - 1) / format.block_align;
      frames = static_cast<double>(blocks) * format.samples_per_block;
      break;
    }
    default:
      return std::nullopt;
  }
  return frames / format.rate;
}

}  // namespace

std::string read_wav_file(const std::filesystem::path& path) {
  const auto file = RegularFile::open(path);
  if (!file) throw std::runtime_error("no such file: " + path.string());
  const std::string riff = file->read_at(0, kRiffHeaderBytes);
  if (riff.size() < kRiffHeaderBytes || riff.compare(0, 4, "RIFF") != 0 ||
      riff.compare(8, 4, "WAVE") != 0) {
    throw RefusedFile(path, "not a WAV file");
  }
  // Walk the chunks to the sound: the format first, then the data.
  std::optional<Format> format;
  std::optional<std::uint64_t> data_bytes;
  std::uint64_t at = kRiffHeaderBytes;
  // Stops at the first data chunk, so a format chunk that comes after the sound is not seen and
  // the file is refused.
  for (int chunk = 0; chunk < kMaxChunks && !data_bytes; ++chunk) {
    const std::string header = file->read_at(at, kChunkHeaderBytes);
    if (header.size() < kChunkHeaderBytes) break;
    const std::uint64_t length = little_endian(header, 4, 4);
    const std::uint64_t body = at + kChunkHeaderBytes;
    if (header.compare(0, 4, "fmt ") == 0) {
      format = parse_format(file->read_at(
          body, static_cast<std::size_t>(std::min<std::uint64_t>(length, kFmtBytesRead))));
    } else if (header.compare(0, 4, "data") == 0) {
      // A header written before the sound was known may claim more than the file holds.
      data_bytes = std::min(length, file->size() > body ? file->size() - body : 0);
    }
    // RIFF pads a chunk of odd length with one byte that its length leaves out: a body of 5 bytes
    // moves the walk on by 6. The sum is in 64 bits, so a length near the 32-bit limit cannot wrap
    // it back to an earlier chunk.
    at = body + length + (length & 1);
  }
  if (!format || !data_bytes) throw RefusedFile(path, "no sound in this WAV file");
  const auto seconds = seconds_of(*format, *data_bytes);
  if (!seconds) throw RefusedFile(path, "a WAV format the program does not play");
  if (*seconds > kMaxSampleSeconds) {
    throw RefusedFile(path, "longer than " + std::to_string(static_cast<int>(kMaxSampleSeconds)) +
                                " s of sound (" + std::to_string(static_cast<long long>(*seconds)) +
                                " s)");
  }
  return file->read_all(kMaxSampleFileBytes);
}

}  // namespace movra::audio
