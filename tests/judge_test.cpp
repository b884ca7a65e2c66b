#include "game/game.h"
#include "tests/support/fake_fsound.h"

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <sstream>

namespace {

TEST(RandomNumber, StaysBelowMaxAndFavoursOne)
{
  constexpr int draws = 190000;
  std::array<int, 21> counts{};
  for (int i = 0; i < draws; ++i) {
    std::uint16_t r = RandomNumber(20);
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 19);
    ++counts[r];
  }
  EXPECT_TRUE(rngSeeded);
  // A remainder of 0 also gives 1: expect 2/20 of the draws on 1 and 1/20 on each other value.
  const double each = draws / 20.0;
  EXPECT_NEAR(counts[1], 2 * each, 0.1 * 2 * each);
  for (std::size_t v = 2; v <= 19; ++v)
    EXPECT_NEAR(counts[v], each, 0.1 * each) << "value " << v;
}

TEST(RandomNumber, OfOneIsAlwaysOne)
{
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(RandomNumber(1), 1);
}

// The target is at most 19, so twenty is always too high: the judge's feedback path can be
// driven without knowing the target.
TEST(CheckGuess, TwentyIsTooHighAndEveryWrongGuessCounts)
{
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  fakeSound = {};
  std::uint16_t before = tries;
  CheckGuess(20);
  CheckGuess(20);
  std::cout.rdbuf(old);
  EXPECT_EQ(tries, before + 2);
  EXPECT_EQ(out.str(), "\nToo High!\n\nToo High!\n");
  EXPECT_EQ(fakeSound.cuesPlayed, (std::vector<std::string>{"TooHigh.wav", "TooHigh.wav"}));
}

} // namespace
