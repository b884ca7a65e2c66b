// Prints the game's memory and open files over a long session: a hundred thousand keys through
// a pipe, measured every ten thousand. Flat means the last figures equal those after the first
// batch, when every sound has been loaded once.
#include "tests/pty_game.h"

#include <cstdio>

int main()
{
  const std::string round = std::string(19, 'i') + std::string(19, 'k') + "z";
  std::string keys;
  while (keys.size() < 100000)
    keys += round;
  keys.resize(100000);

  RunningGame game = StartGame({}, true);
  std::vector<ProcessUse> uses = PlayLongSession(game, keys, 10000);
  CloseInput(game);
  int status = FinishGame(game);
  if (uses.empty() || status != 0) {
    std::fprintf(stderr, "long_session: the game did not play the session (status %d)\n", status);
    return 1;
  }
  std::printf("%8s %10s %10s %6s\n", "keys", "VmRSS KiB", "VmHWM KiB", "fds");
  for (std::size_t i = 0; i < uses.size(); ++i)
    std::printf("%8zu %10ld %10ld %6zu\n", (i + 1) * 10000, uses[i].rssKb, uses[i].hwmKb,
                uses[i].openFiles.size());
  const ProcessUse& first = uses.front();
  const ProcessUse& last = uses.back();
  std::printf("from %zu to %zu keys: VmRSS %+ld KiB (ratio %.3f), VmHWM %+ld KiB, fds %+ld\n",
              std::size_t{10000}, uses.size() * 10000, last.rssKb - first.rssKb,
              static_cast<double>(last.rssKb) / static_cast<double>(first.rssKb),
              last.hwmKb - first.hwmKb,
              static_cast<long>(last.openFiles.size()) - static_cast<long>(first.openFiles.size()));
  return 0;
}
