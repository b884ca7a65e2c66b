// Hostile bytes as a number bank: the table, then every word in it as a WAV.
#include "audio/bank.h"
#include "audio/wav.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  auto words = ParseBank({data, size});
  if (!words)
    return 0;
  for (auto word : *words) {
    auto sound = ParseWav(word);
    if (!sound)
      continue;
    // Touch every byte the reader handed out, so a span past the input is caught here.
    volatile std::uint8_t sum = 0;
    for (std::uint8_t b : sound->pcm)
      sum = static_cast<std::uint8_t>(sum + b);
  }
  return 0;
}
