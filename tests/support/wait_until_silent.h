// Waits, as the game's last cue does, until channel 0 falls silent, but never past `limit`: a
// sound layer that says it plays forever fails the test that waits rather than hanging it.
#pragma once

#include "audio/core/fsound.h"
#include "tests/support/wait.h"

inline void WaitUntilSilent(std::chrono::milliseconds limit = std::chrono::seconds(10))
{
  WaitFor([] { return !FSOUND_IsPlaying(0); }, limit);
}
