// The sound layer's decoding steps on their own, for the fuzz targets that feed them hostile
// bytes, and for the tests and benchmarks of their bounds. The game calls only what fsound.h
// declares.
#pragma once

#include "audio/core/device.h"
#include "audio/formats/reasons.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Turns a WAV file's bytes into samples in the device's format, or nothing, and then *why, when
// given, says what the file is.
std::optional<Pcm> DecodeWav(std::span<const std::uint8_t> file, int deviceRate,
                             Reason* why = nullptr);

// The same for a cue, refused as too long beyond maxSeconds, or beyond as many frames as
// maxSeconds hold at cueRateForLength, before a sample is decoded.
inline constexpr int cueRateForLength = 48000;
std::optional<Pcm> DecodeCue(std::span<const std::uint8_t> file, int deviceRate, double maxSeconds,
                             Reason* why = nullptr);

// Why a bank was refused, and the word it was refused for, counted from one as whoever made the
// bank counts them; 0 when it was the bank as a whole.
struct BankRefusal {
  Reason reason = Reason::damaged;
  std::size_t word = 0;
};

// Reads a number bank and decodes every word in it for the device, within the bounds bank.h sets
// on how long they last, or nothing, and then `why` says what is wrong with it.
std::optional<std::vector<Clip>> DecodeBank(std::span<const std::uint8_t> bytes, int rate,
                                            BankRefusal& why);
