#include "tests/shared/game_on_terminal_checks.h"

#include "tests/shared/game_expectations.h"

#include <sys/wait.h>

std::string ProgramName(const testing::TestParamInfo<GameProgram>& info)
{
  return info.param.name;
}

void PrintTo(const GameProgram& program, std::ostream* os)
{
  *os << program.name;
}

namespace {

TEST_P(GameOnTerminal, QuitKeysEndAtOnceAndOtherKeysOnlyCount)
{
  struct Case {
    std::string keys;
    int countLines; // besides those the arrow keys bring
    int arrows;
  };
  // Upper case, other letters, and an arrow key do nothing.
  const Case cases[] = {{"q", 1, 0}, {"x", 1, 0}, {"IKQXz\x1b[Aq", 6, 1}, {"ikkiiq", 6, 0}};
  const GameProgram& program = GetParam();
  for (const Case& c : cases) {
    RunningGame game = program.start();
    ASSERT_TRUE(program.readyForKeys(game)) << game.output << game.errors;
    if (program.setsTerminalModes)
      ExpectKeyModeWhilePlaying(game);
    SendKeys(game, c.keys);
    ExpectCleanExit(FinishGame(game), game);
    EXPECT_EQ(game.output, OnTerminal(program.text.instructions +
                                      CountLines(0, c.countLines + c.arrows * program.keysPerArrow,
                                                 program.text)))
        << c.keys;
    EXPECT_TRUE(SameSettings(game.after, game.before)) << c.keys;
  }
}

// The scripted loss on a game just started: its text, its status, and the terminal as it was.
void ExpectTheScriptedLoss(const GameProgram& program, RunningGame& game)
{
  ASSERT_TRUE(program.readyForKeys(game)) << game.output << game.errors;
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game, program.endTimeout), game);
  EXPECT_EQ(game.output, OnTerminal(LossTranscript(program.text)));
  EXPECT_TRUE(SameSettings(game.after, game.before));
}

TEST_P(GameOnTerminal, FiveWrongGuessesLose)
{
  RunningGame game = GetParam().start();
  ExpectTheScriptedLoss(GetParam(), game);
}

TEST_P(GameOnTerminal, SearchingOnTheFeedbackWins)
{
  const GameProgram& program = GetParam();
  RunningGame game = program.start();
  ASSERT_TRUE(program.readyForKeys(game)) << game.output << game.errors;
  std::string expected = OnTerminal(program.text.instructions);
  PlayToWin(game, expected, std::chrono::milliseconds(0), program.text);
  ExpectCleanExit(FinishGame(game, program.endTimeout), game);
  EXPECT_EQ(game.output, expected);
  EXPECT_TRUE(SameSettings(game.after, game.before));
}

// The loss cue's wait must end too, with no device to play it.
TEST_P(GameOnTerminal, WithoutASoundDeviceTheGamePlaysInTextAndItsWaitsEnd)
{
  RunningGame game = GetParam().startWithoutADevice();
  ASSERT_TRUE(GetParam().readyForKeys(game)) << game.output << game.errors;
  // Said by the first count line, every time at the same place, for a screen reader to read.
  if (GetParam().errorsInStep) {
    EXPECT_NE(game.errors.find(GetParam().text.noSound), std::string::npos)
        << "not said by the first count line: " << game.errors;
  }
  ExpectTheScriptedLoss(GetParam(), game);
  EXPECT_NE(game.errors.find(GetParam().text.noSound), std::string::npos) << game.errors;
}

} // namespace
