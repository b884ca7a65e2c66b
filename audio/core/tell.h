// The sound layer's word to the player, on standard error: the game's standard output is its
// own, byte for byte.
#pragma once

#include "audio/formats/reasons.h"

#include <string>

// Writes "guess-by-ear: " and the message as one line, in one write, so that a screen reader
// speaks it whole.
void TellPlayer(const std::string& message);

// The words for a reason in the player's language, to stand inside one of the sound layer's
// sentences; for Reason::library, what the library said (`library`), as it said it.
std::string ReasonText(Reason reason, const std::string& library = {});
