// Hostile bytes as a cue: read as a WAV and converted to the device's format by the sound layer
// itself, with SDL's dummy driver standing in for a sound card.
#include "audio/fsound.h"
#include "audio/fsound_internal.h"

#include <SDL_mixer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!FSOUND_Init(22050, 1, 0))
    std::abort(); // without a device nothing would be decoded, and the run would prove nothing
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  Mix_Chunk* chunk = DecodeWav({data, size});
  if (!chunk)
    return 0;
  // Every byte of the converted samples must be there: the mixer reads them all.
  volatile std::uint8_t sum = 0;
  for (Uint32 i = 0; i < chunk->alen; ++i)
    sum = static_cast<std::uint8_t>(sum + chunk->abuf[i]);
  FreeChunk(chunk);
  return 0;
}
