// The sound layer's word to the player, on standard error: the game's standard output is its
// own, byte for byte. And the one way anything the game prints is written.
#pragma once

#include <string>
#include <string_view>

// Writes "guess-by-ear: " and the message as one line, in one write, so that a screen reader
// speaks it whole.
void TellPlayer(const std::string& message);

#ifndef _WIN32
// Writes one message in one write() and waits for it to be taken, whatever the descriptor's
// O_NONBLOCK; false when it cannot be written. To a pipe or a file the bytes go as they are.
// On a terminal each message reaches the reader in one push and ends its line: see tell.cpp.
bool WriteMessage(int fd, std::string_view message);

// Whether changing the settings of the terminal on fd leaves the game running: not when it is
// the game's controlling terminal and another process group has it (SIGTTOU would stop the
// game), nor after a hang-up. Async-signal-safe.
bool MaySetTerminal(int fd);

// For the signal handlers, async-signal-safe: a terminal a message is being written to at this
// moment gets its line-end translation back (before the game stops or ends), or has it taken
// away again (when the game goes on).
void UndoMessageWrite();
void RedoMessageWrite();
#endif
