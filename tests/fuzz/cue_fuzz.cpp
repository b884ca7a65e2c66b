// Hostile bytes as a cue: read as a WAV and converted to the device's format by the sound layer
// itself.
#include "audio/core/fsound_internal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // Every refusal gives a reason of the reader's own, with words, since the player is told
  // them; every acceptance has sound to play. It starts as a value no reader gives, which has
  // no words.
  auto why = static_cast<Reason>(0xff);
  std::optional<Pcm> pcm = DecodeWav({data, size}, 22050, &why);
  if (!pcm) {
    if (!ReasonWords(why))
      __builtin_trap();
    return 0;
  }
  if (pcm->empty())
    __builtin_trap();
  // Every converted sample must be there: the device reads them all.
  volatile std::int16_t sum = 0;
  for (std::int16_t s : *pcm)
    sum = static_cast<std::int16_t>(sum + s);
  return 0;
}
