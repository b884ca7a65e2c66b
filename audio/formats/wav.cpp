#include "audio/formats/wav.h"

#include "audio/formats/little_endian.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint16_t pcmFormat = 1;
constexpr std::uint16_t floatFormat = 3;
constexpr std::uint16_t extensibleFormat = 0xfffe;
// The extensible format names the real one by a GUID: its first two bytes, then these.
constexpr std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// The sample format a format chunk of `size` bytes says, or 0 for one we do not read.
std::uint16_t SampleFormat(const std::uint8_t* fmt, std::size_t size, int bits)
{
  std::uint16_t tag = ReadU16(fmt);
  if (tag != extensibleFormat)
    return tag;
  // The extension: its size, the bits that count, the speakers, the GUID.
  if (size < 40 || ReadU16(fmt + 16) < 22)
    return 0;
  int validBits = ReadU16(fmt + 18);
  if (validBits == 0 || validBits > bits || std::memcmp(fmt + 26, guidTail, sizeof guidTail) != 0)
    return 0;
  return ReadU16(fmt + 24);
}

std::optional<WavSound> Refuse(Reason* why, Reason reason)
{
  if (why)
    *why = reason;
  return std::nullopt;
}

} // namespace

std::optional<WavSound> ParseWav(std::span<const std::uint8_t> file, Reason* why)
{
  if (file.empty())
    return Refuse(why, Reason::empty);
  // Judged on what there is: a few bytes of text are no WAV, the first bytes of one are cut.
  if (std::memcmp(file.data(), "RIFF", std::min<std::size_t>(file.size(), 4)) != 0 ||
      (file.size() >= 12 && std::memcmp(file.data() + 8, "WAVE", 4) != 0))
    return Refuse(why, Reason::notWav);
  if (file.size() < 12)
    return Refuse(why, Reason::cutShort);
  // The RIFF size may leave bytes over at the end of the file, but may not promise more.
  if (ReadU32(file.data() + 4) > file.size() - 8)
    return Refuse(why, Reason::cutShort);

  std::optional<WavSound> sound;
  std::size_t at = 12;
  while (file.size() - at >= 8) {
    const std::uint8_t* chunk = file.data() + at;
    std::size_t size = ReadU32(chunk + 4);
    std::size_t left = file.size() - at - 8;
    if (size > left)
      return Refuse(why, Reason::cutShort);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16)
        return Refuse(why, Reason::damaged);
      int channels = ReadU16(chunk + 10);
      auto rate = ReadU32(chunk + 12);
      int blockAlign = ReadU16(chunk + 20);
      int bits = ReadU16(chunk + 22);
      std::uint16_t format = SampleFormat(chunk + 8, size, bits);
      bool known = format == floatFormat ? bits == 32
                                         : format == pcmFormat && (bits == 8 || bits == 16 ||
                                                                   bits == 24 || bits == 32);
      if (!known || (channels != 1 && channels != 2) || rate < 4000 || rate > 192000)
        return Refuse(why, Reason::sampleFormat);
      if (blockAlign != channels * bits / 8)
        return Refuse(why, Reason::damaged);
      sound = WavSound{static_cast<int>(rate), channels, bits, {}, format == floatFormat};
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The format must come first, as every writer puts it, so the data can be judged.
      if (!sound)
        return Refuse(why, Reason::damaged);
      auto frameBytes = static_cast<std::size_t>(sound->channels * sound->bits / 8);
      std::size_t frames = size / frameBytes;
      if (frames == 0)
        return Refuse(why, Reason::silent);
      sound->pcm = file.subspan(at + 8, frames * frameBytes);
      return sound;
    }
    // Chunks are padded to an even size; a final pad byte may be missing.
    at += 8 + size;
    if (size % 2 == 1 && at < file.size())
      ++at;
  }
  // The file ends before its samples: it has lost them, like a file cut inside its header.
  return Refuse(why, Reason::cutShort);
}
