/*
 * Tests ParseWav on WAV files built in memory: what it returns for files it reads, and which
 * Reason it gives for files it refuses. SilentWav varies the sample format and leaves the samples
 * zero, while SmallWav gives one fixed 52-byte file whose known offsets the tests overwrite with
 * PutAt. A test that changes a file's length also has to mend the RIFF size at offset 4, unless
 * the mismatch is the very thing being tested.
 */
#include "audio/formats/wav.h"
#include "tests/shared/refusal_table.h"
#include "tests/support/sound_bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// `frames` zero frames at 44100 Hz.
Bytes SilentWav(const WavFormat& f, std::uint32_t frames)
{
  // One frame is channels * bits / 8 bytes: three frames of 24-bit stereo take 3 * 6 = 18. The
  // division drops a remainder, so a 12-bit mono frame counts as one byte.
  return WavOf(f, 44100,
               Bytes(std::size_t{frames} * static_cast<std::size_t>(f.channels * f.bits / 8)));
}

// A 22050 Hz mono 16-bit WAV of four samples: RIFF at 0, fmt at 12, data at 36, samples at 44.
Bytes SmallWav()
{
  // Little-endian samples 1, 2, 3 and 4, all different, so that a lost or shifted byte shows. The
  // RIFF size of the finished file is 52 - 8 = 44.
  return WavOf({"16-bit", 1, 1, 16}, 22050, {1, 0, 2, 0, 3, 0, 4, 0});
}

TEST(Wav, FindsTheSamplesPastOtherChunks)
{
  Bytes wav = SmallWav();
  // An odd-sized chunk, padded to even, between the format and the data.
  Bytes list;
  AppendTag(list, "LIST");
  Append(list, 3, 4);
  list.insert(list.end(), {9, 9, 9, 0});
  // Offset 36 is where the data chunk began; the 12 bytes of LIST push it to 48 and its samples to
  // 56.
  wav.insert(wav.begin() + 36, list.begin(), list.end());
  // Only after the insertion is the length final: 64 bytes, so the size becomes 56.
  PutAt(wav, 4, static_cast<std::uint32_t>(wav.size() - 8), 4);

  auto sound = ParseWav(wav);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->rate, 22050);
  EXPECT_EQ(sound->channels, 1);
  EXPECT_EQ(sound->bits, 16);
  EXPECT_EQ(Bytes(sound->pcm.begin(), sound->pcm.end()), (Bytes{1, 0, 2, 0, 3, 0, 4, 0}));
}

TEST(Wav, ReadsEachSampleFormatAndRefusesOthers)
{
  const WavFormat read[] = {
      {"8-bit", 1, 1, 8},
      {"16-bit stereo", 1, 2, 16},
      {"24-bit", 1, 1, 24},
      {"32-bit", 1, 2, 32},
      {"float", 3, 1, 32},
      {"extensible 16-bit", 1, 1, 16, true},
      {"extensible 24-bit stereo", 1, 2, 24, true},
      {"extensible 20 bits in 24", 1, 1, 24, true, 20},
      {"extensible float", 3, 2, 32, true},
  };
  for (const WavFormat& f : read) {
    auto sound = ParseWav(SilentWav(f, 3));
    ASSERT_TRUE(sound) << f.what;
    EXPECT_EQ(sound->rate, 44100) << f.what;
    EXPECT_EQ(sound->channels, f.channels) << f.what;
    EXPECT_EQ(sound->bits, f.bits) << f.what;
    EXPECT_EQ(sound->floating, f.tag == 3) << f.what;
    // Three whole frames whatever the format. 20 bits in 24 still take three bytes each, so that
    // row expects 9 bytes and a depth of 24.
    EXPECT_EQ(sound->pcm.size(), static_cast<std::size_t>(3 * f.channels * f.bits / 8)) << f.what;
  }
  const WavFormat refused[] = {
      {"ADPCM", 2, 1, 16},
      {"float of 16 bits", 3, 1, 16},
      {"float of 64 bits", 3, 1, 64},
      {"12 bits", 1, 1, 12},
      {"40 bits", 1, 1, 40},
      {"extensible, more bits that count than there are", 1, 1, 16, true, 24},
      {"extensible, no bits that count", 1, 1, 16, true, -1},
      {"extensible of another GUID", 1, 1, 16, true, 0, 0x01},
      {"extensible ADPCM", 2, 1, 16, true},
  };
  // Each row is copied, since the table is const and validBits may be replaced below.
  for (WavFormat f : refused) {
    if (f.validBits < 0)
      f.validBits = 0x10000; // written as 0 in its 16 bits
    // Starts as a value no row expects, so a refusal that leaves the reason unset fails the
    // comparison.
    Reason why = noReasonGiven;
    EXPECT_FALSE(ParseWav(SilentWav(f, 3), &why)) << f.what;
    EXPECT_EQ(why, Reason::sampleFormat) << f.what;
  }
  // The extension promised by the tag but cut off: the chunk as short as a plain one, and the
  // extension's size saying less than its fields.
  Bytes shortChunk = SilentWav({"", 1, 1, 16}, 3);
  // The tag at 20 now says extensible, but the chunk still holds only its 16 plain bytes.
  PutAt(shortChunk, 20, 0xfffe, 2);
  EXPECT_FALSE(ParseWav(shortChunk)) << "extensible in 16 bytes";
  Bytes shortExtension = SilentWav({"", 1, 1, 16, true}, 3);
  // The extension's size field follows the 16 plain bytes of the format, at 20 + 16 = 36.
  PutAt(shortExtension, 36, 10, 2);
  EXPECT_FALSE(ParseWav(shortExtension)) << "an extension of 10 bytes";
}

TEST(Wav, KeepsWholeFramesOnly)
{
  Bytes wav = SmallWav();
  PutAt(wav, 40, 7, 4); // seven bytes of 16-bit samples: the last one is half a frame
  auto sound = ParseWav(wav);
  ASSERT_TRUE(sound);
  // Three frames of two bytes; the seventh byte is dropped and the file is still accepted.
  EXPECT_EQ(sound->pcm.size(), 6u);
}

// Each refusal says what is wrong, in the words the player is told after "it is".
TEST(Wav, RefusesDamagedAndUnsupportedFilesSayingWhy)
{
  // Named here: in a row of the table, clang-format 14 and 19 would lay it out differently.
  const auto text = [](Bytes& b) { b = {'h', 'i', '\n'}; };
  // The offsets are SmallWav's: format size at 16, tag 20, channels 22, rate 24, block size 32,
  // bits 34, data size 40. The huge sizes would pass a bounds check done in 32 bits: 44 +
  // 0xffffffff wraps to 43, inside the file.
  const Damage damages[] = {
      {"empty", [](Bytes& b) { b.clear(); }, Reason::empty},
      {"only the first bytes of the magic", [](Bytes& b) { b.resize(3); }, Reason::cutShort},
      {"cut inside the RIFF header", [](Bytes& b) { b.resize(11); }, Reason::cutShort},
      {"cut inside the format", [](Bytes& b) { b.resize(30); }, Reason::cutShort},
      {"cut inside the data", [](Bytes& b) { b.resize(48); }, Reason::cutShort},
      {"cut before the data",
       [](Bytes& b) {
         b.resize(36);
         // 36 - 8 = 28: the RIFF size agrees with the shortened file, so only the absent data
         // chunk is left to refuse.
         PutAt(b, 4, 28, 4);
       },
       Reason::cutShort},
      {"a few bytes of text", text, Reason::notWav},
      {"not RIFF", [](Bytes& b) { b[0] = 'X'; }, Reason::notWav},
      {"not WAVE", [](Bytes& b) { b[8] = 'X'; }, Reason::notWav},
      {"RIFF size past the end", [](Bytes& b) { PutAt(b, 4, 1000, 4); }, Reason::cutShort},
      {"data size past the end", [](Bytes& b) { PutAt(b, 40, 0x7fffffff, 4); }, Reason::cutShort},
      {"data size wraps", [](Bytes& b) { PutAt(b, 40, 0xffffffff, 4); }, Reason::cutShort},
      {"format chunk past the end", [](Bytes& b) { PutAt(b, 16, 0xfffffff0, 4); },
       Reason::cutShort},
      {"format chunk too small", [](Bytes& b) { PutAt(b, 16, 8, 4); }, Reason::damaged},
      {"float of 16 bits", [](Bytes& b) { PutAt(b, 20, 3, 2); }, Reason::sampleFormat},
      {"no channels", [](Bytes& b) { PutAt(b, 22, 0, 2); }, Reason::sampleFormat},
      {"three channels", [](Bytes& b) { PutAt(b, 22, 3, 2); }, Reason::sampleFormat},
      {"rate of zero", [](Bytes& b) { PutAt(b, 24, 0, 4); }, Reason::sampleFormat},
      {"absurd rate", [](Bytes& b) { PutAt(b, 24, 0xffffffff, 4); }, Reason::sampleFormat},
      {"24-bit in the block of 16", [](Bytes& b) { PutAt(b, 34, 24, 2); }, Reason::damaged},
      {"block size disagrees", [](Bytes& b) { PutAt(b, 32, 4, 2); }, Reason::damaged},
      {"no samples",
       [](Bytes& b) {
         PutAt(b, 40, 0, 4);
         b.resize(44);
         // Again a size that matches the length, 44 - 8 = 36, so the empty data chunk is what gets
         // reported.
         PutAt(b, 4, 36, 4);
       },
       Reason::silent},
      {"less than one frame", [](Bytes& b) { PutAt(b, 40, 1, 4); }, Reason::silent},
      {"data before format",
       [](Bytes& b) {
         Bytes swapped(b.begin(), b.begin() + 12);
         swapped.insert(swapped.end(), b.begin() + 36, b.end());
         // The 16-byte data chunk now precedes the 24-byte format chunk; the total stays 52, so
         // the RIFF size needs no change.
         swapped.insert(swapped.end(), b.begin() + 12, b.begin() + 36);
         b = swapped;
       },
       Reason::damaged},
      {"no data chunk", [](Bytes& b) { b[36] = 'X'; }, Reason::cutShort},
  };
  const Bytes wav = SmallWav();
  // The undamaged file must parse, or the refusals below would prove nothing about the damage.
  ASSERT_TRUE(ParseWav(wav));
  ExpectEachRefusedSayingWhy(
      wav, damages, [](const Bytes& b, Reason* why) { return ParseWav(b, why).has_value(); });
}

} // namespace
