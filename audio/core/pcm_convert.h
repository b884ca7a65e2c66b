// Brings a WAV file's samples to the one format every device is fed: 16-bit signed mono at the
// device's rate. The same on every platform, and kept apart from the device code so that it can
// be tested anywhere.
#pragma once

#include "audio/formats/wav.h"

#include <cstdint>
#include <vector>

// Every sample format the WAV reader accepts is brought to 16 bits, stereo is mixed down to
// mono, and a sound at another rate than the device's is resampled. The sound is one ParseWav
// gave, so its format is one of those and it holds a frame at least; it is not judged again
// here, and so never comes out empty. The device's rate is above 0, as FSOUND_Init keeps it.
std::vector<std::int16_t> ToDeviceSamples(const WavSound& wav, int deviceRate);
