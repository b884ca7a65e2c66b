// The one conversion of every platform to the device's 16-bit mono at its rate.
#include "audio/core/pcm_convert.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Copies each float's four bytes in the host's own order, with no swap on a big-endian machine.
Bytes Floats(std::initializer_list<float> values)
{
  Bytes b;
  for (float v : values) {
    std::uint8_t raw[4];
    std::memcpy(raw, &v, 4);
    b.insert(b.end(), raw, raw + 4);
  }
  return b;
}

struct Case {
  const char* what;
  int channels, bits;
  bool floating;
  Bytes pcm;
  std::vector<std::int16_t> expected;
};

TEST(PcmConvert, EachSampleFormatBecomes16BitMono)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"16-bit mono as it is",
       1,
       16,
       false,
       {0x01, 0x00, 0xff, 0x7f, 0x00, 0x80},
       {1, 32767, -32768}},
      {"8-bit is unsigned around 128", 1, 8, false, {0, 128, 255}, {-32768, 0, 32512}},
      {"stereo is the mean of its two sides",
       2,
       16,
       false,
       {0xff, 0x7f, 0xff, 0x7f, 0x00, 0x80, 0xff, 0x7f, 0x10, 0x00, 0x00, 0x00},
       {32767, 0, 8}},
      {"8-bit stereo", 2, 8, false, {0, 0, 255, 1}, {-32768, 0}},
      {"24-bit keeps its top 16 bits, rounded",
       1,
       24,
       false,
       {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0x00, 0x01, 0x00, 0x80, 0x01, 0x00, 0x7f, 0xff, 0xff},
       {-32768, 32767, 1, 2, -1}},
      {"32-bit integers too", 1, 32, false, {0, 0, 0, 0x80, 0, 0, 1, 0}, {-32768, 1}},
      {"float from -1 to 1",
       1,
       32,
       true,
       Floats({-1.0f, 0.5f, 1.0f, 0.0f}),
       {-32768, 16384, 32767, 0}},
      {"float out of range is held at full scale, and no number is silence",
       1,
       32,
       true,
       Floats({2.0f, -7.5f, nan, std::numeric_limits<float>::infinity()}),
       {32767, -32768, 0, 32767}},
      {"float stereo", 2, 32, true, Floats({0.5f, -0.5f, 0.25f, 0.25f}), {0, 8192}},
  };
  for (const Case& c : cases) {
    WavSound wav{22050, c.channels, c.bits, c.pcm, c.floating};
    EXPECT_EQ(ToDeviceSamples(wav, 22050), c.expected) << c.what;
  }
}

// A sine as 16-bit samples.
Bytes Sine(double hz, int rate, std::size_t frames, double amplitude)
{
  Bytes b;
  for (std::size_t i = 0; i < frames; ++i) {
    auto v = static_cast<std::int16_t>(std::lround(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
    Append(b, static_cast<std::uint32_t>(v), 2);
  }
  return b;
}

// How far the samples are from the ideal sine, in dB below its own level; the first and last
// tenth are left out, where the filter meets the silence around the sound.
double ErrorDb(const std::vector<std::int16_t>& got, double hz, int rate, double amplitude)
{
  double error = 0, signal = 0;
  for (std::size_t i = got.size() / 10; i < got.size() * 9 / 10; ++i) {
    // The ideal starts at phase zero like the input, so a delay added by the resampler counts as
    // error too.
    double want = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    error += (got[i] - want) * (got[i] - want);
    signal += want * want;
  }
  return 10 * std::log10(error / signal);
}

double LevelDb(const std::vector<std::int16_t>& got)
{
  double sum = 0;
  const std::size_t from = got.size() / 10, to = got.size() * 9 / 10;
  for (std::size_t i = from; i < to; ++i)
    sum += static_cast<double>(got[i]) * got[i];
  return 10 * std::log10(sum / static_cast<double>(to - from) / (32768.0 * 32768.0));
}

TEST(PcmConvert, AnotherRateIsResampled)
{
  struct Rate {
    int from;
    double hz;
  };
  // Down, up, and at rates with no small common factor with the device's.
  for (Rate r : {Rate{44100, 1000}, Rate{48000, 3000}, Rate{11025, 440}, Rate{8000, 2500},
                 Rate{96000, 8000}, Rate{22051, 5000}}) {
    SCOPED_TRACE(r.from);
    Bytes pcm = Sine(r.hz, r.from, static_cast<std::size_t>(r.from / 4), 16000);
    auto out = ToDeviceSamples({r.from, 1, 16, pcm}, 22050);
    EXPECT_EQ(out.size(), (pcm.size() / 2 * 22050 + static_cast<std::size_t>(r.from) - 1) /
                              static_cast<std::size_t>(r.from));
    EXPECT_LT(ErrorDb(out, r.hz, 22050, 16000), -70.0);
  }
}

TEST(PcmConvert, WhatTheDeviceRateCannotHoldIsFilteredOut)
{
  // 15 kHz is above the 11025 Hz a 22050 Hz device can play: folded back it would be heard at
  // 7 kHz.
  Bytes pcm = Sine(15000, 48000, 12000, 16000);
  EXPECT_LT(LevelDb(ToDeviceSamples({48000, 1, 16, pcm}, 22050)), -90.0);
}

// A card at another rate than the game's is fed each frame between two of the clip's own, in
// proportion, and silence past its end; at the game's own rate the clip as it is.
TEST(PcmConvert, ACardsOwnRateIsFedFrameByFrame)
{
  const std::vector<std::int16_t> clip = {0, 1000, -1000, 3000};
  struct Rates {
    int clip, card;
    std::vector<std::int16_t> fed; // one frame more than the card plays: silence
  };
  const Rates cases[] = {
      {22050, 22050, {0, 1000, -1000, 3000, 0}},
      // Twice the clip's: a frame between each two, the last one halfway to the silence after.
      {22050, 44100, {0, 500, 1000, 0, -1000, 1000, 3000, 1500, 0}},
      {44100, 22050, {0, -1000, 0}},
      // Two of the clip's frames to three of the card's: a third of the way from 1000 to -1000
      // and two thirds from -1000 to 3000, each step cut toward zero (666 of 666.7).
      {22050, 33075, {0, 666, 334, -1000, 1666, 2000, 0}},
  };
  for (const Rates& r : cases) {
    SCOPED_TRACE(r.card);
    EXPECT_EQ(FramesAtRate(clip.size(), r.clip, r.card), r.fed.size() - 1);
    std::vector<std::int16_t> fed(r.fed.size());
    for (std::size_t f = 0; f < fed.size(); ++f)
      fed[f] = FrameAtRate(clip, f, r.clip, r.card);
    EXPECT_EQ(fed, r.fed);
  }
}

} // namespace
