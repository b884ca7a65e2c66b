// The sound layer's word to the player, on standard error: the game's standard output is its
// own, byte for byte.
#pragma once

#include <string>

// Writes "guess-by-ear: " and the message as one line, in one write, so that a screen reader
// speaks it whole.
void TellPlayer(const std::string& message);
