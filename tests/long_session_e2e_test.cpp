// A hundred thousand keys through a pipe: the game answers every one and holds no more open
// files at the end than after the first batch. Its memory is measured by bench/long_session.
#include "tests/shared/game_expectations.h"
#include "tests/support/pty_game.h"

#include <gtest/gtest.h>

namespace {

constexpr std::size_t sessionKeys = 100000;

TEST(GameOnPipe, AHundredThousandKeysKeepTheSameOpenFiles)
{
  RunningGame game = StartGame({}, true);
  std::vector<ProcessUse> uses = PlayLongSession(game, LongSessionKeys(sessionKeys), 10000);
  ASSERT_EQ(uses.size(), sessionKeys / 10000);
  for (std::size_t i = 1; i < uses.size(); ++i)
    EXPECT_EQ(uses[i].openFiles, uses[0].openFiles) << "after " << (i + 1) * 10000 << " keys";
  CloseInput(game);
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, instructions + CountLines(0, sessionKeys + 1));
}

} // namespace
