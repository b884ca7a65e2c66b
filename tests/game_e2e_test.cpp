// The real program, played through a pseudo-terminal or a pipe: exact bytes out, status 0, and
// the terminal as it was.
#include "tests/shared/game_expectations.h"
#include "tests/shared/game_on_terminal_checks.h"
#include "tests/support/pty_game.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

// On a device by a name that no configuration holds.
RunningGame StartWithoutADevice()
{
  return StartGame({{"AUDIODEV", "no-such-device"}});
}

// The game itself, as a player starts it.
const GameProgram linuxGame{
    .name = "Game",
    .start = [] { return StartGame(); },
    .startWithoutADevice = StartWithoutADevice,
    .readyForKeys = [](RunningGame& game) { return WaitForOutput(game, "Tries: 0"); }};

INSTANTIATE_TEST_SUITE_P(, GameOnTerminal, testing::Values(linuxGame), ProgramName);

TEST(GameOnPipe, ScriptedKeysPlayTheSameGame)
{
  RunningGame game = StartGame({}, true);
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, LossTranscript());
}

TEST(GameOnPipe, EndOfInputEndsTheGameAsAQuit)
{
  RunningGame game = StartGame({}, true);
  SendKeys(game, "ik");
  CloseInput(game);
  ExpectCleanExit(FinishGame(game, std::chrono::seconds(5)));
  EXPECT_EQ(game.output, instructions + CountLines(0, 3));
}

} // namespace
