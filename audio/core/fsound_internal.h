// The sound layer's decoding step on its own, for the fuzz target that feeds it hostile bytes.
// The game calls only what fsound.h declares.
#pragma once

#include "audio/core/device.h"

#include <cstdint>
#include <optional>
#include <span>

// Turns a WAV file's bytes into samples in the device's format, or nothing, and then *why, when
// given, says what the file is, to follow "it is".
std::optional<Pcm> DecodeWav(std::span<const std::uint8_t> file, int deviceRate,
                             const char** why = nullptr);
