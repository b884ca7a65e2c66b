// The real program, played through a pseudo-terminal or a pipe: exact bytes out, status 0, and
// the terminal as it was.
#include "tests/support/pty_game.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

TEST(GameOnTerminal, QuitKeysEndAtOnceAndOtherKeysOnlyCount)
{
  struct Case {
    std::string keys;
    int countLines;
  };
  // Upper case, other letters, and the three bytes of an arrow key do nothing.
  const Case cases[] = {{"q", 1}, {"x", 1}, {"IKQXz\x1b[Aq", 9}, {"ikkiiq", 6}};
  for (const Case& c : cases) {
    RunningGame game = StartGame();
    ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
    ExpectKeyModeWhilePlaying(game);
    SendKeys(game, c.keys);
    ExpectCleanExit(FinishGame(game));
    EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, c.countLines))) << c.keys;
    EXPECT_TRUE(SameSettings(game.after, game.before)) << c.keys;
  }
}

TEST(GameOnTerminal, FiveWrongGuessesLose)
{
  RunningGame game = StartGame();
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, OnTerminal(LossTranscript()));
  EXPECT_TRUE(SameSettings(game.after, game.before));
}

TEST(GameOnTerminal, SearchingOnTheFeedbackWins)
{
  RunningGame game = StartGame();
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  std::string expected = OnTerminal(instructions);
  PlayToWin(game, expected);
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, expected);
  EXPECT_TRUE(SameSettings(game.after, game.before));
}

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

TEST(GameOnPipe, WithoutASoundDeviceTheGamePlaysInText)
{
  RunningGame game = StartGame({{"AUDIODEV", "no-such-device"}}, true);
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game, std::chrono::seconds(5)));
  EXPECT_EQ(game.output, LossTranscript());
  EXPECT_NE(game.errors.find("no sound"), std::string::npos) << game.errors;
}

} // namespace
