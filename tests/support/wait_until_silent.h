// Waits, as the game's last cue does, until channel 0 falls silent, but never past `limit`: a
// sound layer that says it plays forever fails the test that waits rather than hanging it.
#pragma once

#include "audio/core/fsound.h"
#include "tests/support/wait.h"

#include <chrono>

// False when channel 0 still plays after `limit`; each caller fails on it, since a channel that
// never falls silent is the fault the wait is there to catch.
[[nodiscard]] inline bool
WaitUntilSilent(std::chrono::milliseconds limit = std::chrono::seconds(10))
{
  return WaitFor([] { return !FSOUND_IsPlaying(0); }, limit);
}
