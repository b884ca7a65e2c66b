#include "game/game.h"

#include "audio/announcer.h"
#include "audio/cues.h"
#include "audio/fsound.h"
#include "game/console.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

void HandleKey()
{
  int key = _getch();
  // The input is gone (end of a script, or the terminal closed): nothing more can be played,
  // so the game ends as if the player had quit.
  if (key < 0)
    std::exit(0);
  switch (static_cast<char>(key & 0xff)) {
  case 'i':
    if (selection < highestNumber)
      ++selection;
    SayNumber(selection);
    break;
  case 'k':
    if (selection > lowestNumber)
      --selection;
    SayNumber(selection);
    break;
  case ' ':
    CheckGuess(selection);
    break;
  case 'q':
  case 'x':
    std::exit(0);
  default:
    break;
  }
}

int main()
{
  // Every message reaches the player the moment it is written, even through a pipe. Each
  // insertion is then a write of its own, and a screen reader speaks every write it sees as an
  // update: so each message goes out whole, in one insertion. Line buffering, a terminal's
  // default, would still write a message of two lines as two writes the first time.
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  std::cout << std::unitbuf;
  PrepareConsole();
  FSOUND_Init(mixRate, 1, 0);
  std::cout << "Please press the keys i and k to navigate among the numbers.\n"
               "You have 5 tries to guess the number.\n";
  PlayCue(introCue, 0);
  while (tries != maxTries) {
    std::cout << "Tries: " + std::to_string(tries) + "\n" << std::flush;
    HandleKey();
  }
  std::cout << "Sorry! You lost.\n";
  PlayCue(lossCue, -1);
  WaitForSilence();
  FSOUND_Close();
  return 0;
}
