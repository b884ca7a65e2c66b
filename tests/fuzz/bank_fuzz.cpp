// Hostile bytes as a number bank, through all the sound layer does with one: the table, every
// word in it as a WAV, its bounds, and the conversion of each word to the device's format.
#include "audio/core/fsound_internal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // Every refusal says why: the player is told it, and a reason left out would be a hole there.
  // It starts as a value no reader gives, which has no words.
  BankRefusal why{static_cast<Reason>(0xff), 0};
  auto words = DecodeBank({data, size}, 22050, why);
  if (!words) {
    if (!ReasonWords(why.reason))
      __builtin_trap();
    return 0;
  }
  // Read every sample made, so that a word shorter than it claims to be is caught here.
  volatile std::int16_t sum = 0;
  for (const Clip& word : *words) {
    if (!word || word->empty())
      __builtin_trap();
    for (std::int16_t v : *word)
      sum = static_cast<std::int16_t>(sum ^ v);
  }
  return 0;
}
