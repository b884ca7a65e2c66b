// Waits, as the game's last cue does, until channel 0 falls silent, but never past `limit`: a
// sound layer that says it plays forever fails the test that waits rather than hanging it.
#pragma once

#include "audio/core/fsound.h"

#include <chrono>
#include <thread>

inline void WaitUntilSilent(std::chrono::milliseconds limit = std::chrono::seconds(10))
{
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (FSOUND_IsPlaying(0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
