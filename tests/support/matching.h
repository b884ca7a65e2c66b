// Finding what the game played in what a device recorded: bit for bit, where the device gives
// sounds back unchanged, or by similarity, where a server resampled or mixed them.
#pragma once

#include "tests/support/recording.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How many samples of actual sound recognise a sound in a recording.
inline constexpr std::size_t periodFrames = 256;

// How long, at 22050 Hz, the start of a sound that cut off another may have that one's fade
// mixed under it: the longest fade a device may give (5 ms).
inline constexpr std::size_t fadeFrames = 22050 * 5 / 1000;

inline constexpr std::size_t notFound = static_cast<std::size_t>(-1);

// Checks that the recording is the given sounds one after another, each from its first sample,
// each cut off by the next or heard to its end, with nothing but silence between them; a sound
// that cut one off from its fade's end (fadeFrames), as the one's fade is mixed under it. Returns
// an empty string, or what went wrong. A device that starts sounds only on a multiple of some
// period (PipeWire's quantum) is checked with that alignment.
std::string CheckHeardInOrder(const Samples& recording, const std::vector<Heard>& sounds,
                              std::size_t alignment = 1);

// Whether the sound starts anywhere in the recording: its first period of actual sound. A sound
// cut off at once may not be found.
bool Contains(const Samples& recording, const Samples& sound);

// The largest step from one sample to the next in s[from, to): what a cut that clicks leaves.
int LargestJump(const Samples& s, std::size_t from, std::size_t to);

// Whether a cut clicked: the largest step heard from the key to 3 ms into the new sound, against
// what the two sounds step there by themselves: twice the cut word's own largest step from 10 ms
// before the key to 4 ms after it, and the new word's own in its first 3 ms, under which the fade
// is mixed. Where the cut word is near silence that onset is all there is to hear; a dead stop
// inside a word steps by the word's level, far past both.
bool CutClicks(int heardStep, int cutWordStep, int newWordOnsetStep);

// Where the sound's first sample lies in the recording, searching from sample `from` on: the
// first exact match of its beginning, else the first place its beginning correlates with the
// recording at `threshold` or better (normalised cross-correlation, at its peak there);
// notFound when neither. Correlation finds a sound that was resampled, filtered or mixed
// softly with something else, within a sample or two.
std::size_t FindSound(const Samples& recording, const Samples& sound, std::size_t from = 0,
                      double threshold = 0.9);

// Normalised cross-correlation of n samples each, 0 where either is silent.
double Correlation(const std::int16_t* a, const std::int16_t* b, std::size_t n);

// Where in [from, to) n samples of `piece` correlate best with the recording (normalised, as
// Correlation), and how well; a correlation of 0 when nowhere.
struct Match {
  std::size_t at = 0;
  double correlation = 0;
};
Match BestMatch(const Samples& recording, const std::int16_t* piece, std::size_t n,
                std::size_t from, std::size_t to);

// CheckHeardInOrder for recordings that are not bit for bit: each sound found after the one
// before (FindSound), each sounding like itself up to where the next begins or to its own end
// (heard whole when `wholly`), nothing but near-silence between them, before the first and after
// the last. A sound may skip or repeat up to 64 samples on the way, as a stream that ran dry
// for a moment does. Returns an empty string, or what went wrong.
std::string CheckHeardInOrderSimilar(const Samples& recording, const std::vector<Heard>& sounds,
                                     double threshold = 0.9);

// Where the last sound in the recording that begins like `sound` begins; notFound when none.
std::size_t FindLast(const Samples& recording, const Samples& sound);
