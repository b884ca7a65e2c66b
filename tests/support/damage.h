// A fault made to the bytes of a sound file, and the reason the player is told for it.
#pragma once

#include "audio/formats/reasons.h"
#include "tests/support/bytes.h"

#include <functional>
#include <optional>
#include <ostream>

struct Damage {
  const char* what;
  std::function<void(Bytes&)> damage;
  // Nothing for a file left intact.
  std::optional<Reason> why;
};

// A reason as the player is told it, where a test fails.
inline void PrintTo(Reason reason, std::ostream* out)
{
  const char* words = ReasonWords(reason);
  *out << (words ? words : "the library's own words");
}
