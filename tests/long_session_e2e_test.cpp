// A hundred thousand keys through a pipe: the game answers every one and holds no more open
// files at the end than after the first batch. Its memory is measured by bench/long_session.
#include "tests/support/pty_game.h"

#include <gtest/gtest.h>

namespace {

constexpr std::size_t sessionKeys = 100000;

// Up through every number and down again, with a key that does nothing: every word is played,
// and nothing is ever guessed.
std::string SessionKeys()
{
  const std::string round = std::string(19, 'i') + std::string(19, 'k') + "z";
  std::string keys;
  while (keys.size() < sessionKeys)
    keys += round;
  keys.resize(sessionKeys);
  return keys;
}

TEST(GameOnPipe, AHundredThousandKeysKeepTheSameOpenFiles)
{
  RunningGame game = StartGame({}, true);
  std::vector<ProcessUse> uses = PlayLongSession(game, SessionKeys(), 10000);
  ASSERT_EQ(uses.size(), sessionKeys / 10000);
  for (std::size_t i = 1; i < uses.size(); ++i)
    EXPECT_EQ(uses[i].openFiles, uses[0].openFiles) << "after " << (i + 1) * 10000 << " keys";
  CloseInput(game);
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, instructions + CountLines(0, sessionKeys + 1));
}

} // namespace
