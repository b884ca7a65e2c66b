// One key at a time, without echo and without waiting for Enter.
#pragma once

#ifdef _WIN32
#include <conio.h>
inline void PrepareConsole() {}
// The C runtime reads the console itself: one key, no echo, no Enter.
inline int ReadKey()
{
  return _getch();
}
#else
// Turns off line editing and echo when standard input is a terminal, so that no key pressed
// from now on shows on screen; the terminal is restored when the process ends.
void PrepareConsole();

// Returns the next byte of standard input, or -1 at its end or on a read error.
int ReadKey();
#endif
