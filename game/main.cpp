#include "game/game.h"

#include "audio/core/fsound.h"
#include "game/console.h"
#include "game/cues.h"
#include "messages/messages.h"

#include <iostream>
#include <string>

int main()
{
  OpenClosedStandardDescriptors();
  PrepareOutput();
  PrepareConsole();
  ChooseLanguage();
  FSOUND_Init(mixRate, 1, 0);
  // Every sound file is read now rather than at its first play: one that cannot be used is
  // named before the game begins, not between a guess and its answer.
  LoadSounds();
  std::cout << Translate("Please press the keys i and k to navigate among the numbers.\n"
                         "You have 5 tries to guess the number.\n");
  PlayCue(introCue, 0);
  Outcome outcome = Outcome::moved;
  while (outcome != Outcome::lost) {
    // TRANSLATORS: a screen reader says this after every key: keep it as short as it is.
    std::cout << Fill(Translate("Tries: %s\n"), {std::to_string(tries)}) << std::flush;
    outcome = HandleKey();
    // The win has been heard and told by now; a quit, and input that has ended, end the game
    // at once, without a sound or a word. None of them waits on closing the sound system: the
    // process's end releases it.
    if (outcome == Outcome::won || outcome == Outcome::quit || outcome == Outcome::inputEnded)
      return 0;
  }
  std::cout << Translate("Sorry! You lost.\n");
  PlayCue(lossCue, -1);
  WaitForSilence();
  FSOUND_Close();
  return 0;
}
