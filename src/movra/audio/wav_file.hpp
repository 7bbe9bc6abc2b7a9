#pragma once
// A click sample's bytes, read through the bounded file reader and checked from the WAV header
// before anything decodes them: a file whose header promises more than a few seconds of sound
// is refused without reading its sound, so no sample can swell the program. GUI thread.

#include <cstddef>
#include <filesystem>
#include <string>

namespace movra::audio {

// Longest sound a sample may hold.
inline constexpr double kMaxSampleSeconds = 10.0;
// Largest sample file: ten seconds at 192 kHz in eight channels of 32 bits, with room for the
// header's other chunks.
inline constexpr std::size_t kMaxSampleFileBytes = std::size_t{64} << 20;

// The whole WAV file at path. Throws RefusedFile when it is not a regular file, larger than
// kMaxSampleFileBytes, no RIFF/WAVE file, of an encoding the mixer does not decode, with an
// impossible format, or holding more than kMaxSampleSeconds of sound; std::runtime_error when
// there is no file.
std::string read_wav_file(const std::filesystem::path& path);

}  // namespace movra::audio
