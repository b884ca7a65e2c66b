// Outcomes by name in a failing test's message, not as bytes.
#pragma once

#include "game/game.h"

#include <ostream>

inline void PrintTo(Outcome outcome, std::ostream* os)
{
  constexpr const char* names[] = {"moved", "ignored", "judged",    "won",
                                   "lost",  "quit",    "inputEnded"};
  *os << names[static_cast<int>(outcome)];
}
