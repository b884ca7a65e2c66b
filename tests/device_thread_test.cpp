// The device thread against the null driver, which plays nowhere at the pace the test sets and
// stalls, hangs, fails and goes away when told: the thread's bound on a clip, its release, and
// how it loses sound and finds it again, with no server or card. Every wait is on a condition,
// with a bound that only catches a hang.
#include "audio/core/device.h"
#include "audio/core/fsound.h"
#include "audio/linux/driver.h"
#include "audio/linux/driver_null.h"
#include "tests/support/bytes.h"
#include "tests/support/sound_bytes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/text.h"
#include "tests/support/wait.h"
#include "tests/support/wait_until_silent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int rate = 22050;
// The device's own give-up margin past a clip's length and its last progress, and room for a
// loaded machine: the bound of a wait that only catches a clip never given up.
constexpr auto margin = 1s;
constexpr auto slack = 2s;

// What the sound layer tells the player, taken from standard error into a file while this
// lives: the device thread tells it when it learns it, so a test waits for the words.
struct ToldToPlayer {
  explicit ToldToPlayer(std::filesystem::path file) : path(std::move(file))
  {
    std::fflush(stderr);
    saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1) {
      ADD_FAILURE() << "cannot write " << path;
      return;
    }
    dup2(fd, 2);
    close(fd);
  }
  ~ToldToPlayer()
  {
    dup2(saved, 2);
    close(saved);
  }
  ToldToPlayer(const ToldToPlayer&) = delete;
  ToldToPlayer& operator=(const ToldToPlayer&) = delete;

  std::string Text() const
  {
    return ReadText(path);
  }
  // True once the words told are `expected`, within the bound.
  bool Becomes(const std::string& expected) const
  {
    return WaitFor([&] { return Text() == expected; }, slack);
  }

  std::filesystem::path path;
  int saved = -1;
};

class NullDeviceThread : public testing::Test {
protected:
  static void SetUpTestSuite()
  {
    DeviceChooseNullDriver();
  }

  // Opens the sound layer on a device scripted as `how`, and loads a clip of `frames` frames.
  void Open(const NullDevice& how, std::uint32_t clipFrames)
  {
    ScriptNullDevice(how);
    ASSERT_FALSE(folder.path.empty());
    frames = clipFrames;
    std::string path = folder.path / "clip.wav";
    // A quiet square wave at the game's rate.
    ASSERT_TRUE(WriteBytes(path, SquareWav({"16-bit", 1, 1, 16}, rate, frames, 0x400, 100)));
    ASSERT_TRUE(FSOUND_Init(rate, 1, 0));
    clip = FSOUND_Sample_Load(0, path.c_str(), 0, 0, 0);
    ASSERT_NE(clip, nullptr);
    before = SeenByNullDevice();
  }

  void TearDown() override
  {
    // Whatever hung is let go, so that the thread can end with the device.
    ScriptNullDevice({});
    FSOUND_Close();
  }

  std::chrono::milliseconds Length() const
  {
    return std::chrono::milliseconds(frames * 1000 / rate);
  }

  TempFolder folder{"null-device"};
  std::uint32_t frames = 0;
  FSOUND_SAMPLE* clip = nullptr;
  NullDeviceSeen before;
};

TEST_F(NullDeviceThread, AClipPlaysToItsEndAndTheDeviceIsLetGoOnceIdle)
{
  ASSERT_NO_FATAL_FAILURE(Open({}, rate / 4));
  ASSERT_EQ(FSOUND_PlaySound(0, clip), 0);
  EXPECT_TRUE(FSOUND_IsPlaying(0));
  ASSERT_TRUE(WaitUntilSilent(Length() + margin + slack)) << "never fell silent";
  EXPECT_EQ(SeenByNullDevice().played, frames) << "given up before its end";
  EXPECT_TRUE(WaitFor([] { return !DeviceHeld(); }, slack)) << "the device is still held";
  NullDeviceSeen after = SeenByNullDevice();
  EXPECT_EQ(after.starts, before.starts + 1);
  EXPECT_GT(after.idles, before.idles);
}

// A device that plays slowly keeps telling how far it has got, and is waited for past the bound
// its clip's length alone would set: twenty times as long as the clip, well past a margin.
TEST_F(NullDeviceThread, ASlowDeviceIsWaitedForToTheClipsEnd)
{
  ASSERT_NO_FATAL_FAILURE(Open({.pace = 0.05}, rate / 10));
  ASSERT_EQ(FSOUND_PlaySound(0, clip), 0);
  ASSERT_TRUE(WaitUntilSilent(20 * Length() + margin + slack)) << "never fell silent";
  EXPECT_EQ(SeenByNullDevice().played, frames) << "given up while it still played";
}

// A device that stops, by itself or stuck in its driver where the thread cannot ask it anything,
// never says the clip has finished: the wait for it ends all the same, at the device's one
// bound past the clip's length.
TEST_F(NullDeviceThread, AStalledOrStuckDeviceHasItsClipGivenUpWithinTheBound)
{
  for (bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "stuck in its driver" : "stalled");
    ASSERT_NO_FATAL_FAILURE(Open({.hangs = stuck, .pace = 0}, rate / 5));
    ASSERT_EQ(FSOUND_PlaySound(0, clip), 0);
    EXPECT_TRUE(FSOUND_IsPlaying(0));
    EXPECT_TRUE(WaitUntilSilent(Length() + margin + slack)) << "the clip was never given up";
    EXPECT_EQ(SeenByNullDevice().played, 0u);
    if (!stuck) {
      EXPECT_TRUE(WaitFor([] { return !DeviceHeld(); }, slack)) << "the stalled device is held";
    }
    TearDown();
  }
}

// Sound lost while a clip plays (the device gone, or one released while idle that cannot be
// had again) is told once, ends the clip, and is looked for again by itself; when it comes back
// the player hears so. A device gone that opens again at once is simply opened again.
TEST_F(NullDeviceThread, SoundLostIsToldAndFoundAgainByItself)
{
  struct Loss {
    const char* what;
    NullDevice how;
    const char* told;
  };
  const Loss losses[] = {
      {"gone",
       {.opens = false, .gone = true, .pace = 0},
       "guess-by-ear: sound lost (the null device is not there); playing on in text\n"
       "guess-by-ear: sound is back\n"},
      {"cannot start",
       {.startFails = true},
       "guess-by-ear: sound lost (the null device is not there); playing on in text\n"
       "guess-by-ear: sound is back\n"},
      {"gone and opened again", {.gone = true, .pace = 0}, ""},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.what);
    ASSERT_NO_FATAL_FAILURE(Open({.pace = 0}, rate));
    {
      ToldToPlayer told(folder.path / "told");
      if (loss.how.startFails)
        ScriptNullDevice(loss.how);
      ASSERT_EQ(FSOUND_PlaySound(0, clip), 0);
      if (!loss.how.startFails)
        ScriptNullDevice(loss.how);
      int closed = before.closes;
      bool seen = WaitFor([closed] { return SeenByNullDevice().closes > closed; }, slack);
      EXPECT_TRUE(seen) << "the loss was never seen";
      EXPECT_TRUE(WaitUntilSilent(slack)) << "the lost clip still plays";
      ScriptNullDevice({});
      int opened = before.opens;
      bool back = WaitFor([opened] { return SeenByNullDevice().opens > opened; }, 1s + slack);
      EXPECT_TRUE(back) << "never opened again";
      EXPECT_TRUE(told.Becomes(loss.told)) << told.Text();
    }
    TearDown();
  }
}

// No device at the start is told at the start, in one line, and the device is tried again by
// itself until it opens.
TEST_F(NullDeviceThread, NoDeviceAtTheStartIsToldAndTriedAgain)
{
  std::string atStart;
  {
    ToldToPlayer told(folder.path / "told");
    ASSERT_NO_FATAL_FAILURE(Open({.opens = false}, rate / 10));
    atStart = told.Text();
  }
  EXPECT_EQ(atStart, "guess-by-ear: no sound (the null device is not there); playing on in text\n");
  EXPECT_FALSE(FSOUND_IsPlaying(0));
  EXPECT_EQ(FSOUND_PlaySound(0, clip), 0);
  EXPECT_TRUE(WaitUntilSilent(slack)) << "a clip with no device to play it still plays";
  ToldToPlayer told(folder.path / "told-later");
  ScriptNullDevice({});
  int opened = before.opens;
  EXPECT_TRUE(WaitFor([opened] { return SeenByNullDevice().opens > opened; }, 1s + slack))
      << "never tried again";
  std::string back = "guess-by-ear: sound is back\n";
  EXPECT_TRUE(told.Becomes(back)) << told.Text();
}

} // namespace
