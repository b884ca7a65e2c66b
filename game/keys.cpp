// The key commands: what each key the player presses does to the selection and the game.
#include "game/game.h"

#include "game/announcer.h"
#include "game/console.h"

Outcome HandleKey()
{
  int key = ReadKey();
  // The input is gone (end of a script, or the terminal closed): nothing more can be played,
  // so the game ends as if the player had quit.
  if (key < 0)
    return Outcome::inputEnded;
  switch (static_cast<char>(key & 0xff)) {
  case 'i':
    if (selection < highestNumber)
      ++selection;
    SayNumber(selection);
    return Outcome::moved;
  case 'k':
    if (selection > lowestNumber)
      --selection;
    SayNumber(selection);
    return Outcome::moved;
  case ' ':
    return CheckGuess(selection);
  case 'q':
  case 'x':
    return Outcome::quit;
  default:
    return Outcome::ignored;
  }
}
