// Brings a WAV file's samples to the one format every device is fed: 16-bit signed mono at the
// device's rate; and, for a card that runs at a rate of its own, that sound on to the card's
// rate as it is fed. The same on every platform, and kept apart from the device code so that it
// can be tested anywhere.
#pragma once

#include "audio/formats/wav.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Every sample format the WAV reader accepts is brought to 16 bits, stereo is mixed down to
// mono, and a sound at another rate than the device's is resampled. The sound is one ParseWav
// gave, so its format is one of those and it holds a frame at least; it is not judged again
// here, and so never comes out empty. The device's rate is above 0, as FSOUND_Init keeps it.
std::vector<std::int16_t> ToDeviceSamples(const WavSound& wav, int deviceRate);

// A clip at the game's rate as a card at another rate plays it, one frame at a time: its frame
// `frame` at `toRate`, between two of the clip's own in proportion, as alsa-lib's own linear
// converter makes it; 0 past the clip's end. Frame by frame rather than the clip at once, so
// that a clip's start costs the card nothing ahead of its first write, and a fade can read the
// clip it cuts at any frame.
std::int16_t FrameAtRate(const std::vector<std::int16_t>& clip, std::size_t frame, int clipRate,
                         int toRate);

// How many frames a clip of clipFrames lasts at toRate, the last one begun counted whole.
std::size_t FramesAtRate(std::size_t clipFrames, int clipRate, int toRate);
