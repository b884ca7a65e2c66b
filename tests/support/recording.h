// Reading what the game plays: the sound files themselves, and what a device recorded (ALSA's
// file device, a server's monitor).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

using Samples = std::vector<std::int16_t>;

// How many samples of actual sound recognise a sound in a recording.
inline constexpr std::size_t periodFrames = 256;

// 16-bit samples from little-endian bytes (an odd last byte is dropped), and back.
Samples ToSamples(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> SampleBytes(std::span<const std::int16_t> samples);

// A 16-bit mono WAV file's samples as the game's own reader finds them; empty when the game
// would not play the file, or it is in another format.
Samples WavSamples(const std::vector<std::uint8_t>& wav);
Samples WavFileSamples(const std::string& path);
Samples BankWord(const std::string& bankPath, int index);
Samples RawFileSamples(const std::string& path);

struct Heard {
  std::string name;
  Samples samples;
  bool wholly = false; // must be heard to its end, not cut off
};

// The sounds of a game folder: the word for a number from its bank, and a cue.
Heard WordHeard(const std::string& gameDir, int number, bool wholly = false);
Heard CueHeard(const std::string& gameDir, const std::string& file, bool wholly = false);

// Checks that the recording is the given sounds one after another, each from its first sample,
// each cut off by the next or heard to its end, with nothing but silence between them. Returns
// an empty string, or what went wrong. A device that starts sounds only on a multiple of some
// period (PipeWire's quantum) is checked with that alignment.
std::string CheckHeardInOrder(const Samples& recording, const std::vector<Heard>& sounds,
                              std::size_t alignment = 1);

// Whether the sound starts anywhere in the recording: its first period of actual sound. A sound
// cut off at once may not be found.
bool Contains(const Samples& recording, const Samples& sound);
