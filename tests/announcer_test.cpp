/*
 * Runs SayNumber against a fake sound library that records the words played and the streams
 * opened, then compares the record with what the number should sound like, from 0 to the largest
 * 16-bit value.
 */
#include "game/announcer.h"
#include "tests/support/fake_fsound.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::vector<int>> Announce(std::uint16_t n)
{
  fakeSound = {};
  SayNumber(n);
  return fakeSound.wordsPlayed;
}

TEST(Announcer, SpeaksEachNumberWithTheRightWords)
{
  struct Case {
    std::uint16_t n;
    std::vector<std::vector<int>> words;
  };
  // Word indexes start at 0, so 20 is word 19, and 30, 40 and 50 follow as 20, 21 and 22: 48 gives
  // 21 then 7, forty and eight.
  const Case cases[] = {
      {0, {}},         {1, {{0}}},   {9, {{8}}},      {10, {{9}}},     {11, {{10}}},
      {19, {{18}}},    {20, {{19}}}, {21, {{19, 0}}}, {25, {{19, 4}}}, {30, {{20}}},
      {31, {{20, 0}}}, {40, {{21}}}, {48, {{21, 7}}}, {50, {{22}}},    {59, {{22, 8}}},
      {60, {}},        {61, {}},     {100, {}},       {65535, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Announce(c.n), c.words) << "n = " << c.n;
}

TEST(Announcer, EveryWordComesFromTheNumberBank)
{
  for (int n : {1, 13, 20, 25}) {
    Announce(static_cast<std::uint16_t>(n));
    EXPECT_EQ(fakeSound.streamsOpened, std::vector<std::string>{"Numbers.fsb"}) << "n = " << n;
  }
}

TEST(Announcer, SpeaksExactlyOnceUpToFiftyNineAndNeverAbove)
{
  for (unsigned n = 1; n <= 59; ++n)
    ASSERT_EQ(Announce(static_cast<std::uint16_t>(n)).size(), 1u) << "n = " << n;
  // The counter is wider than 16 bits because a std::uint16_t would wrap from 65535 to 0 and the
  // loop would not end.
  for (unsigned n = 60; n <= 65535; ++n)
    ASSERT_TRUE(Announce(static_cast<std::uint16_t>(n)).empty()) << "n = " << n;
}

} // namespace
