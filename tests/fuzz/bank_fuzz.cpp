// Hostile bytes as a number bank: the table, then every word in it as a WAV.
#include "audio/formats/bank.h"
#include "audio/formats/wav.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // Every refusal says why: the player is told it, and a reason left out would be a hole there.
  const char* why = nullptr;
  auto words = ParseBank({data, size}, &why);
  if (!words) {
    if (!why)
      __builtin_trap();
    return 0;
  }
  for (auto word : *words) {
    why = nullptr;
    auto sound = ParseWav(word, &why);
    if (!sound) {
      if (!why)
        __builtin_trap();
      continue;
    }
    // Touch every byte the reader handed out, so a span past the input is caught here.
    volatile std::uint8_t sum = 0;
    for (std::uint8_t b : sound->pcm)
      sum = static_cast<std::uint8_t>(sum + b);
  }
  return 0;
}
