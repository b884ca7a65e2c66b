// The sound layer's decoding steps on their own, for the fuzz targets that feed them hostile
// bytes, and for the tests and benchmarks of their bounds. The game calls only what fsound.h
// declares.
#pragma once

#include "audio/core/device.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Turns a WAV file's bytes into samples in the device's format, or nothing, and then *why, when
// given, says what the file is, to follow "it is".
std::optional<Pcm> DecodeWav(std::span<const std::uint8_t> file, int deviceRate,
                             const char** why = nullptr);

// Reads a number bank and decodes every word in it for the device, within the bounds bank.h sets
// on how long they last, or nothing, and then `why` says what is wrong with it, as the player is
// told after its name: "it is damaged", "its word 3 is too long".
std::optional<std::vector<Clip>> DecodeBank(std::span<const std::uint8_t> bytes, int rate,
                                            std::string& why);
