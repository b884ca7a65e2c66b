// The one WAV reader of the game, for cues and for the words inside the number bank.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

struct WavSound {
  int rate;                          // frames per second
  int channels;                      // 1 or 2
  int bits;                          // 8 (unsigned) or 16 (signed, little-endian)
  std::span<const std::uint8_t> pcm; // whole frames only, pointing into the file's bytes
};

// Finds the PCM samples of a RIFF WAVE file. Like the bank reader it trusts nothing: a chunk
// that runs past the end of the file, a format other than plain PCM, or a data chunk that
// promises more than the file holds yields nothing, never a partial sound.
std::optional<WavSound> ParseWav(std::span<const std::uint8_t> file);
