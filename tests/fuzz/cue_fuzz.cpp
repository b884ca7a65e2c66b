// Hostile bytes as a cue: read as a WAV and converted to the device's format by the sound layer
// itself.
#include "audio/fsound_internal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  std::optional<Pcm> pcm = DecodeWav({data, size}, 22050);
  if (!pcm)
    return 0;
  // Every converted sample must be there: the device reads them all.
  volatile std::int16_t sum = 0;
  for (std::int16_t s : *pcm)
    sum = static_cast<std::int16_t>(sum + s);
  return 0;
}
