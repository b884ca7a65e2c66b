#include "audio/wav.h"

#include "audio/little_endian.h"

#include <cstring>

namespace {

constexpr std::uint16_t pcmFormat = 1;

} // namespace

std::optional<WavSound> ParseWav(std::span<const std::uint8_t> file)
{
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  // The RIFF size may leave bytes over at the end of the file, but may not promise more.
  if (ReadU32(file.data() + 4) > file.size() - 8)
    return std::nullopt;

  std::optional<WavSound> sound;
  std::size_t at = 12;
  while (file.size() - at >= 8) {
    const std::uint8_t* chunk = file.data() + at;
    std::size_t size = ReadU32(chunk + 4);
    std::size_t left = file.size() - at - 8;
    if (size > left)
      return std::nullopt;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || ReadU16(chunk + 8) != pcmFormat)
        return std::nullopt;
      int channels = ReadU16(chunk + 10);
      auto rate = ReadU32(chunk + 12);
      int blockAlign = ReadU16(chunk + 20);
      int bits = ReadU16(chunk + 22);
      if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate < 4000 ||
          rate > 192000 || blockAlign != channels * bits / 8)
        return std::nullopt;
      sound = WavSound{static_cast<int>(rate), channels, bits, {}};
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The format must come first, as every writer puts it, so the data can be judged.
      if (!sound)
        return std::nullopt;
      auto frameBytes = static_cast<std::size_t>(sound->channels * sound->bits / 8);
      std::size_t frames = size / frameBytes;
      if (frames == 0)
        return std::nullopt;
      sound->pcm = file.subspan(at + 8, frames * frameBytes);
      return sound;
    }
    // Chunks are padded to an even size; a final pad byte may be missing.
    at += 8 + size;
    if (size % 2 == 1 && at < file.size())
      ++at;
  }
  return std::nullopt;
}
