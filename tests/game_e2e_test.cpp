// The real program, played through a pseudo-terminal or a pipe: exact bytes out, status 0, and
// the terminal as it was.
#include "tests/pty_game.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

std::string CountLines(int count, int times)
{
  std::string s;
  for (int i = 0; i < times; ++i)
    s += "Tries: " + std::to_string(count) + "\n";
  return s;
}

// Nineteen steps up to twenty, then five guesses of it: always too high, so always a loss.
const std::string losingKeys = std::string(19, 'i') + "     ";

std::string LossTranscript()
{
  std::string s = instructions + CountLines(0, 20) + "\nToo High!\n";
  for (int n = 1; n <= 4; ++n)
    s += CountLines(n, 1) + "\nToo High!\n";
  return s + "Sorry! You lost.\n";
}

void ExpectCleanExit(int status)
{
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

void ExpectKeyModeWhilePlaying(const RunningGame& game)
{
  termios t = TerminalSettings(game);
  EXPECT_FALSE(t.c_lflag & ECHO) << "keys would show on screen";
  EXPECT_FALSE(t.c_lflag & ICANON) << "keys would wait for Enter";
  EXPECT_TRUE(t.c_lflag & ISIG) << "Ctrl-C would not interrupt";
  EXPECT_TRUE(t.c_oflag & OPOST) << "line ends would not return the carriage";
}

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
  RunningGame game = StartGame({{"SDL_AUDIODRIVER", "no-such-driver"}}, true);
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game, std::chrono::seconds(5)));
  EXPECT_EQ(game.output, LossTranscript());
  EXPECT_NE(game.errors.find("no sound"), std::string::npos) << game.errors;
}

} // namespace
