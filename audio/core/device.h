// What the sound core asks of the platform's sound device. Every sound is a whole decoded clip
// at the game's mix rate, 16-bit mono, so a device only ever has to start one, cut it off and
// say whether it has been played to its end. None of these calls waits on a sound server, a
// device open or a driver: the game thread calls them between keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

using Pcm = std::vector<std::int16_t>;
// Shared with the device for as long as it plays the clip, so that the core may drop or replace
// its own reference at any time.
using Clip = std::shared_ptr<const Pcm>;

// How long a clip sounds at the given rate.
inline std::chrono::microseconds ClipLength(const Pcm& pcm, int rate)
{
  return std::chrono::microseconds(
      static_cast<std::int64_t>(pcm.size() * 1000000 / static_cast<std::size_t>(rate)));
}

// Sets the device up at the given rate. False only when this system can never give sound;
// a device that is merely absent or busy now is looked for again later, by itself.
bool DeviceInit(int rate);

// Waits for the first open's outcome, no longer than `bound`, and tells the player then if it
// failed, so that the line comes at one place in the opening; an outcome that comes later is
// told when it comes.
void DeviceTellStart(std::chrono::milliseconds bound);

// Cuts off whatever plays and starts the clip. `id` names it for DeviceFinished and grows with
// every start.
void DeviceStart(const Clip& clip, std::uint64_t id);

// Whether the clip started under `id` has been played to its end, or never will be (cut off,
// or no device to play it), or is given up on: the device alone bounds the wait, past the
// clip's length and past the last time it got further, so that a device that stalls, stuck in
// its driver or not, never holds up the game's wait for a cue.
bool DeviceFinished(std::uint64_t id);

// Silences the device and lets it go. Bounded: a device stuck in its driver is left behind.
void DeviceClose();

// Whether the device is held open now, for the tests that check it is released while idle.
bool DeviceHeld();
