/*
 * Checks the format first, then averages each frame's channels into one sample, reading 8- and
 * 16-bit data through one helper.
 */
#include "audio/pcm_convert.h"

namespace {

int SampleAt(const WavSound& wav, std::size_t index)
{
  // Unsigned bytes centre on 128: 0 becomes -32768, 255 becomes 32512.
  if (wav.bits == 8)
    return (wav.pcm[index] - 128) * 256;
  auto lo = wav.pcm[2 * index];
  auto hi = wav.pcm[2 * index + 1];
  // The cast restores the sign: bytes FF FF make 65535, then -1.
  return static_cast<std::int16_t>(lo | hi << 8);
}

} // namespace

std::optional<std::vector<std::int16_t>> ToDeviceSamples(const WavSound& wav, int deviceRate)
{
  if (wav.rate != deviceRate || (wav.channels != 1 && wav.channels != 2) ||
      (wav.bits != 8 && wav.bits != 16))
    return std::nullopt;
  auto channels = static_cast<std::size_t>(wav.channels);
  // Rounds down, so a partial last frame is never read.
  std::size_t frames = wav.pcm.size() / (channels * static_cast<std::size_t>(wav.bits / 8));
  std::vector<std::int16_t> out(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    int sum = 0;
    for (std::size_t c = 0; c < channels; ++c)
      sum += SampleAt(wav, f * channels + c);
    // The mean of two 16-bit samples always fits; halving, not clipping, keeps the level.
    out[f] = static_cast<std::int16_t>(sum / wav.channels);
  }
  return out;
}
