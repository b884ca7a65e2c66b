// Brings a WAV file's samples to the one format every device is fed: 16-bit signed mono at the
// device's rate.
#pragma once

#include "audio/device.h"
#include "audio/wav.h"

#include <optional>

std::optional<Pcm> ConvertForDevice(const WavSound& wav, int deviceRate);
