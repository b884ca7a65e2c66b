// What a test expects of the game it ran: how it ended, and its terminal while it plays.
#pragma once

#include "tests/support/pty_game.h"

// The game ended by itself, with status 0.
void ExpectCleanExit(int status);
// The same, with what the game printed shown when it did not.
void ExpectCleanExit(int status, const RunningGame& game);

// The terminal is as the game sets it for reading keys: no echo, no line editing, signal keys
// and output processing as they were.
void ExpectKeyModeWhilePlaying(const RunningGame& game);
