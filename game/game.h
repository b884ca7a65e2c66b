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

// Blocks for one key and carries out its command.
void HandleKey();

// Judges a guess; a right one ends the process with the win.
void CheckGuess(std::uint16_t guess);

// A number in 1..max-1 (1 when max is 1). A remainder of 0 also gives 1, so 1 is drawn twice
// as often as any other value.
std::uint16_t RandomNumber(std::uint16_t max);
