#include "game/game.h"
#include "tests/support/fake_fsound.h"
#include "tests/support/outcome_names.h"
#include "tests/support/printed.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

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

struct Judged {
  Outcome outcome;
  std::string printed;
  std::vector<std::string> cues;
};

Judged Judge(std::uint16_t guess)
{
  PrintedOnCout printed;
  fakeSound = {};
  Outcome outcome = CheckGuess(guess);
  return {outcome, printed.Text(), fakeSound.cuesPlayed};
}

// Every guess from 1 to 19 against the one target: exactly one wins, those below it are too
// low and those above too high, each wrong one counted. The target stays hidden from the test,
// as from the player.
TEST(CheckGuess, OneGuessWinsAndTheOthersAreTooLowBelowItAndTooHighAboveIt)
{
  std::vector<std::uint16_t> winners;
  for (std::uint16_t guess = 1; guess <= 19; ++guess) {
    tries = 0;
    Judged got = Judge(guess);
    if (got.outcome == Outcome::won) {
      winners.push_back(guess);
      EXPECT_EQ(tries, 0) << "a right guess is not counted";
      EXPECT_EQ(got.printed, "Congratulations! You guessed it!");
      EXPECT_EQ(got.cues, std::vector<std::string>{"Congratulations.wav"});
      continue;
    }
    bool low = winners.empty();
    EXPECT_EQ(got.outcome, Outcome::judged) << "guess " << guess;
    EXPECT_EQ(tries, 1) << "guess " << guess;
    EXPECT_EQ(got.printed, low ? "\nToo Low!\n" : "\nToo High!\n") << "guess " << guess;
    EXPECT_EQ(got.cues, std::vector<std::string>{low ? "TooLow.wav" : "TooHigh.wav"})
        << "guess " << guess;
  }
  EXPECT_EQ(winners.size(), 1u);
  tries = 0;
}

// The win's words come only once its cue has been heard to its end.
TEST(CheckGuess, TheWinIsToldAfterItsCueHasEnded)
{
  std::uint16_t target = 1;
  tries = 0;
  while (target < 19 && Judge(target).outcome != Outcome::won)
    ++target;
  PrintedOnCout printed;
  fakeSound = {};
  std::vector<std::string> printedWhilePlaying;
  std::vector<std::string> cuesWhilePlaying;
  fakeSound.isPlaying = [&] {
    printedWhilePlaying.push_back(printed.Text());
    cuesWhilePlaying = fakeSound.cuesPlayed;
    return printedWhilePlaying.size() < 3;
  };
  tries = 2;
  Outcome outcome = CheckGuess(target);
  EXPECT_EQ(outcome, Outcome::won);
  EXPECT_EQ(printedWhilePlaying, (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(cuesWhilePlaying, std::vector<std::string>{"Congratulations.wav"});
  EXPECT_EQ(printed.Text(), "Congratulations! You guessed it!");
  EXPECT_EQ(tries, 2);
  tries = 0;
}

// The wrong guess that uses up the last try is judged like the others and then says the game
// is lost; the loss itself is main's to carry out. The target is at most 19, so twenty is always
// too high: every count of wrong guesses before it can be driven without knowing the target.
TEST(CheckGuess, TheFifthWrongGuessIsJudgedThenLost)
{
  for (std::uint16_t before = 0; before < maxTries; ++before) {
    tries = before;
    Judged got = Judge(20);
    Outcome expected = before + 1 == maxTries ? Outcome::lost : Outcome::judged;
    EXPECT_EQ(got.outcome, expected) << before << " wrong guesses before";
    EXPECT_EQ(tries, before + 1);
    EXPECT_EQ(got.printed, "\nToo High!\n");
    EXPECT_EQ(got.cues, std::vector<std::string>{"TooHigh.wav"});
  }
  tries = 0;
}

} // namespace
