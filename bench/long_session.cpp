// The game's memory and open files over a long session: keys through a pipe (100,000 unless
// told otherwise), measured every tenth of them. Prints one row of bench/run.sh's table; flat
// means the last figures equal those after the first tenth, when every sound has been loaded.
#include "tests/support/pty_game.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
  std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  if (count < 10)
    count = 10;
  RunningGame game = StartGame({}, true);
  std::vector<ProcessUse> uses = PlayLongSession(game, LongSessionKeys(count), count / 10);
  CloseInput(game);
  int status = FinishGame(game);
  if (uses.size() < 10 || status != 0) {
    std::fprintf(stderr, "long_session: the game did not play the session (status %d)\n", status);
    return 1;
  }
  const ProcessUse& first = uses.front();
  const ProcessUse& last = uses.back();
  long highest = 0;
  std::size_t most = 0;
  for (const ProcessUse& u : uses) {
    highest = std::max(highest, u.rssKb);
    most = std::max(most, u.openFiles.size());
  }
  std::printf("| memory, ALSA null device | resident memory and open files after %zu and after %zu "
              "keys (each a word) | %ld / %ld KiB (highest %ld); %zu / %zu files (most %zu) |\n",
              count / 10, count, first.rssKb, last.rssKb, highest, first.openFiles.size(),
              last.openFiles.size(), most);
  return 0;
}
