// One key at a time, without echo and without waiting for Enter.
#pragma once

#ifdef _WIN32
#include <conio.h>
#include <cstdio>
#include <iostream>
inline void OpenClosedStandardDescriptors() {}
inline void PrepareConsole() {}
// Every message reaches the player the moment it is written, even through a pipe, each
// insertion in one write: line buffering would write a message of two lines as two writes.
inline void PrepareOutput()
{
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  std::cout << std::unitbuf;
}
// The C runtime reads the console itself: one key, no echo, no Enter.
inline int ReadKey()
{
  return _getch();
}
#else
// Opens /dev/null on each of standard input, output and error that the game was started
// without. Called first of all: a descriptor left closed is the next one any library opens, and
// the game's keys would be read from, and its text written into, that library's file.
void OpenClosedStandardDescriptors();

// Turns off line editing and echo when standard input is a terminal, so that no key pressed
// from now on shows on screen; the terminal is restored when the process ends.
void PrepareConsole();

// Sends what the game inserts into std::cout to standard output through WriteMessage, one
// insertion one message: on a terminal in one push, with the line ends the terminal needs, and
// ending its line.
void PrepareOutput();

// Returns the next byte of standard input, or -1 at its end or on a read error; waits for a key
// even when standard input is non-blocking.
int ReadKey();
#endif
