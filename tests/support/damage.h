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

// No reader gives it, and it has no words: a test starts with it to catch a refusal that says
// nothing.
inline constexpr auto noReasonGiven = static_cast<Reason>(0xff);

// A reason as the player is told it, where a test fails.
inline void PrintTo(Reason reason, std::ostream* out)
{
  const char* words = ReasonWords(reason);
  *out << (words ? words : "no reason given");
}
