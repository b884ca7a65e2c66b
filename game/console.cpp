#include "game/console.h"

#include <cerrno>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

bool consolePrepared = false;
bool terminalChanged = false;
termios savedTermios;

void RestoreTerminal()
{
  // TCSAFLUSH: keys pressed while the last cue played are dropped here rather than handed to
  // the shell. Too late to do anything about a failure.
  if (terminalChanged)
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTermios);
}

} // namespace

void PrepareConsole()
{
  if (consolePrepared)
    return;
  consolePrepared = true;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTermios) == -1)
    return; // a pipe or a file: its bytes are the keys as they are
  termios raw = savedTermios;
  // Line editing and echo off, one byte per read. Signal keys and output processing stay as
  // they were: Ctrl-C must still interrupt, and a line end must still return the carriage.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: keys typed before the game was ready are kept, not thrown away.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    terminalChanged = true;
    std::atexit(RestoreTerminal);
  }
}

int _getch()
{
  PrepareConsole();
  for (;;) {
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1)
      return c;
    if (n == -1 && errno == EINTR)
      continue;
    return -1;
  }
}
