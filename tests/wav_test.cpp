#include "audio/wav.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& b, std::uint32_t v, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutAt(Bytes& b, std::size_t at, std::uint32_t v, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutTag(Bytes& b, const char* tag)
{
  b.insert(b.end(), tag, tag + 4);
}

// A 22050 Hz mono 16-bit WAV of four samples: RIFF at 0, fmt at 12, data at 36, samples at 44.
Bytes SmallWav()
{
  Bytes b;
  b.reserve(64); // also spares GCC 12 a false -Wstringop-overflow on the first insert
  PutTag(b, "RIFF");
  Put(b, 36 + 8, 4);
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  Put(b, 16, 4);
  Put(b, 1, 2);         // PCM
  Put(b, 1, 2);         // channels
  Put(b, 22050, 4);     // rate
  Put(b, 22050 * 2, 4); // bytes per second
  Put(b, 2, 2);         // block align
  Put(b, 16, 2);        // bits
  PutTag(b, "data");
  Put(b, 8, 4);
  b.insert(b.end(), {1, 0, 2, 0, 3, 0, 4, 0});
  return b;
}

TEST(Wav, FindsTheSamplesPastOtherChunks)
{
  Bytes wav = SmallWav();
  // An odd-sized chunk, padded to even, between the format and the data.
  Bytes list;
  PutTag(list, "LIST");
  Put(list, 3, 4);
  list.insert(list.end(), {9, 9, 9, 0});
  wav.insert(wav.begin() + 36, list.begin(), list.end());
  PutAt(wav, 4, static_cast<std::uint32_t>(wav.size() - 8), 4);

  auto sound = ParseWav(wav);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->rate, 22050);
  EXPECT_EQ(sound->channels, 1);
  EXPECT_EQ(sound->bits, 16);
  EXPECT_EQ(Bytes(sound->pcm.begin(), sound->pcm.end()), (Bytes{1, 0, 2, 0, 3, 0, 4, 0}));
}

TEST(Wav, KeepsWholeFramesOnly)
{
  Bytes wav = SmallWav();
  PutAt(wav, 40, 7, 4); // seven bytes of 16-bit samples: the last one is half a frame
  auto sound = ParseWav(wav);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->pcm.size(), 6u);
}

TEST(Wav, RefusesDamagedAndUnsupportedFiles)
{
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }},
      {"cut inside the RIFF header", [](Bytes& b) { b.resize(11); }},
      {"cut inside the format", [](Bytes& b) { b.resize(30); }},
      {"cut inside the data", [](Bytes& b) { b.resize(48); }},
      {"not RIFF", [](Bytes& b) { b[0] = 'X'; }},
      {"not WAVE", [](Bytes& b) { b[8] = 'X'; }},
      {"RIFF size past the end", [](Bytes& b) { PutAt(b, 4, 1000, 4); }},
      {"data size past the end", [](Bytes& b) { PutAt(b, 40, 0x7fffffff, 4); }},
      {"data size wraps", [](Bytes& b) { PutAt(b, 40, 0xffffffff, 4); }},
      {"format chunk past the end", [](Bytes& b) { PutAt(b, 16, 0xfffffff0, 4); }},
      {"format chunk too small", [](Bytes& b) { PutAt(b, 16, 8, 4); }},
      {"not plain PCM", [](Bytes& b) { PutAt(b, 20, 3, 2); }},
      {"no channels", [](Bytes& b) { PutAt(b, 22, 0, 2); }},
      {"three channels", [](Bytes& b) { PutAt(b, 22, 3, 2); }},
      {"rate of zero", [](Bytes& b) { PutAt(b, 24, 0, 4); }},
      {"absurd rate", [](Bytes& b) { PutAt(b, 24, 0xffffffff, 4); }},
      {"24-bit", [](Bytes& b) { PutAt(b, 34, 24, 2); }},
      {"block size disagrees", [](Bytes& b) { PutAt(b, 32, 4, 2); }},
      {"no samples",
       [](Bytes& b) {
         PutAt(b, 40, 0, 4);
         b.resize(44);
         PutAt(b, 4, 36, 4);
       }},
      {"data before format",
       [](Bytes& b) {
         Bytes swapped(b.begin(), b.begin() + 12);
         swapped.insert(swapped.end(), b.begin() + 36, b.end());
         swapped.insert(swapped.end(), b.begin() + 12, b.begin() + 36);
         b = swapped;
       }},
      {"no data chunk", [](Bytes& b) { b[36] = 'X'; }},
  };
  for (const Case& c : cases) {
    Bytes wav = SmallWav();
    ASSERT_TRUE(ParseWav(wav));
    c.damage(wav);
    EXPECT_FALSE(ParseWav(wav)) << c.what;
  }
}

} // namespace
