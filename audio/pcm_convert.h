// Brings a WAV file's samples to the one format the Windows device is opened with, 16-bit
// signed mono, where SDL does this for the Linux build. Kept apart from the device code so that
// it can be tested anywhere.
#pragma once

#include "audio/wav.h"

#include <cstdint>
#include <optional>
#include <vector>

// 8-bit samples are widened and stereo is mixed down to mono. A sound at another rate than the
// device's is refused rather than resampled: every recording of the game is made at the
// device's rate, so such a file is not one of ours and stays silent.
std::optional<std::vector<std::int16_t>> ToDeviceSamples(const WavSound& wav, int deviceRate);
