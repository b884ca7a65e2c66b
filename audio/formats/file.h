#pragma once

#include "audio/formats/reasons.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads a whole regular file of at most maxBytes. Anything else — missing, a directory, a FIFO
// or device, unreadable, too large, or shrinking while read — yields false and leaves out
// empty, so a hostile path can neither block the game nor exhaust its memory. On failure *why,
// when given, says what the file is: missing (only when it is not there at all), unreadable,
// notOrdinaryFile or tooLarge.
bool ReadWholeFile(const char* name, std::size_t maxBytes, std::vector<std::uint8_t>& out,
                   Reason* why = nullptr);
