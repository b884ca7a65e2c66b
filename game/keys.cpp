// The key commands: what each key the player presses does to the selection and the game.
#include "game/game.h"

#include "game/announcer.h"
#include "game/console.h"

#include <cstdlib>

void HandleKey()
{
  int key = ReadKey();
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
