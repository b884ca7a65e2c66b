// The key commands against keys of the test's own and the recording stand-in for the sound.
#include "game/console.h"
#include "game/game.h"
#include "tests/support/fake_fsound.h"
#include "tests/support/outcome_names.h"
#include "tests/support/printed.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>

namespace {

// Feeds HandleKey one key at a time and checks what it leaves behind. Each test sets selection,
// clears fakeSound, puts a key in this queue and calls HandleKey, which gets the key through the
// ReadKey defined below. The outcome, selection, tries and the recorded sounds are then compared.
// Selection and tries are globals that outlive a test, so each test sets the first and measures
// the second against its earlier value.
std::deque<int> keys;

} // namespace

int ReadKey()
{
  // An empty queue reads as the end of input, the same -1 the quit test queues by hand. The check
  // must come first: front() on an empty deque is undefined.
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
    // One inner list for each sentence played. A word's index is one less than the number it says,
    // so selection 20 expects {{19}}; an empty outer list means silence.
    std::vector<std::vector<int>> said;
    Outcome outcome;
  };
  // In the low-byte case, 0x100 | 'i' is 0x169, whose low byte 0x69 is 'i' again, so 5 moves to 6.
  const Case cases[] = {
      {"up", 1, 'i', 2, {{1}}, Outcome::moved},
      {"up to the top", 19, 'i', 20, {{19}}, Outcome::moved},
      {"up at the top stays and says it", 20, 'i', 20, {{19}}, Outcome::moved},
      {"down", 2, 'k', 1, {{0}}, Outcome::moved},
      {"down at the bottom stays and says it", 1, 'k', 1, {{0}}, Outcome::moved},
      {"down from the top", 20, 'k', 19, {{18}}, Outcome::moved},
      {"only the low byte counts", 5, 0x100 | 'i', 6, {{5}}, Outcome::moved},
      {"upper case does nothing", 5, 'I', 5, {}, Outcome::ignored},
      {"upper case K", 5, 'K', 5, {}, Outcome::ignored},
      {"upper case Q does not quit", 5, 'Q', 5, {}, Outcome::ignored},
      {"upper case X does not quit", 5, 'X', 5, {}, Outcome::ignored},
      {"an arrow key's first code", 5, 224, 5, {}, Outcome::ignored},
      {"an arrow key's second code", 5, 'H', 5, {}, Outcome::ignored},
      {"enter", 5, '\n', 5, {}, Outcome::ignored},
      {"a zero byte", 5, 0, 5, {}, Outcome::ignored},
  };
  for (const Case& c : cases) {
    selection = c.from;
    std::uint16_t triesBefore = tries;
    fakeSound = {};
    // Assigning replaces the whole queue, so a key left unread by one case cannot reach the next.
    keys = {c.key};
    EXPECT_EQ(HandleKey(), c.outcome) << c.what;
    EXPECT_EQ(selection, c.to) << c.what;
    EXPECT_EQ(fakeSound.wordsPlayed, c.said) << c.what;
    EXPECT_TRUE(fakeSound.cuesPlayed.empty()) << c.what;
    EXPECT_EQ(tries, triesBefore) << c.what;
  }
}

// The target is at most 19, so a guess of twenty is always too high.
TEST(HandleKey, SpaceJudgesTheSelectionAndKeepsIt)
{
  PrintedOnCout printed;
  selection = 20;
  std::uint16_t triesBefore = tries;
  fakeSound = {};
  keys = {' '};
  Outcome outcome = HandleKey();
  // Holds only while tries + 1 stays below maxTries; the wrong guess that reaches it gives
  // Outcome::lost instead.
  EXPECT_EQ(outcome, Outcome::judged);
  EXPECT_EQ(tries, triesBefore + 1);
  EXPECT_EQ(selection, 20);
  EXPECT_EQ(printed.Text(), "\nToo High!\n");
  EXPECT_EQ(fakeSound.cuesPlayed, std::vector<std::string>{"TooHigh.wav"});
  EXPECT_TRUE(fakeSound.wordsPlayed.empty());
}

// Ending the game is main's: the keys that end it only say so, and leave everything as it was,
// with nothing played and nothing printed.
TEST(HandleKey, QuitKeysAndTheEndOfInputSaySoAndDoNothingElse)
{
  const std::pair<int, Outcome> cases[] = {
      {'q', Outcome::quit}, {'x', Outcome::quit}, {-1, Outcome::inputEnded}};
  for (auto [key, outcome] : cases) {
    PrintedOnCout printed;
    // Seven is away from both ends, so a stray move either way would show as 6 or 8.
    selection = 7;
    std::uint16_t triesBefore = tries;
    fakeSound = {};
    keys = {key};
    Outcome got = HandleKey();
    EXPECT_EQ(got, outcome) << "key " << key;
    EXPECT_EQ(selection, 7) << "key " << key;
    EXPECT_EQ(tries, triesBefore) << "key " << key;
    EXPECT_EQ(printed.Text(), "") << "key " << key;
    EXPECT_TRUE(fakeSound.cuesPlayed.empty()) << "key " << key;
    EXPECT_TRUE(fakeSound.wordsPlayed.empty()) << "key " << key;
  }
}

} // namespace
