// The sound layer on its own, on SDL's disk and dummy drivers.
#include "audio/device.h"
#include "audio/fsound.h"
#include "tests/recording.h"
#include "tests/wait_until_silent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

const std::string bankPath = GBE_GAME_DIR "/Numbers.fsb";

std::string TempPath(const std::string& name)
{
  return (std::filesystem::temp_directory_path() / ("gbe-" + std::to_string(getpid()) + "-" + name))
      .string();
}

TEST(SoundLayer, ASentencePlaysItsWordsBackToBack)
{
  const std::string file = TempPath("sentence.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
  FSOUND_STREAM* stream = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  ASSERT_NE(stream, nullptr);
  const int twentyOne[2] = {19, 0};
  FSOUND_Stream_SetSubStreamSentence(stream, twentyOne, 2);
  FSOUND_Stream_Play(0, stream);
  WaitUntilSilent();
  FSOUND_Close();

  Samples joined = BankWord(bankPath, 19);
  Samples one = BankWord(bankPath, 0);
  joined.insert(joined.end(), one.begin(), one.end());
  EXPECT_EQ(CheckHeardInOrder(RawFileSamples(file), {{"twenty one", joined, true}}), "");
  std::filesystem::remove(file);
}

// A device that plays, only far slower than it should (as on a machine too busy for it), is
// waited for until it has played the cue to its end, however long past the cue's own length:
// here SDL's disk driver takes 30 ms for each 11.6 ms period, so the win cue's 2.2 s take
// nearly 6. A device that stops altogether is not: see GameWithAStalledDevice.
TEST(SoundLayer, ASlowDeviceThatStillPlaysIsWaitedFor)
{
  const std::string file = TempPath("slow.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "30", 1);
  ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
  const std::string cuePath = GBE_GAME_DIR "/Congratulations.wav";
  FSOUND_SAMPLE* cue = FSOUND_Sample_Load(0, cuePath.c_str(), 0, 0, 0);
  ASSERT_NE(cue, nullptr);
  FSOUND_PlaySound(0, cue);
  WaitUntilSilent(std::chrono::seconds(20));
  // What the device had played when the channel fell silent; the driver writes through a stdio
  // buffer and feeds a period ahead.
  auto played = static_cast<std::size_t>(std::filesystem::file_size(file) / 2);
  FSOUND_Close();
  unsetenv("SDL_DISKAUDIODELAY");
  const std::size_t cueSamples = WavFileSamples(cuePath).size();
  EXPECT_GE(played + 4096 / 2 + 2 * 256, cueSamples)
      << "the channel fell silent with " << played << " of the cue's " << cueSamples
      << " samples played";
  std::filesystem::remove(file);
}

TEST(SoundLayer, ADamagedBankOrCueIsSilentAndHarmless)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
  const std::string bad = TempPath("bad.fsb");
  std::ifstream in(bankPath, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  // A bank whose last word lost its tail, and one whose sixth word claims more data than it
  // holds (its WAV header's data size, 40 bytes into the word).
  std::string cut = bytes.substr(0, bytes.size() - 100);
  std::string overlong = bytes;
  std::size_t sixth = 0;
  for (std::size_t i = 0; i < 4; ++i)
    sixth |= static_cast<std::size_t>(static_cast<unsigned char>(bytes[12 + 8 * 5 + i])) << (8 * i);
  ASSERT_EQ(overlong.compare(sixth + 36, 4, "data"), 0);
  overlong.replace(sixth + 40, 4, "\xff\xff\xff\x7f");
  for (const std::string& damaged : {cut, overlong}) {
    std::ofstream(bad, std::ios::binary) << damaged;
    FSOUND_STREAM* stream = FSOUND_Stream_Open(bad.c_str(), 0, 0, 0);
    EXPECT_EQ(stream, nullptr);
    FSOUND_Stream_SetSubStream(stream, 0);
    FSOUND_Stream_Play(0, stream);
    EXPECT_FALSE(FSOUND_IsPlaying(0));
  }
  EXPECT_EQ(FSOUND_Sample_Load(0, TempPath("missing.wav").c_str(), 0, 0, 0), nullptr);
  EXPECT_EQ(FSOUND_Sample_Load(0, bad.c_str(), 0, 0, 0), nullptr) << "a bank is not a WAV";
  FSOUND_Close();
  std::filesystem::remove(bad);
}

bool DeviceOpen()
{
  return DeviceHeld();
}

bool DeviceClosesWithin(std::chrono::milliseconds limit)
{
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (DeviceOpen() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !DeviceOpen();
}

TEST(SoundLayer, TheDeviceClosesWhileNothingPlaysAndTheNextSoundOpensIt)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
  // Closed soon after the start when nothing plays; the bank, read for the first time while
  // the device is closed, is heard.
  EXPECT_TRUE(DeviceClosesWithin(std::chrono::milliseconds(500)));
  FSOUND_STREAM* stream = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  ASSERT_NE(stream, nullptr);
  FSOUND_Stream_SetSubStream(stream, 0);
  FSOUND_Stream_Play(0, stream);
  EXPECT_TRUE(FSOUND_IsPlaying(0));
  WaitUntilSilent();
  EXPECT_TRUE(DeviceClosesWithin(std::chrono::milliseconds(500)));

  // A word from the bank already read, a two-word sentence, and a cue loaded for the first time
  // while the device is closed: each is heard again.
  const int twentyOne[2] = {19, 0};
  FSOUND_STREAM* again = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  EXPECT_EQ(again, stream);
  FSOUND_Stream_SetSubStream(again, 1);
  FSOUND_Stream_Play(0, again);
  EXPECT_TRUE(FSOUND_IsPlaying(0));
  WaitUntilSilent();
  ASSERT_TRUE(DeviceClosesWithin(std::chrono::milliseconds(500)));
  FSOUND_Stream_SetSubStreamSentence(again, twentyOne, 2);
  FSOUND_Stream_Play(0, again);
  EXPECT_TRUE(FSOUND_IsPlaying(0));
  WaitUntilSilent();
  ASSERT_TRUE(DeviceClosesWithin(std::chrono::milliseconds(500)));
  FSOUND_SAMPLE* cue = FSOUND_Sample_Load(0, GBE_GAME_DIR "/TooLow.wav", 0, 0, 0);
  ASSERT_NE(cue, nullptr);
  FSOUND_PlaySound(0, cue);
  EXPECT_TRUE(FSOUND_IsPlaying(0));

  // A long sound cut off early lets the device go soon after the end of what cut it off, not
  // at its own end: the intro is seven seconds long.
  WaitUntilSilent();
  ASSERT_TRUE(DeviceClosesWithin(std::chrono::milliseconds(500)));
  FSOUND_PlaySound(0, FSOUND_Sample_Load(0, GBE_GAME_DIR "/Intro.wav", 0, 0, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(DeviceOpen());
  FSOUND_Stream_SetSubStream(again, 1);
  FSOUND_Stream_Play(0, again);
  EXPECT_TRUE(DeviceClosesWithin(std::chrono::milliseconds(1000)));
  FSOUND_PlaySound(0, cue);

  // A sound that cuts off another keeps the device open until the later one has ended: here
  // past the end of the first cue (0.82 s), well before that of the second (0.3 + 0.84 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FSOUND_PlaySound(0, FSOUND_Sample_Load(0, GBE_GAME_DIR "/TooHigh.wav", 0, 0, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(FSOUND_IsPlaying(0));
  EXPECT_TRUE(DeviceOpen());
  FSOUND_Close();
  EXPECT_FALSE(DeviceOpen());
}

TEST(SoundLayer, WithoutADeviceEveryCallIsANoOp)
{
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  FSOUND_Init(22050, 1, 0);
  FSOUND_STREAM* stream = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  FSOUND_Stream_SetSubStream(stream, 0);
  FSOUND_Stream_Play(0, stream);
  FSOUND_PlaySound(0, FSOUND_Sample_Load(0, GBE_GAME_DIR "/Intro.wav", 0, 0, 0));
  // The device is looked for on a thread of its own; once it is known to be missing, nothing
  // is playing, long before the intro's own length is up.
  WaitUntilSilent(std::chrono::seconds(2));
  EXPECT_FALSE(FSOUND_IsPlaying(0));
  EXPECT_FALSE(DeviceOpen());
  FSOUND_Close();
}

} // namespace
