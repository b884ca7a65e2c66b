// The sound layer on its own, on ALSA devices of the test's own: the silent `null`, a `file`
// device for what it was given sample for sample, and the `pulse` plug-in at a private server
// for a device that plays in real time.
#include "audio/core/device.h"
#include "audio/core/fsound.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/recording.h"
#include "tests/support/sound_servers.h"
#include "tests/support/wait_until_silent.h"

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

// The sound layer runs in this process: the device it opens is the one these name.
void UseDevice(const std::string& config, const std::string& device)
{
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  setenv("AUDIODEV", device.c_str(), 1);
}

TEST(SoundLayer, ASentencePlaysItsWordsBackToBack)
{
  AlsaFolder alsa;
  const std::string file = alsa.Path("sentence.raw");
  WriteAlsaConfig(alsa, FilePcm("recorded", file));
  UseDevice(alsa.config, "recorded");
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
  EXPECT_EQ(CheckHeardInOrder(FileDeviceRecording(file), {{"twenty one", joined, true}}), "");
}

TEST(SoundLayer, ADamagedBankOrCueIsSilentAndHarmless)
{
  UseDevice(nullAlsaConfig, "null");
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

// On a device that plays in real time, as a card does: ALSA's pulse plug-in at a private server.
TEST(SoundLayer, TheDeviceClosesWhileNothingPlaysAndTheNextSoundOpensIt)
{
  if (std::string missing = MissingPrograms(ServerKind::PulseAudio); !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  std::string why;
  auto server = StartServer(ServerKind::PulseAudio, why);
  ASSERT_TRUE(server) << why;
  for (const auto& [name, value] : server->clientEnv)
    setenv(name.c_str(), value.c_str(), 1);
  AlsaFolder alsa;
  WriteAlsaConfig(alsa, PulsePcm("paced", server->socket));
  UseDevice(alsa.config, "paced");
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
  UseDevice(nullAlsaConfig, "no-such-device");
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
