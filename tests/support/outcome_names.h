// Outcomes by name in a failing test's message, not as bytes.
#pragma once

#include "game/game.h"

#include <ostream>

inline void PrintTo(Outcome outcome, std::ostream* os)
{
  // No default: a new outcome without a name here is a warning.
  switch (outcome) {
  case Outcome::moved:
    *os << "moved";
    return;
  case Outcome::ignored:
    *os << "ignored";
    return;
  case Outcome::judged:
    *os << "judged";
    return;
  case Outcome::won:
    *os << "won";
    return;
  case Outcome::lost:
    *os << "lost";
    return;
  case Outcome::quit:
    *os << "quit";
    return;
  case Outcome::inputEnded:
    *os << "inputEnded";
    return;
  }
  *os << "outcome " << static_cast<int>(outcome);
}
