/*
 * Judges the status a finished game left with waitpid, and reads the live terminal's flags while a
 * game still runs.
 */
#include "tests/shared/game_expectations.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

void ExpectCleanExit(int status)
{
  // WEXITSTATUS means something only after a normal exit; a failed assertion leaves this helper,
  // not the test calling it.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

void ExpectCleanExit(int status, const RunningGame& game)
{
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << game.output << game.errors;
  EXPECT_EQ(WEXITSTATUS(status), 0) << game.errors;
}

void ExpectKeyModeWhilePlaying(const RunningGame& game)
{
  termios t = TerminalSettings(game);
  EXPECT_FALSE(t.c_lflag & ECHO) << "keys would show on screen";
  EXPECT_FALSE(t.c_lflag & ICANON) << "keys would wait for Enter";
  EXPECT_TRUE(t.c_lflag & ISIG) << "Ctrl-C would not interrupt";
  EXPECT_TRUE(t.c_oflag & OPOST) << "line ends would not return the carriage";
}
