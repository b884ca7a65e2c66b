// SDL's converter: any rate, 8 or 16 bits, mono or stereo. It needs no device and no SDL_Init.
#include "audio/convert.h"

#include <SDL.h>

#include <cstring>

std::optional<Pcm> ConvertForDevice(const WavSound& wav, int deviceRate)
{
  if (wav.channels < 1 || wav.channels > 2 || (wav.bits != 8 && wav.bits != 16))
    return std::nullopt;
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, wav.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB,
                        static_cast<Uint8>(wav.channels), wav.rate, AUDIO_S16SYS, 1,
                        deviceRate) < 0)
    return std::nullopt;
  // Sizes are bounded by the largest file we read, so they fit in an int.
  auto len = static_cast<int>(wav.pcm.size());
  std::vector<Uint8> buffer(static_cast<std::size_t>(len) * static_cast<std::size_t>(cvt.len_mult));
  std::memcpy(buffer.data(), wav.pcm.data(), wav.pcm.size());
  cvt.buf = buffer.data();
  cvt.len = len;
  cvt.len_cvt = len;
  if (cvt.needed != 0 && SDL_ConvertAudio(&cvt) != 0)
    return std::nullopt;
  if (cvt.len_cvt < 2)
    return std::nullopt;
  Pcm out(static_cast<std::size_t>(cvt.len_cvt) / 2);
  std::memcpy(out.data(), buffer.data(), out.size() * 2);
  return out;
}
