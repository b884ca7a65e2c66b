/*
 * Draws the target at the first guess and keeps it, then answers each guess with a cue, a line and
 * an Outcome.
 */
#include "game/game.h"

#include "game/cues.h"
#include "messages/messages.h"

#include <cstdlib>
#include <ctime>
#include <iostream>

namespace {

std::uint16_t target = 0;
bool targetChosen = false;

} // namespace

std::uint16_t RandomNumber(std::uint16_t max)
{
  if (!rngSeeded) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    rngSeeded = true;
  }
  auto remainder = static_cast<std::uint16_t>(std::rand() % max);
  return remainder == 0 ? 1 : remainder;
}

Outcome CheckGuess(std::uint16_t guess)
{
  if (!targetChosen) {
    target = RandomNumber(highestNumber);
    targetChosen = true;
  }
  if (guess == target) {
    PlayCue(winCue, 0);
    // main returns as soon as it sees won, so the cue has to finish here or the process's end
    // would cut it off.
    WaitForSilence();
    std::cout << Translate("Congratulations! You guessed it!");
    return Outcome::won;
  }
  ++tries;
  if (guess < target) {
    PlayCue(tooLowCue, -1);
    std::cout << Translate("\nToo Low!\n");
  }
  if (guess > target) {
    PlayCue(tooHighCue, -1);
    std::cout << Translate("\nToo High!\n");
  }
  // With maxTries 5, the wrong guess that raises tries from 4 to 5 loses.
  return tries >= maxTries ? Outcome::lost : Outcome::judged;
}
