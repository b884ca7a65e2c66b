// The one WAV reader of the game, for cues and for the words inside the number bank.
#pragma once

#include "audio/formats/reasons.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct WavSound {
  int rate;                          // frames per second
  int channels;                      // 1 or 2
  int bits;                          // 8 (unsigned), 16, 24 or 32 (signed, little-endian)
  std::span<const std::uint8_t> pcm; // whole frames only, pointing into the file's bytes
  bool floating = false;             // 32-bit IEEE floats from -1 to 1 rather than integers
};

// Finds the samples of a RIFF WAVE file: integer PCM of 8 to 32 bits or 32-bit float, plain or
// in the extensible format's wrapping. Like the bank reader it trusts nothing: a chunk that
// runs past the end of the file, another format, or a data chunk that promises more than the
// file holds yields nothing, never a partial sound. What was wrong goes to *why, when given:
// empty, notWav, cutShort, damaged, sampleFormat or silent.
std::optional<WavSound> ParseWav(std::span<const std::uint8_t> file, Reason* why = nullptr);

// How many frames the sound holds, known from its header before a sample is decoded.
inline std::size_t Frames(const WavSound& sound)
{
  return sound.pcm.size() / static_cast<std::size_t>(sound.channels * sound.bits / 8);
}
