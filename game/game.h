// The game values and the game's entry points.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t lowestNumber = 1;
inline constexpr std::uint16_t highestNumber = 20;
inline constexpr std::uint16_t maxTries = 5;
inline constexpr int mixRate = 22050;

extern std::uint16_t tries;     // wrong guesses so far; only the judge raises it
extern std::uint16_t selection; // the number the player has moved to, never shown
extern bool rngSeeded;

// What a key came to. The game ends only in main, which ends it on any of the last four.
enum class Outcome {
  moved,      // the selection moved, or stayed at an end of the range, and was said
  ignored,    // a key that does nothing
  judged,     // a wrong guess, counted, its cue started and its line printed
  won,        // the right guess: its cue heard to its end, then its message printed
  lost,       // the wrong guess that used up the last try, judged like any other
  quit,       // q or x: nothing played, nothing printed
  inputEnded, // no key will ever come again
};

// Blocks for one key and carries out its command.
Outcome HandleKey();

// Judges a guess: feedback for a wrong one, the win's cue and message for the right one.
Outcome CheckGuess(std::uint16_t guess);

// A number in 1..max-1 (1 when max is 1). A remainder of 0 also gives 1, so 1 is drawn twice
// as often as any other value.
std::uint16_t RandomNumber(std::uint16_t max);
