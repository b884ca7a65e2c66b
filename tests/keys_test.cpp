// The key commands against keys of the test's own and the recording stand-in for the sound.
#include "game/console.h"
#include "game/game.h"
#include "tests/support/fake_fsound.h"

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <sstream>

namespace {

std::deque<int> keys;

} // namespace

int ReadKey()
{
  if (keys.empty())
    return -1;
  int key = keys.front();
  keys.pop_front();
  return key;
}

namespace {

TEST(HandleKey, MovesWithinTheRangeAndSaysTheSelectionOrDoesNothing)
{
  struct Case {
    const char* what;
    std::uint16_t from;
    int key;
    std::uint16_t to;
    std::vector<std::vector<int>> said;
  };
  const Case cases[] = {
      {"up", 1, 'i', 2, {{1}}},
      {"up to the top", 19, 'i', 20, {{19}}},
      {"up at the top stays and says it", 20, 'i', 20, {{19}}},
      {"down", 2, 'k', 1, {{0}}},
      {"down at the bottom stays and says it", 1, 'k', 1, {{0}}},
      {"down from the top", 20, 'k', 19, {{18}}},
      {"only the low byte counts", 5, 0x100 | 'i', 6, {{5}}},
      {"upper case does nothing", 5, 'I', 5, {}},
      {"upper case K", 5, 'K', 5, {}},
      {"upper case Q does not quit", 5, 'Q', 5, {}},
      {"upper case X does not quit", 5, 'X', 5, {}},
      {"an arrow key's first code", 5, 224, 5, {}},
      {"an arrow key's second code", 5, 'H', 5, {}},
      {"enter", 5, '\n', 5, {}},
      {"a zero byte", 5, 0, 5, {}},
  };
  for (const Case& c : cases) {
    selection = c.from;
    std::uint16_t triesBefore = tries;
    fakeSound = {};
    keys = {c.key};
    HandleKey();
    EXPECT_EQ(selection, c.to) << c.what;
    EXPECT_EQ(fakeSound.wordsPlayed, c.said) << c.what;
    EXPECT_TRUE(fakeSound.cuesPlayed.empty()) << c.what;
    EXPECT_EQ(tries, triesBefore) << c.what;
  }
}

// The target is at most 19, so a guess of twenty is always too high.
TEST(HandleKey, SpaceJudgesTheSelectionAndKeepsIt)
{
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  selection = 20;
  std::uint16_t triesBefore = tries;
  fakeSound = {};
  keys = {' '};
  HandleKey();
  std::cout.rdbuf(old);
  EXPECT_EQ(tries, triesBefore + 1);
  EXPECT_EQ(selection, 20);
  EXPECT_EQ(out.str(), "\nToo High!\n");
  EXPECT_EQ(fakeSound.cuesPlayed, std::vector<std::string>{"TooHigh.wav"});
  EXPECT_TRUE(fakeSound.wordsPlayed.empty());
}

TEST(HandleKeyDeathTest, QuitKeysAndTheEndOfInputEndTheGameWithStatusZero)
{
  for (int key : {int{'q'}, int{'x'}, -1}) {
    EXPECT_EXIT(
        {
          keys = {key};
          HandleKey();
          // Reached only when the key did not end the process.
          std::exit(1);
        },
        testing::ExitedWithCode(0), "")
        << "key " << key;
  }
}

} // namespace
