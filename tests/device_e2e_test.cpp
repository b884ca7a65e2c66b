// The game with no sound device, and with one that stops taking sound: it plays in text, and
// the waits for the win and loss cues end.
#include "tests/pty_game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(GameWithoutSound, TheWinAndTheLossEndInText)
{
  for (bool win : {false, true}) {
    SCOPED_TRACE(win ? "win" : "loss");
    RunningGame game = StartGame({{"SDL_AUDIODRIVER", "no-such-driver"}}, true);
    std::string expected = instructions;
    if (win) {
      ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
      PlayToWin(game, expected);
    } else {
      SendKeys(game, losingKeys);
      expected = LossTranscript();
    }
    ExpectCleanExit(FinishGame(game));
    EXPECT_EQ(game.output, expected);
    EXPECT_NE(game.errors.find("no sound"), std::string::npos) << game.errors;
  }
}

// SDL's disk driver told to sleep an hour between periods: after its first period the device
// takes no more sound, as when a sound server hangs, and its thread cannot be joined. Every
// ending must still end: the waits for the win and loss cues, and the shutdown after them or
// after a quit. (A FIFO that nobody reads stalls the driver too, but then the driver's own
// buffered file blocks the process's exit, which no real device does.)
TEST(GameWithAStalledDevice, EveryEndingEnds)
{
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("gbe-" + std::to_string(getpid()) + "-stalled.raw"))
                               .string();
  const Env stalled = {
      {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", file}, {"SDL_DISKAUDIODELAY", "3600000"}};
  for (const char* ending : {"loss", "win", "quit"}) {
    SCOPED_TRACE(ending);
    RunningGame game = StartGame(stalled, true);
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    // Long enough for the device to be known as stalled, however soon it stalled.
    std::this_thread::sleep_for(500ms);
    std::string expected = instructions;
    if (ending == std::string("win")) {
      PlayToWin(game, expected);
    } else if (ending == std::string("loss")) {
      SendKeys(game, losingKeys);
      expected = LossTranscript();
    } else {
      SendKeys(game, "iq");
      expected += CountLines(0, 2);
    }
    ASSERT_TRUE(WaitForOutput(game, expected));
    auto textAt = Clock::now();
    ExpectCleanExit(FinishGame(game));
    EXPECT_EQ(game.output, expected);
    std::printf(
        "%s: the game ended %lld ms after its last text\n", ending,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - textAt).count()));
  }
  std::filesystem::remove(file);
}

} // namespace
