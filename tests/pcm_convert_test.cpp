// The Windows sound layer's own conversion to the device's 16-bit mono.
#include "audio/pcm_convert.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* what;
  int rate, channels, bits;
  std::vector<std::uint8_t> pcm;
  std::optional<std::vector<std::int16_t>> expected;
};

TEST(PcmConvert, WidensMixesDownOrRefuses)
{
  const Case cases[] = {
      {"16-bit mono as it is",
       22050,
       1,
       16,
       {0x01, 0x00, 0xff, 0x7f, 0x00, 0x80},
       {{1, 32767, -32768}}},
      {"8-bit is unsigned around 128", 22050, 1, 8, {0, 128, 255}, {{-32768, 0, 32512}}},
      {"stereo is the mean of its two sides",
       22050,
       2,
       16,
       {0xff, 0x7f, 0xff, 0x7f, 0x00, 0x80, 0xff, 0x7f, 0x10, 0x00, 0x00, 0x00},
       {{32767, 0, 8}}},
      {"8-bit stereo", 22050, 2, 8, {0, 0, 255, 1}, {{-32768, 0}}},
      {"another rate is not resampled", 44100, 1, 16, {0x01, 0x00}, std::nullopt},
      {"nor is a slower one", 11025, 2, 8, {0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    WavSound wav{c.rate, c.channels, c.bits, c.pcm};
    EXPECT_EQ(ToDeviceSamples(wav, 22050), c.expected) << c.what;
  }
}

} // namespace
